/*
 * Records what user actions do to the tracked tables, as row images that SQLite triggers write
 * into a temporary table. install_undo_journal registers two SQL functions, creates that table and
 * has resolve_and_trigger check each tracked table and add its triggers. While a thread has an
 * action number set, the triggers ask undo_actor() whether to journal a row and take its number
 * from undo_journal_row(), which also counts it. The action number and that count are thread-local
 * state shared by the SQL functions and the setters, while the step lists and the listener belong
 * to the manager, each under its own mutex.
 */
#include "index/undo/undo_journal.hpp"

#include <algorithm>

#include "index/people/people_repair.hpp"
#include "index/undo/undo_replay.hpp"

namespace moxel::index {

namespace {

// The trigger functions run on the thread that executes the statement, so a thread that has set no
// action journals nothing, even while another thread's action is running.
thread_local std::optional<std::uint64_t> current_action;
// What the current action of this thread has journalled since it was set. An action that writes
// more rows than a kept step may hold is dropped when it ends, so once it has, the triggers leave
// its further rows out rather than write them only to delete them.
struct JournalFill {
  const UndoManager* manager = nullptr;  // whose journal the rows went to
  std::uint64_t action = 0;
  // Goes up as the triggers write and does not come down when SQLite rolls rows back, so it can
  // exceed the number of rows found in the table.
  std::int64_t rows = 0;
  bool full = false;
};
thread_local JournalFill journal_fill;

// The pointer is compared and not followed. Both parts must match because each manager numbers its
// actions from 1, so the same number can turn up in two libraries.
bool journal_full(const UndoManager* manager, std::uint64_t action) {
  return journal_fill.full && journal_fill.manager == manager && journal_fill.action == action;
}

struct ColumnInfo {
  std::string name;
  std::string type;
  // 0 for a column outside the primary key, otherwise its place in the key counted from 1.
  std::int64_t pk = 0;
  bool notnull = false;
  bool has_default = false;
};

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

core::Result<std::vector<ColumnInfo>> table_columns(Connection& conn, const std::string& table) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached("PRAGMA table_info(\"" + table + "\")"));
  return collect_rows<ColumnInfo>(*stmt, [](Statement& s) -> core::Result<ColumnInfo> {
    ColumnInfo info;
    MOXEL_ASSIGN_OR_RETURN(auto name, s.read_text(1));
    MOXEL_ASSIGN_OR_RETURN(auto type, s.read_opt_text(2));
    MOXEL_ASSIGN_OR_RETURN(auto notnull, s.read_bool(3));
    MOXEL_ASSIGN_OR_RETURN(auto pk, s.read_i64(5));
    info.name = name;
    info.type = type.value_or("");
    info.notnull = notnull;
    info.has_default = s.column_type(4) != ColumnType::Null;
    info.pk = pk;
    return info;
  });
}

core::CoreError blob_column_error(const std::string& table, const std::string& column) {
  return core::db_error("undo: " + table + "." + column +
                        " is a blob, which undo cannot record (leave it out of `track`)");
}

// Checks one entry against the live schema, works out its image and key columns, then creates its
// triggers. The checks come first, so a wrong entry is reported here and not later by a trigger in
// the middle of a user's write.
core::Result<ResolvedTable> resolve_and_trigger(Connection& conn, const TrackedTable& entry) {
  const std::string& table = entry.table;
  MOXEL_ASSIGN_OR_RETURN(auto infos, table_columns(conn, table));
  if (infos.empty()) return core::db_error("undo: there is no table " + table);
  auto has = [&](const std::string& c) {
    return std::any_of(infos.begin(), infos.end(), [&](const ColumnInfo& i) { return i.name == c; });
  };
  auto missing = [&](const std::string& c) { return core::db_error("undo: " + table + " has no column " + c); };
  for (const auto& c : entry.columns)
    if (!has(c)) return missing(c);
  for (const auto& [c, literal] : entry.constants)
    if (!has(c)) return missing(c);

  ResolvedTable resolved{table, {}, {}, entry.constants, entry.after_undo, entry.changed_by_upkeep, true};
  // Key columns join the image even when the entry does not list them, so that every image also
  // identifies its row. The order is that of the table, not of the entry.
  for (const auto& info : infos)
    if (entry.columns.empty() || contains(entry.columns, info.name) || info.pk > 0)
      resolved.image_columns.push_back(info.name);
  // SQLite's json_object raises an error on a blob value, and an error inside a trigger fails the
  // statement that fired it. A blob column in the image is therefore refused now. The test looks
  // for BLOB anywhere in the declared type, whatever its case.
  for (const auto& c : resolved.image_columns) {
    const auto& info = *std::find_if(infos.begin(), infos.end(), [&](const ColumnInfo& i) { return i.name == c; });
    std::string upper = info.type;
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (upper.find("BLOB") != std::string::npos) return blob_column_error(table, c);
  }
  if (!entry.columns.empty()) {
    // A deleted row can be put back only if each column missing from its image can be filled in. A
    // left-out column that is NOT NULL, with neither a default nor a constant in the entry, rules
    // that out, and the table then gets just the update trigger below. The centroid of people
    // passes because its entry supplies a constant.
    for (const auto& info : infos) {
      const bool constant = std::any_of(entry.constants.begin(), entry.constants.end(),
                                        [&](const auto& p) { return p.first == info.name; });
      if (!contains(entry.columns, info.name) && info.pk == 0 && info.notnull && !info.has_default && !constant) {
        resolved.re_insertable = false;
        break;
      }
    }
  }
  std::vector<const ColumnInfo*> keys;
  for (const auto& info : infos)
    if (info.pk > 0) keys.push_back(&info);
  // Puts a compound key in the order its primary key declares, which can differ from the order of
  // the columns in the table.
  std::sort(keys.begin(), keys.end(), [](const ColumnInfo* a, const ColumnInfo* b) { return a->pk < b->pk; });
  if (keys.empty()) return core::db_error("undo: " + table + " has no primary key");
  for (const auto* k : keys) resolved.key_columns.push_back(k->name);

  const std::string new_row = row_image_expr(resolved.image_columns, "NEW.");
  const std::string old_row = row_image_expr(resolved.image_columns, "OLD.");
  const std::string new_key = row_image_expr(resolved.key_columns, "NEW.");
  const std::string old_key = row_image_expr(resolved.key_columns, "OLD.");
  // IS NOT compares NULL like any other value: NULL to 5 counts as a change and NULL to NULL does
  // not, where <> would give NULL for both. The list has at least one term, since a table without
  // a key was refused above and key columns are part of the image.
  std::string changed;
  for (std::size_t i = 0; i < resolved.image_columns.size(); ++i) {
    if (i) changed += " OR ";
    const auto& c = resolved.image_columns[i];
    changed.append("OLD.\"").append(c).append("\" IS NOT NEW.\"").append(c).append("\"");
  }
  // An insert leaves okey and before NULL, and a delete leaves nkey and after NULL, so the empty
  // side tells the two apart. AFTER triggers are needed for inserts because an automatically
  // assigned rowid is not yet known in a BEFORE trigger. Being TEMP, the triggers vanish with the
  // connection and are not stored in the library file.
  if (resolved.re_insertable) {
    MOXEL_RETURN_IF_ERROR(conn.execute_batch("CREATE TEMP TRIGGER IF NOT EXISTS undo_" + table +
                                             "_ins AFTER INSERT ON main.\"" + table +
                                             "\" WHEN undo_actor() IS NOT NULL BEGIN\n"
                                             "                    INSERT INTO undo_journal(action, tbl, okey, nkey, "
                                             "before, after) VALUES (undo_journal_row(), '" +
                                             table + "', NULL, " + new_key + ", NULL, " + new_row +
                                             ");\n"
                                             "                 END;\n"
                                             "                 CREATE TEMP TRIGGER IF NOT EXISTS undo_" +
                                             table + "_del AFTER DELETE ON main.\"" + table +
                                             "\" WHEN undo_actor() IS NOT NULL BEGIN\n"
                                             "                    INSERT INTO undo_journal(action, tbl, okey, nkey, "
                                             "before, after) VALUES (undo_journal_row(), '" +
                                             table + "', " + old_key + ", NULL, " + old_row +
                                             ", NULL);\n"
                                             "                 END;"));
  }
  // Updates carry both keys, so a change to the key itself can be followed from the old row to the
  // new one. The changed test keeps out updates that touch only columns outside the image, or that
  // write back the values already there.
  MOXEL_RETURN_IF_ERROR(conn.execute_batch(
      "CREATE TEMP TRIGGER IF NOT EXISTS undo_" + table + "_upd AFTER UPDATE ON main.\"" + table +
      "\" WHEN undo_actor() IS NOT NULL AND (" + changed +
      ") BEGIN\n"
      "                INSERT INTO undo_journal(action, tbl, okey, nkey, before, after) VALUES (undo_journal_row(), '" +
      table + "', " + old_key + ", " + new_key + ", " + old_row + ", " + new_row +
      ");\n"
      "             END;"));
  return resolved;
}

}  // namespace

// For the columns id and name with prefix NEW. the result is json_object('id', NEW."id", 'name',
// NEW."name").
std::string row_image_expr(const std::vector<std::string>& columns, std::string_view prefix) {
  std::string text = "json_object(";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) text += ", ";
    text += "'" + columns[i] + "', " + std::string(prefix) + "\"" + columns[i] + "\"";
  }
  return text + ")";
}

// The listed columns decide what is journalled: an update of photos that leaves id, keep_pick,
// dup, share and hidden as they were writes no row. Constants give the SQL for columns the image
// lacks, such as created in filter_sets. Only people, faces and face_rejections have an upkeep
// check.
const std::vector<TrackedTable>& undo_track() {
  static const std::vector<TrackedTable> track = {
      {"user_tags", {}, {}, after_undo_tags, {}},
      {"picks", {}, {}, after_undo_tags, {}},
      {"contacts", {}, {}, {}, {}},
      {"people",
       {"id", "name", "hidden", "confirmed", "cover_face"},
       {{"centroid", "x''"}},
       after_undo_people,
       person_regrouped_since},
      {"faces", {"id", "person_id", "pinned", "confirmed", "ignored"}, {}, after_undo_people, face_regrouped_since},
      {"face_rejections", {}, {}, after_undo_people, rejection_regrouped_since},
      {"photos", {"id", "keep_pick", "dup", "share", "hidden"}, {}, after_undo_photos, {}},
      {"folders", {"id", "feeds_master"}, {}, after_undo_folders, {}},
      {"trip_names", {}, {}, {}, {}},
      {"filter_sets", {"id", "name", "filter"}, {{"created", "0"}}, {}, {}},
      {"slideshows",
       {"id", "name", "kind", "filter", "cap", "seconds", "play_order", "transition", "caption", "fit"},
       {},
       {},
       {}},
      {"slideshow_photos", {}, {}, {}, {}},
  };
  return track;
}

void UndoManager::set_listener(UndoListener listener) {
  core::MutexLock lock(listener_mutex_);
  listener_ = std::move(listener);
}

// The listener is called with listener_mutex_ held, so events reach it one at a time, and
// set_listener on another thread waits for a running call to return.
void UndoManager::emit(const UndoEvent& event) {
  core::MutexLock lock(listener_mutex_);
  if (listener_) listener_(event);
}

core::Result<std::shared_ptr<UndoManager>> install_undo_journal(Connection& main,
                                                                std::span<const TrackedTable> tables) {
  auto manager = std::make_shared<UndoManager>();
  // The triggers ask undo_actor() whether to journal a row and undo_journal_row() for the action
  // number of each row they write.
  const UndoManager* owner = manager.get();
  // NULL makes the WHEN clause of each trigger fail, so a row is skipped both when no action is
  // set and once the journal of this action is full.
  MOXEL_RETURN_IF_ERROR(main.create_scalar_function("undo_actor", 0, false, [owner](std::span<const SqlValue>) {
    const auto action = current_undo_action();
    return core::Result<SqlValue>(action && !journal_full(owner, *action) ? SqlValue(static_cast<long long>(*action))
                                                                          : SqlValue());
  }));
  // The functions stay registered on the connection, so they hold the manager weakly and do not
  // prolong its life. If it is gone, rows are no longer counted.
  const std::weak_ptr<UndoManager> limits = manager;
  MOXEL_RETURN_IF_ERROR(
      main.create_scalar_function("undo_journal_row", 0, false, [owner, limits](std::span<const SqlValue>) {
        const auto action = current_undo_action();
        if (!action) return core::Result<SqlValue>(SqlValue());
        JournalFill& fill = journal_fill;
        if (fill.manager != owner || fill.action != *action) fill = {owner, *action, 0, false};
        const auto held = limits.lock();
        // The row that crosses the limit is still written, because undo_actor() was asked before
        // it was counted. With a limit of 10000, row 10001 sets full and goes in, and row 10002 is
        // the first to be left out. The table thus holds one row too many, which shows that the
        // step is too large.
        if (held && ++fill.rows > held->max_rows_per_step) fill.full = true;
        return core::Result<SqlValue>(SqlValue(static_cast<long long>(*action)));
      }));
  // AUTOINCREMENT does not hand out a seq again after rows are deleted, so seq order remains the
  // order of writing.
  MOXEL_RETURN_IF_ERROR(
      main.execute_batch("CREATE TEMP TABLE IF NOT EXISTS undo_journal (\n"
                         "            seq    INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                         "            action INTEGER NOT NULL,\n"
                         "            tbl    TEXT NOT NULL,\n"
                         "            okey   TEXT, nkey TEXT,\n"
                         "            before TEXT, after TEXT\n"
                         "         );\n"
                         "         CREATE INDEX IF NOT EXISTS temp.undo_journal_action ON undo_journal(action);"));
  for (const auto& entry : tables) {
    MOXEL_ASSIGN_OR_RETURN(auto resolved, resolve_and_trigger(main, entry));
    manager->tracked_tables.push_back(std::move(resolved));
  }
  return manager;
}

UndoJournalInstaller undo_journal_installer() {
  return [](Connection& main) -> core::Result<std::shared_ptr<UndoHistory>> {
    MOXEL_ASSIGN_OR_RETURN(auto manager, install_undo_journal(main, undo_track()));
    return std::shared_ptr<UndoHistory>(std::move(manager));
  };
}

std::shared_ptr<UndoManager> undo_manager(const LibraryDb& db) {
  // Every history the library holds was made by the installer above.
  return std::static_pointer_cast<UndoManager>(db.undo_history());
}

void set_current_undo_action(std::uint64_t action) {
  current_action = action;
  journal_fill = {};
}
// Leaves journal_fill alone on purpose: with_undo clears the action before the step is finished,
// and journal_left_out_rows must still be able to read the count then.
void clear_current_undo_action() { current_action.reset(); }
std::optional<std::uint64_t> current_undo_action() { return current_action; }

bool journal_left_out_rows(const UndoManager& manager, std::uint64_t action) { return journal_full(&manager, action); }

// Both lists run oldest first, so the label wanted is at the back. An empty list leaves its label
// unset.
UndoState undo_redo_labels(UndoManager& manager) {
  core::MutexLock lock(manager.history_mutex);
  const auto& history = manager.history();
  UndoState state;
  if (!history.undo.empty()) state.undo = history.undo.back().label;
  if (!history.redo.empty()) state.redo = history.redo.back().label;
  return state;
}

UndoState undo_redo_labels(const LibraryDb& db) {
  auto manager = undo_manager(db);
  return manager ? undo_redo_labels(*manager) : UndoState{};
}

// Stops at the first delete that fails, leaving the rows of the remaining actions in place. An
// empty list does nothing.
core::Status forget_undo_actions(Connection& conn, std::span<const std::uint64_t> actions) {
  for (std::uint64_t action : actions) {
    MOXEL_RETURN_IF_ERROR(
        conn.execute("DELETE FROM temp.undo_journal WHERE action = ?1", {static_cast<long long>(action)}));
  }
  return {};
}

core::Status forget_undo_actions(const LibraryDb& db, std::span<const std::uint64_t> actions) {
  ConnectionGuard guard(db);
  return forget_undo_actions(guard.connection(), actions);
}

void emit_undo_event(UndoManager& manager, const UndoEvent& event) { manager.emit(event); }

void set_undo_listener(const LibraryDb& db, UndoListener listener) {
  if (auto manager = undo_manager(db)) manager->set_listener(std::move(listener));
}

}  // namespace moxel::index
