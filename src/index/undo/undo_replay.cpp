#include "index/undo/undo_replay.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "index/filter_hits.hpp"
#include "index/share_marks.hpp"
#include "index/user_tag_hits.hpp"

namespace moxel::index {

namespace {

struct JournalRow {
  std::string tbl;
  std::optional<std::string> okey, nkey, before, after;
};

std::string key_match_clause(const ResolvedTable& t, std::string_view param) {
  std::string text;
  for (std::size_t i = 0; i < t.key_columns.size(); ++i) {
    if (i) text += " AND ";
    text += "\"" + t.key_columns[i] + "\" = json_extract(" + std::string(param) + ", '$." + t.key_columns[i] + "')";
  }
  return text;
}

core::Status run_cached(Connection& conn, const std::string& sql, std::initializer_list<SqlValue> values) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached(sql));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values(values));
  return stmt->run();
}

core::Result<std::vector<JournalRow>> read_journal(Connection& conn, std::uint64_t action, ReplayDirection direction) {
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      conn.prepare_cached(std::string("SELECT tbl, okey, nkey, before, after FROM temp.undo_journal WHERE action = ?1 "
                                      "ORDER BY seq ") +
                          (direction == ReplayDirection::Undo ? "DESC" : "ASC")));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({static_cast<long long>(action)}));
  using Text = std::optional<std::string>;
  return read_rows_as<JournalRow, std::string, Text, Text, Text, Text>(*stmt);
}

// A step whose rows all insert, or all delete, rows of one table: the rows it puts back or takes
// away all lie in the table together, each key once, so checking or writing one never changes
// what another finds, and the step replays as two statements over the journal instead of two per
// row. Answers false, having changed nothing, when a check fails: the row by row replay then
// answers the refusal as it always has.
core::Result<bool> apply_rows_at_once(Connection& conn, const ResolvedTable& table, std::uint64_t action,
                                      const std::vector<JournalRow>& rows, ReplayDirection direction) {
  const bool inserted = !rows.front().okey;  // every row then has no old key; else none has a new one
  const bool undo = direction == ReplayDirection::Undo;
  const std::string key = inserted ? "j.nkey" : "j.okey";
  const std::string image = inserted ? "j.after" : "j.before";
  const std::string journal = " FROM temp.undo_journal j WHERE j.action = ?1";
  const bool take_away = inserted == undo;
  const std::string check = take_away ? "SELECT count(*)" + journal + " AND (SELECT " +
                                            row_image_expr(table.image_columns, "") + " FROM \"" + table.table +
                                            "\" WHERE " + key_match_clause(table, key) + ") IS NOT " + image
                                      : "SELECT count(*)" + journal + " AND EXISTS (SELECT 1 FROM \"" + table.table +
                                            "\" WHERE " + key_match_clause(table, key) + ")";
  const long long number = static_cast<long long>(action);
  MOXEL_ASSIGN_OR_RETURN(auto refused, query_i64(conn, check, {number}));
  if (refused > 0) return false;
  if (take_away) {
    std::string keys, values;
    for (const auto& k : table.key_columns) {
      if (!keys.empty()) {
        keys += ", ";
        values += ", ";
      }
      keys += "\"" + k + "\"";
      values.append("json_extract(").append(key).append(", '$.").append(k).append("')");
    }
    MOXEL_RETURN_IF_ERROR(run_cached(
        conn, "DELETE FROM \"" + table.table + "\" WHERE (" + keys + ") IN (SELECT " + values + journal + ")",
        {number}));
  } else {
    std::string columns, values;
    const auto add = [&](const std::string& column, const std::string& value) {
      if (!columns.empty()) {
        columns += ", ";
        values += ", ";
      }
      columns += "\"" + column + "\"";
      values += value;
    };
    for (const auto& c : table.image_columns) {
      std::string value = "json_extract(";
      value.append(image).append(", '$.").append(c).append("')");
      add(c, value);
    }
    for (const auto& [c, literal] : table.constants) add(c, literal);
    // In the order the row by row replay writes them, which gives the same row ids.
    MOXEL_RETURN_IF_ERROR(run_cached(conn,
                                     "INSERT INTO \"" + table.table + "\" (" + columns + ") SELECT " + values +
                                         journal + " ORDER BY j.seq " + (undo ? "DESC" : "ASC"),
                                     {number}));
  }
  return true;
}

// Whether the step's rows can be replayed at once: one table without an upkeep check, and every
// row an insert or every row a delete.
bool replays_at_once(const ResolvedTable& table, const std::vector<JournalRow>& rows) {
  if (rows.size() < 2 || table.changed_by_upkeep) return false;
  const bool inserted = !rows.front().okey;
  return std::all_of(rows.begin(), rows.end(), [&](const JournalRow& row) {
    return row.tbl == table.table &&
           (inserted ? !row.okey && row.nkey && row.after : row.okey && !row.nkey && row.before);
  });
}

// Applies the step's rows and hooks; answers the touched tables' names, in first-touch order.
core::Result<std::vector<std::string>> apply_step(Connection& conn, UndoManager& manager, std::uint64_t action,
                                                  ReplayDirection direction) {
  MOXEL_ASSIGN_OR_RETURN(auto rows, read_journal(conn, action, direction));
  const auto& tables = manager.tracked_tables;
  std::vector<std::vector<RowImagePair>> pairs(tables.size());
  std::vector<std::size_t> touched;
  const bool undo = direction == ReplayDirection::Undo;
  bool applied = false;
  if (!rows.empty()) {
    auto found =
        std::find_if(tables.begin(), tables.end(), [&](const ResolvedTable& t) { return t.table == rows.front().tbl; });
    if (found != tables.end() && replays_at_once(*found, rows)) {
      MOXEL_ASSIGN_OR_RETURN(applied, apply_rows_at_once(conn, *found, action, rows, direction));
    }
  }
  for (const auto& row : rows) {
    auto found = std::find_if(tables.begin(), tables.end(), [&](const ResolvedTable& t) { return t.table == row.tbl; });
    if (found == tables.end()) return core::db_error("undo: " + row.tbl + " is not registered");
    const std::size_t position = static_cast<std::size_t>(found - tables.begin());
    const ResolvedTable& table = *found;
    pairs[position].emplace_back(row.before, row.after);
    if (applied) {
      if (touched.empty()) touched.push_back(position);
      continue;
    }
    const auto& current_key = undo ? row.nkey : row.okey;
    const auto& current_image = undo ? row.after : row.before;
    const auto& target_key = undo ? row.okey : row.nkey;
    const auto& target_image = undo ? row.before : row.after;
    const bool same_key = current_key && target_key && *current_key == *target_key;
    bool live_row = current_key.has_value();
    if (current_key && current_image) {
      MOXEL_ASSIGN_OR_RETURN(auto live, read_row_image(conn, table, *current_key));
      if (!live || *live != *current_image) {
        if (!table.changed_by_upkeep) return changed_since_error(direction);
        MOXEL_ASSIGN_OR_RETURN(auto upkeep, table.changed_by_upkeep(conn, *current_image, live));
        if (!upkeep) return changed_since_error(direction);
        live_row = live.has_value();
      }
    }
    if (target_key && target_image && !same_key) {
      MOXEL_ASSIGN_OR_RETURN(auto live, read_row_image(conn, table, *target_key));
      if (live) return changed_since_error(direction);
    }
    if (target_key && target_image && same_key && live_row) {
      MOXEL_RETURN_IF_ERROR(update_row_by_key(conn, table, *target_image, *current_key));
    } else {
      if (live_row) MOXEL_RETURN_IF_ERROR(delete_row_by_key(conn, table, *current_key));
      if (target_image) MOXEL_RETURN_IF_ERROR(insert_row_image(conn, table, *target_image));
    }
    if (std::find(touched.begin(), touched.end(), position) == touched.end()) touched.push_back(position);
  }
  std::vector<std::string> names;
  for (std::size_t position : touched) {
    if (tables[position].after_undo) MOXEL_RETURN_IF_ERROR(tables[position].after_undo(conn, pairs[position]));
    names.push_back(tables[position].table);
  }
  return names;
}

// The replay's own writes must never be journalled, even when it is reached from inside an action.
class NoCurrentAction {
 public:
  NoCurrentAction() : saved_(current_undo_action()) { clear_current_undo_action(); }
  ~NoCurrentAction() {
    if (saved_) set_current_undo_action(*saved_);
  }

 private:
  std::optional<std::uint64_t> saved_;
};

// A step whose replay was rolled back by a failure that passes goes back where it was taken from,
// so that the same command tries it again once the cause has gone. A step recorded meanwhile
// stays above it on the undo list; a redo step is dropped when such a step has since emptied the
// redo list, as that recording dropped the others. The undo list is oldest action first, the
// redo list newest first. False when the step was dropped.
bool return_step(UndoManager& manager, const UndoStep& step, ReplayDirection direction) {
  core::MutexLock lock(manager.history_mutex);
  auto& history = manager.history();
  const auto older = [&](const UndoStep& other) { return other.action < step.action; };
  if (direction == ReplayDirection::Undo) {
    history.undo.insert(std::partition_point(history.undo.begin(), history.undo.end(), older), step);
    return true;
  }
  if (!history.undo.empty() && history.undo.back().action > step.action) return false;
  history.redo.insert(std::find_if(history.redo.begin(), history.redo.end(), older), step);
  return true;
}

}  // namespace

core::CoreError changed_since_error(ReplayDirection direction) {
  return core::CoreError::invalid(direction == ReplayDirection::Undo ? "Can't undo: that has changed since."
                                                                     : "Can't redo: that has changed since.");
}

core::Result<std::optional<std::string>> read_row_image(Connection& conn, const ResolvedTable& table,
                                                        const std::string& key) {
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt, conn.prepare_cached("SELECT " + row_image_expr(table.image_columns, "") + " FROM \"" + table.table +
                                     "\" WHERE " + key_match_clause(table, "?1")));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({key}));
  MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
  if (!row) return std::optional<std::string>();
  MOXEL_ASSIGN_OR_RETURN(auto image, stmt->read_text(0));
  return std::optional<std::string>(std::move(image));
}

core::Status delete_row_by_key(Connection& conn, const ResolvedTable& table, const std::string& key) {
  return run_cached(conn, "DELETE FROM \"" + table.table + "\" WHERE " + key_match_clause(table, "?1"), {key});
}

core::Status insert_row_image(Connection& conn, const ResolvedTable& table, const std::string& image) {
  std::string columns, values;
  auto add = [&](const std::string& column, const std::string& value) {
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += "\"" + column + "\"";
    values += value;
  };
  for (const auto& c : table.image_columns) add(c, "json_extract(?1, '$." + c + "')");
  for (const auto& [c, literal] : table.constants) add(c, literal);
  return run_cached(conn, "INSERT INTO \"" + table.table + "\" (" + columns + ") VALUES (" + values + ")", {image});
}

core::Status update_row_by_key(Connection& conn, const ResolvedTable& table, const std::string& image,
                               const std::string& key) {
  std::string set;
  for (const auto& c : table.image_columns) {
    if (!set.empty()) set += ", ";
    set.append("\"").append(c).append("\" = json_extract(?1, '$.").append(c).append("')");
  }
  return run_cached(conn, "UPDATE \"" + table.table + "\" SET " + set + " WHERE " + key_match_clause(table, "?2"),
                    {image, key});
}

core::Result<std::optional<UndoEvent>> replay_undo_step(const LibraryDb& db, ReplayDirection direction) {
  auto manager = undo_manager(db);
  if (!manager) return std::optional<UndoEvent>();
  NoCurrentAction quiet_journal;
  // The step is taken, applied, moved to the other list and announced under the library's lock:
  // two undos sent at once then replay the newest step first, and their events come in that order.
  ConnectionGuard guard(db);
  UndoStep step;
  {
    core::MutexLock lock(manager->history_mutex);
    auto& list = direction == ReplayDirection::Undo ? manager->history().undo : manager->history().redo;
    if (list.empty()) return std::optional<UndoEvent>();
    step = list.back();
    list.pop_back();
  }
  core::Result<std::vector<std::string>> applied = std::vector<std::string>{};
  {
    auto tx = Transaction::begin(guard.connection());
    if (!tx.ok()) {
      applied = std::move(tx).error();
    } else {
      // A row put back may name a person that background upkeep deleted meanwhile; the people's
      // after-undo hook settles those references before the commit checks them.
      auto deferred = guard->execute_batch("PRAGMA defer_foreign_keys = ON");
      applied = deferred.ok() ? apply_step(guard.connection(), *manager, step.action, direction)
                              : core::Result<std::vector<std::string>>(std::move(deferred).error());
      if (applied.ok()) {
        auto committed = tx->commit();
        if (!committed.ok()) applied = std::move(committed).error();
      }
    }
  }  // a transaction not committed rolls back here
  if (!applied.ok()) {
    // A step that can never be replayed (a row no longer matches) goes for good; one stopped by a
    // full disk or a busy database is kept with its journal rows for a second try.
    const std::uint64_t single[] = {step.action};
    if (!applied.error().passing() || !return_step(*manager, step, direction))
      core::log_if_failed(forget_undo_actions(guard.connection(), single),
                          "dropping the journal of an undo step that failed");
    UndoEvent failed{"failed", step.label, false, {}, undo_redo_labels(*manager)};
    emit_undo_event(*manager, failed);
    return std::move(applied).error();
  }
  {
    core::MutexLock lock(manager->history_mutex);
    (direction == ReplayDirection::Undo ? manager->history().redo : manager->history().undo).push_back(step);
  }
  UndoEvent event{direction == ReplayDirection::Undo ? "undone" : "redone", step.label, true,
                  std::move(applied).value(), undo_redo_labels(*manager)};
  emit_undo_event(*manager, event);
  return std::optional<UndoEvent>(std::move(event));
}

core::Result<std::optional<UndoEvent>> undo_last_action(const LibraryDb& db) {
  return replay_undo_step(db, ReplayDirection::Undo);
}

core::Result<std::optional<UndoEvent>> redo_last_action(const LibraryDb& db) {
  return replay_undo_step(db, ReplayDirection::Redo);
}

core::Status after_undo_tags(Connection& conn, const std::vector<RowImagePair>&) { return refresh_utag_hits(conn); }

core::Status after_undo_photos(Connection& conn, const std::vector<RowImagePair>& rows) {
  // The share filter's hits change with the photos the step wrote alone.
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& [before, after] : rows) {
    const auto& image = before ? before : after;
    if (!image) continue;
    MOXEL_ASSIGN_OR_RETURN(auto id, query_optional_i64(conn, "SELECT json_extract(?1, '$.id')", {*image}));
    if (id) ids.push_back(*id);
  }
  MOXEL_RETURN_IF_ERROR(refresh_share_hits_of(conn, ids));
  return refresh_utag_hits(conn);
}

core::Status after_undo_folders(Connection& conn, const std::vector<RowImagePair>&) { return refresh_share_hits(conn); }

}  // namespace moxel::index
