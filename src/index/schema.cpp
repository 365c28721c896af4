#include "index/schema.hpp"

#include <algorithm>
#include <chrono>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "core/start_note.hpp"
#include "core/test_points.hpp"
#include "index/bursts/burst_keys.hpp"
#include "index/duplicates/duplicate_carry_over.hpp"
#include "index/scan/file_keys.hpp"
#include "index/taken_at_dates.hpp"
#include "index/trips/kept_trip_rows.hpp"
#include "index/visible_days.hpp"

namespace moxel::index {

namespace {

// Whether photo row `row` is one the models look at: present, not a copy, not private, and a still
// or a clip of its own (a live photo's clip is analysed through its still).
#define MOXEL_ANALYSED(row) \
  row ".missing = 0 AND " row ".dup = 0 AND " row ".hidden < 2 AND (" row ".kind = 0 OR " row ".live = 0)"
#define MOXEL_ANALYSED_ID(id) "EXISTS (SELECT 1 FROM photos WHERE id = " id " AND " MOXEL_ANALYSED("photos") ")"
// Makes the progress row of a kind and version where there is none. Not by a conflict clause: the
// statement that fires the trigger would choose it, and its REPLACE would start the row again.
#define MOXEL_PROGRESS_ROW(kind, version)                    \
  "INSERT INTO analysis_done SELECT " kind ", " version      \
  ", 0 WHERE NOT EXISTS (SELECT 1 FROM analysis_done WHERE " \
  "kind = " kind " AND version = " version ");\n"
// Moves the embeddings and face scans of photo `id` into or out of the analysis progress: `sign` is
// what stands before each count ("+", "-", or a factor and its multiplication).
#define MOXEL_MOVE_RESULTS(id, sign)                                                              \
  "UPDATE analysis_done SET n = n " sign " (SELECT count(*) FROM embeddings WHERE photo_id = " id \
  " AND model_version = analysis_done.version) WHERE kind = 'search';\n"                          \
  "UPDATE analysis_done SET n = n " sign " (SELECT count(*) FROM face_scans WHERE photo_id = " id \
  " AND version "                                                                                 \
  "= analysis_done.version) WHERE kind = 'faces';\n"

// The list indexes, recreated whenever an equality column joins their front.
#define MOXEL_DROP_LIST_INDEXES            \
  "DROP INDEX idx_photos_newest;\n"        \
  "DROP INDEX idx_photos_oldest;\n"        \
  "DROP INDEX idx_photos_folder_newest;\n" \
  "DROP INDEX idx_photos_folder_oldest;\n" \
  "DROP INDEX idx_photos_kind_newest;\n"   \
  "DROP INDEX idx_photos_kind_oldest;\n"

// The automatic tags of photo `id`, in byte order and joined by the unit separator: the photo's
// tag set as `tag_set_names` names it.
#define MOXEL_TAG_SET_OF(id)                                                                  \
  "(SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM photo_tags WHERE photo_id = " id \
  " ORDER "                                                                                   \
  "BY tag))"
// Gives photo `id` the tag set of its tags now, named first where it is new (not for the tags a
// photo's deletion takes after it). The name of the set it leaves goes when no other photo has that
// set: tags are replaced one row at a time, and each set on the way would otherwise be kept.
#define MOXEL_SET_TAG_SET(id) \
  "INSERT OR IGNORE INTO tag_set_names(tags) SELECT tags FROM (SELECT " MOXEL_TAG_SET_OF(id) " AS tags) WHERE " \
  "tags IS NOT NULL AND EXISTS (SELECT 1 FROM photos WHERE id = " id ");\n"                                     \
  "DELETE FROM tag_set_names WHERE id = (SELECT tag_set FROM photos WHERE id = " id ") AND tags IS NOT "        \
  MOXEL_TAG_SET_OF(id) " AND (SELECT sum(n) FROM tag_sets WHERE set_id = tag_set_names.id) = 1;\n"              \
  "UPDATE photos SET tag_set = (SELECT id FROM tag_set_names WHERE tags = " MOXEL_TAG_SET_OF(id) ") WHERE id = " id \
  ";\n"
// A photo row (`row` is NEW or OLD) counted in, or out of, a table of counts by `key` columns whose
// values are `values`; a count that comes to nothing is taken away.
#define MOXEL_COUNT_IN(table, key, values) \
  "INSERT INTO " table " (" key ", n) VALUES (" values ", 1) ON CONFLICT DO UPDATE SET n = n + 1;\n"
#define MOXEL_COUNT_OUT(table, key, values)                   \
  "UPDATE " table " SET n = n - 1 WHERE (" key ") = (" values \
  ");\n"                                                      \
  "DELETE FROM " table " WHERE (" key ") = (" values ") AND n <= 0;\n"
// The triggers that keep `table`, a count of the photos by `key`, as photos come and go and as
// they change in `columns`; `VALUES(row)` is a photo's key.
#define MOXEL_PHOTO_TALLY_TRIGGERS(table, key, VALUES, columns) \
  "CREATE TRIGGER " table "_insert AFTER INSERT ON photos BEGIN " MOXEL_COUNT_IN(table, key, VALUES("NEW")) "END;\n" \
  "CREATE TRIGGER " table "_delete AFTER DELETE ON photos BEGIN " MOXEL_COUNT_OUT(table, key, VALUES("OLD")) "END;\n" \
  "CREATE TRIGGER " table "_update AFTER UPDATE OF " columns " ON photos WHEN (" VALUES("OLD") ") IS NOT (" VALUES(   \
      "NEW") ") BEGIN " MOXEL_COUNT_OUT(table, key, VALUES("OLD")) MOXEL_COUNT_IN(table, key, VALUES("NEW")) "END;\n"
#define MOXEL_TALLY_KEY "folder_id, kind, camera, hidden, dup, missing, no_location"
#define MOXEL_TALLY_VALUES(row)                                                                                     \
  row ".folder_id, " row ".kind, coalesce(" row ".camera, ''), " row ".hidden, " row ".dup, " row ".missing, (" row \
      ".gps_lat IS NULL OR " row ".gps_lon IS NULL)"
#define MOXEL_SHARE_TALLY_KEY "folder_id, share, dup, missing"
#define MOXEL_SHARE_TALLY_VALUES(row) row ".folder_id, " row ".share, " row ".dup, " row ".missing"
#define MOXEL_SETS_KEY "set_id, kind, hidden, dup, missing"
#define MOXEL_SETS_VALUES(row) row ".tag_set, " row ".kind, " row ".hidden, " row ".dup, " row ".missing"
#define MOXEL_LOCATED_SETS_KEY MOXEL_SETS_KEY ", no_location"
#define MOXEL_LOCATED_SETS_VALUES(row) MOXEL_SETS_VALUES(row) ", (" row ".gps_lat IS NULL OR " row ".gps_lon IS NULL)"

// The burst candidates of `row`'s folder within a second of it, `q` naming them.
#define MOXEL_BURST_WINDOW(q, row)                                                                           \
  "SELECT " q ".id FROM photos " q " WHERE " q ".folder_id = " row ".folder_id AND " q ".missing = 0 AND " q \
  ".dup = 0 AND " q ".hidden = 0 AND (" q ".taken_at IS NULL) = 0 AND " q ".taken_at BETWEEN " row           \
  ".taken_at - 1 AND " row ".taken_at + 1 AND " q ".kind = 0"
// `row`, a candidate now, and the candidates within a second of it are near each other when there
// is one beside it.
#define MOXEL_BURST_ENTER(row)                                                                         \
  "INSERT OR IGNORE INTO burst_near(photo_id) " MOXEL_BURST_WINDOW("q", row) " AND " MOXEL_BURST_SHOT( \
      row) " AND EXISTS (" MOXEL_BURST_WINDOW("r", row) " AND r.id != " row ".id);\n"
// `row` is no longer where it was: it leaves, and so does each candidate that was within a second of
// it and now has none beside it.
#define MOXEL_BURST_LEAVE(row)                                                                   \
  "DELETE FROM burst_near WHERE photo_id = " row                                                 \
  ".id;\n"                                                                                       \
  "DELETE FROM burst_near WHERE " MOXEL_BURST_SHOT(row) " AND photo_id IN (" MOXEL_BURST_WINDOW( \
      "q", row) " AND NOT EXISTS (" MOXEL_BURST_WINDOW("r", "q") " AND r.id != q.id));\n"

// The other saves of `row`'s shot, by the index of saves, `t` naming them: the same folder,
// directory and digits ending the stem.
#define MOXEL_BURST_SAVES(t, row)                                                                                      \
  "SELECT " t ".id FROM photos " t " INDEXED BY idx_photos_burst_saves WHERE " t ".folder_id = " row                   \
  ".folder_id AND " MOXEL_BURST_DIRECTORY(t ".path") " = " MOXEL_BURST_DIRECTORY(                                      \
      row                                                                                                              \
      ".path") " AND " MOXEL_BURST_STEM_DIGITS(t ".path") " = " MOXEL_BURST_STEM_DIGITS(row                            \
                                                                                        ".path") " AND " t             \
                                                                                                 ".missing = 0 AND " t \
                                                                                                 ".hidden = 0 AND " t  \
                                                                                                 ".dup = 0 AND " t     \
                                                                                                 ".kind = 0"
#define MOXEL_BURST_SAVED(row) "(" row ".missing = 0 AND " row ".hidden = 0 AND " row ".dup = 0 AND " row ".kind = 0)"
// How many others of `row`'s key there are, counting to two at most.
#define MOXEL_SAVES_OTHERS(row) \
  "(SELECT COUNT(*) FROM (" MOXEL_BURST_SAVES("u", row) " AND u.id != " row ".id LIMIT 2))"
// `row`, in the index of saves now, has another save when there is one; and so has that one when it
// had none before (those of a key with more had one already). A key shared by many names costs no
// more than one shared by two.
#define MOXEL_SAVES_ENTER(row) \
  "INSERT OR IGNORE INTO burst_saves(photo_id) SELECT " row ".id WHERE " MOXEL_BURST_SAVED(                        \
      row) " AND " MOXEL_SAVES_OTHERS(row) " > 0;\n"                                                               \
  "INSERT OR IGNORE INTO burst_saves(photo_id) SELECT (" MOXEL_BURST_SAVES("t", row) " AND t.id != " row          \
  ".id LIMIT 1) WHERE " MOXEL_BURST_SAVED(row) " AND " MOXEL_SAVES_OTHERS(row) " = 1;\n"
// `row` leaves its key: it has no other save now, and the one left of its key, when one alone is
// left, neither.
#define MOXEL_SAVES_LEAVE(row)                                                                   \
  "DELETE FROM burst_saves WHERE photo_id = " row                                                \
  ".id;\n"                                                                                       \
  "DELETE FROM burst_saves WHERE " MOXEL_BURST_SAVED(row) " AND photo_id = (" MOXEL_BURST_SAVES( \
      "t", row) " AND t.id != " row ".id LIMIT 1) AND " MOXEL_SAVES_OTHERS(row) " = 1;\n"
// The hash of an empty file, which is never a copy of another.
#define MOXEL_EMPTY_SHA "'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'"
static_assert(std::string_view(MOXEL_EMPTY_SHA).substr(1, 64) == kEmptyContentSha256);
// The master copy area's prefix as the master folder settings and the folder rows give it now:
// the master folder, its sub-folder when one is set, each without the slashes around it, and a
// final "/"; none while the setting matches no folder row.
#define MOXEL_SET_MASTER_AREA                                                                           \
  "UPDATE master_area SET (folder_id, prefix) = (SELECT f.id, rtrim(m.value, '/') || coalesce('/' || "  \
  "ltrim(rtrim(nullif(s.value, ''), '/'), '/'), '') || '/' FROM settings m JOIN folders f ON f.path = " \
  "m.value LEFT JOIN settings s ON s.key = 'master_subfolder' WHERE m.key = 'master_folder');\n"
#define MOXEL_MASTER_SETTING "(SELECT value FROM settings WHERE key = 'master_folder')"
#define MOXEL_AREA_PREFIX "(SELECT prefix FROM master_area WHERE id = 1)"
// The photos a duplicate set counts: present, hashed, not empty, and outside the sync folder, told
// by their path's bytes.
#define MOXEL_SET_MEMBER                                                                          \
  "+missing = 0 AND hash IS NOT NULL AND hash != " MOXEL_EMPTY_SHA " AND NOT (" MOXEL_AREA_PREFIX \
  " IS NOT NULL AND substr(CAST(path AS BLOB), 1, length(CAST(" MOXEL_AREA_PREFIX                 \
  " AS BLOB))) = CAST(" MOXEL_AREA_PREFIX " AS BLOB))"
#define MOXEL_KEPT_SET(column, h) "(SELECT " column " FROM duplicate_hashes WHERE hash = " h ")"
// The set of hash `h` counted again from that hash's rows alone, out of the totals and back in.
#define MOXEL_RECOUNT_SET(h) \
  "UPDATE duplicate_sets SET sets = sets - 1, extra_files = extra_files - " MOXEL_KEPT_SET("n - 1", h)     \
  ", extra_bytes = extra_bytes - " MOXEL_KEPT_SET("(n - 1) * size", h) " WHERE " MOXEL_KEPT_SET("1", h)    \
  " IS NOT NULL;\n"                                                                                        \
  "DELETE FROM duplicate_hashes WHERE hash = " h ";\n"                                                     \
  "INSERT INTO duplicate_hashes SELECT hash, count(*), max(size) FROM photos WHERE hash = " h              \
  " AND " MOXEL_SET_MEMBER " GROUP BY hash HAVING count(*) > 1;\n"                                         \
  "UPDATE duplicate_sets SET sets = sets + 1, extra_files = extra_files + " MOXEL_KEPT_SET("n - 1", h)     \
  ", extra_bytes = extra_bytes + " MOXEL_KEPT_SET("(n - 1) * size", h) " WHERE " MOXEL_KEPT_SET("1", h)    \
  " IS NOT NULL;\n"
// Every set counted again, once for a change of the master copy area.
#define MOXEL_RECOUNT_ALL_SETS                                                                              \
  "DELETE FROM duplicate_hashes;\n"                                                                         \
  "INSERT INTO duplicate_hashes SELECT hash, count(*), max(size) FROM photos WHERE " MOXEL_SET_MEMBER       \
  " GROUP BY hash HAVING count(*) > 1;\n"                                                                   \
  "UPDATE duplicate_sets SET sets = (SELECT count(*) FROM duplicate_hashes), extra_files = (SELECT "        \
  "coalesce(sum(n - 1), 0) FROM duplicate_hashes), extra_bytes = (SELECT coalesce(sum((n - 1) * size), 0) " \
  "FROM duplicate_hashes);\n"
#define MOXEL_MARKED_COPY(row) "(" row ".missing = 0 AND " row ".dup = 1)"
// A photo row the whole library shows, and its key in the kept day counts (see step 55).
#define MOXEL_VISIBLE(row) "(" row ".missing = 0 AND " row ".dup = 0 AND " row ".hidden = 0)"
#define MOXEL_DAY_KEY(t)                                                              \
  "(CASE WHEN typeof(" t ") IN ('integer', 'real') AND " t " >= -210866760000 AND " t \
  " <= 253402300799 THEN "                                                            \
  "CASE WHEN typeof(" t ") = 'integer' THEN (" t " - ((" t                            \
  " % 86400) + 86400) % 86400) / 86400 ELSE "                                         \
  "4000000001 END ELSE 4000000000 END)"
#define MOXEL_DAY_LEAVE \
  "UPDATE visible_day_counts SET n = n - 1 WHERE day = " MOXEL_DAY_KEY("OLD.taken_at") " AND " MOXEL_VISIBLE( \
      "OLD") ";\n"                                                                                             \
  "DELETE FROM visible_day_counts WHERE day = " MOXEL_DAY_KEY("OLD.taken_at") " AND n <= 0;\n"
#define MOXEL_DAY_ENTER \
  "UPDATE visible_day_counts SET n = n + 1 WHERE day = " MOXEL_DAY_KEY("NEW.taken_at") " AND " MOXEL_VISIBLE( \
      "NEW") ";\n"                                                                                            \
  "INSERT INTO visible_day_counts SELECT " MOXEL_DAY_KEY("NEW.taken_at") ", 1 WHERE " MOXEL_VISIBLE(          \
      "NEW") " AND NOT EXISTS (SELECT 1 FROM visible_day_counts WHERE day = " MOXEL_DAY_KEY("NEW.taken_at") ");\n"
// A content named once in the list `table` of contents to look at again.
#define MOXEL_NAME_CONTENT(table, h)                                                                                   \
  "INSERT INTO " table " SELECT " h " WHERE " h " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " table " WHERE hash = " h \
  ");\n"
// A content named for re-marking, and every content with more than one present copy.
#define MOXEL_REMARK(h) MOXEL_NAME_CONTENT("duplicate_remarks", h)
#define MOXEL_REMARK_SHARED                                                                                       \
  "INSERT INTO duplicate_remarks SELECT hash FROM photos WHERE missing = 0 AND hash IS NOT NULL AND hash NOT IN " \
  "(SELECT hash FROM duplicate_remarks) GROUP BY hash HAVING count(*) > 1;\n"
// A content named for a new look at its share marks, only while there is a master copy area (when
// one comes, every content in it is named), and every content with a row in the area.
#define MOXEL_AREA_SET "(SELECT prefix FROM master_area WHERE id = 1) IS NOT NULL"
#define MOXEL_SHARE_REMARK(h) MOXEL_NAME_CONTENT("share_remarks", h)
#define MOXEL_SHARE_REMARK_AREA                                                                                     \
  "INSERT INTO share_remarks SELECT DISTINCT hash FROM photos WHERE folder_id = (SELECT folder_id FROM "            \
  "master_area WHERE id = 1) AND hash IS NOT NULL AND substr(CAST(path AS BLOB), 1, length(CAST(" MOXEL_AREA_PREFIX \
  " AS BLOB))) = CAST(" MOXEL_AREA_PREFIX " AS BLOB) AND hash NOT IN (SELECT hash FROM share_remarks);\n"

// The present items of kind `kind` whose quick key `k` (not a marker) they share with another,
// counted again with those of them that wait for their full hash; kept only while some wait.
#define MOXEL_RECOUNT_COLLISION(kind, k)                                                                        \
  "DELETE FROM colliding_keys WHERE kind = " kind " AND quick_key = " k                                         \
  ";\n"                                                                                                         \
  "INSERT INTO colliding_keys SELECT kind, quick_key, sum(hidden < 2 AND hash IS NULL) FROM photos INDEXED BY " \
  "idx_photos_quick WHERE quick_key = " k " AND kind = " kind " AND missing = 0 AND substr(" k                  \
  ", 1, 1) != '!' "                                                                                             \
  "GROUP BY kind, quick_key HAVING count(*) > 1 AND sum(hidden < 2 AND hash IS NULL) > 0;\n"

// The items a folder's load progress counts: present, and not the clip of a live photo; of those,
// the shown ones are no marked copy.
#define MOXEL_LOADED(row) "(" row ".missing = 0 AND (" row ".kind = 0 OR " row ".live = 0))"
#define MOXEL_LOADED_SHOWN(row) "(" MOXEL_LOADED(row) " AND " row ".dup = 0)"
#define MOXEL_SHOWN_FOLDER(id) "(SELECT folder_id FROM photos WHERE id = " id " AND " MOXEL_LOADED_SHOWN("photos") ")"
// The progress row of a folder and the results row of a folder, kind and version, made where there
// is none (not by a conflict clause, which the statement firing the trigger would choose).
#define MOXEL_FOLDER_ROW(folder)                                            \
  "INSERT INTO folder_progress SELECT " folder ", 0, 0, 0, 0 WHERE " folder \
  " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM folder_progress WHERE folder_id = " folder ");\n"
#define MOXEL_FOLDER_DONE_ROW(folder, kind, version)                                                     \
  "INSERT INTO folder_done SELECT " folder ", " kind ", " version ", 0 WHERE " folder                    \
  " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM folder_done WHERE folder_id = " folder " AND kind = " kind \
  " AND version = " version ");\n"
// What photo row `row` adds to (sign +) or takes from (sign -) its folder's progress: its counts,
// its faces and its results of every version.
#define MOXEL_FOLDER_ITEM(row, sign) \
  MOXEL_FOLDER_ROW(row ".folder_id") \
  "UPDATE folder_progress SET photos = photos " sign " (" row ".kind != 1), shown = shown " sign " (" row         \
  ".dup = 0), hashed = hashed " sign " (" row ".kind != 1 AND coalesce(" row ".hash IS NOT NULL OR substr(" row  \
  ".quick_key, 1, 1) = '!', 0)), faces = faces " sign " (" row ".dup = 0) * (SELECT count(*) FROM faces WHERE "     \
  "photo_id = " row ".id) WHERE folder_id = " row ".folder_id AND " MOXEL_LOADED(row) ";\n"                      \
  "INSERT INTO folder_done SELECT " row ".folder_id, 'search', e.model_version, 0 FROM embeddings e WHERE "      \
  "e.photo_id = " row ".id AND " MOXEL_LOADED_SHOWN(row) " AND NOT EXISTS (SELECT 1 FROM folder_done d WHERE "   \
  "d.folder_id = " row ".folder_id AND d.kind = 'search' AND d.version = e.model_version);\n"                    \
  "INSERT INTO folder_done SELECT " row ".folder_id, 'faces', s.version, 0 FROM face_scans s WHERE s.photo_id = " \
  row ".id AND " MOXEL_LOADED_SHOWN(row) " AND NOT EXISTS (SELECT 1 FROM folder_done d WHERE d.folder_id = " row \
  ".folder_id AND d.kind = 'faces' AND d.version = s.version);\n"                                                 \
  "UPDATE folder_done SET n = n " sign " (SELECT count(*) FROM embeddings WHERE photo_id = " row                 \
  ".id AND model_version = folder_done.version) WHERE folder_id = " row ".folder_id AND kind = 'search' AND "    \
  MOXEL_LOADED_SHOWN(row) ";\n"                                                                                   \
  "UPDATE folder_done SET n = n " sign " (SELECT count(*) FROM face_scans WHERE photo_id = " row                 \
  ".id AND version = folder_done.version) WHERE folder_id = " row ".folder_id AND kind = 'faces' AND "           \
  MOXEL_LOADED_SHOWN(row) ";\n"
// The present items of one hash counted again, kept only while there is more than one.
#define MOXEL_RECOUNT_HASH_SET(h)                                                   \
  "DELETE FROM present_hash_sets WHERE hash = " h                                   \
  ";\n"                                                                             \
  "INSERT INTO present_hash_sets SELECT hash, count(*) FROM photos WHERE hash = " h \
  " AND +missing = 0 GROUP BY "                                                     \
  "hash HAVING count(*) > 1;\n"
// One photo noted in the changes of stored vectors, and the oldest change let go beyond the last
// ten thousand.
#define MOXEL_EMBEDDING_CHANGE(id)                      \
  "INSERT INTO embedding_changes(photo_id) VALUES (" id \
  ");\n"                                                \
  "DELETE FROM embedding_changes WHERE seq <= (SELECT max(seq) FROM embedding_changes) - 10000;\n"

// A photo's own picks or tags, which the open-time carry-over moves off a marked copy.
#define MOXEL_HOLDS_PICK_OR_TAG(id)                  \
  "EXISTS (SELECT 1 FROM picks WHERE photo_id = " id \
  ") OR EXISTS "                                     \
  "(SELECT 1 FROM user_tags WHERE photo_id = " id ")"
#define MOXEL_MARKED_COPY_ID(id) "(SELECT dup FROM photos WHERE id = " id ") = 1"
#define MOXEL_CARRY_OVER_DUE(id) "INSERT OR IGNORE INTO carry_over_due(photo_id) VALUES (" id ");"
#define MOXEL_LIVE_PAIRING_DUE(id) \
  "INSERT INTO live_pairing_due(photo_id) VALUES (" id ") ON CONFLICT(photo_id) DO UPDATE SET turn = turn + 1;"

// Each step is part of the file format: never edit one, only add new ones.
constexpr std::array<std::string_view, kLibrarySchemaVersion> kSteps = {
    // 1
    "CREATE TABLE folders (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);\n"
    "CREATE TABLE photos (id INTEGER PRIMARY KEY, folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE "
    "CASCADE, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, mtime INTEGER NOT NULL, width INTEGER, height "
    "INTEGER, taken_at INTEGER, camera TEXT, gps_lat REAL, gps_lon REAL, missing INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE INDEX idx_photos_list ON photos(missing, taken_at DESC, id DESC);\n"
    "CREATE INDEX idx_photos_folder ON photos(folder_id);",
    // 2
    "DROP INDEX idx_photos_list;\n"
    "CREATE INDEX idx_photos_newest ON photos(missing, (taken_at IS NULL), taken_at DESC, id DESC);\n"
    "CREATE INDEX idx_photos_oldest ON photos(missing, (taken_at IS NULL), taken_at ASC, id ASC);\n"
    "CREATE INDEX idx_photos_folder_newest ON photos(folder_id, missing, (taken_at IS NULL), taken_at DESC, id "
    "DESC);\n"
    "CREATE INDEX idx_photos_folder_oldest ON photos(folder_id, missing, (taken_at IS NULL), taken_at ASC, id ASC);\n"
    "UPDATE photos SET gps_lat = NULL, gps_lon = NULL WHERE gps_lat IS NULL OR gps_lon IS NULL OR abs(gps_lat) > 90 "
    "OR abs(gps_lon) > 180 OR (gps_lat = 0 AND gps_lon = 0);",
    // 3
    "ALTER TABLE photos ADD COLUMN kind INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE photos ADD COLUMN duration_ms INTEGER;\n"
    "CREATE INDEX idx_photos_kind_newest ON photos(kind, missing, (taken_at IS NULL), taken_at DESC, id DESC);\n"
    "CREATE INDEX idx_photos_kind_oldest ON photos(kind, missing, (taken_at IS NULL), taken_at ASC, id ASC);",
    // 4
    "CREATE TABLE contacts (id INTEGER PRIMARY KEY, nickname TEXT NOT NULL COLLATE NOCASE UNIQUE, name TEXT, email "
    "TEXT NOT NULL);\n"
    "CREATE TABLE mail_account (id INTEGER PRIMARY KEY CHECK (id = 1), display_name TEXT, email TEXT NOT NULL, "
    "provider TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL, security TEXT NOT NULL, limit_mb INTEGER NOT "
    "NULL);",
    // 5
    "CREATE TABLE embeddings (photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE, model_version TEXT "
    "NOT NULL, vector BLOB, PRIMARY KEY (photo_id, model_version));",
    // 6
    "ALTER TABLE embeddings ADD COLUMN tags_version TEXT;\n"
    "CREATE TABLE photo_tags (photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE, tag TEXT NOT NULL, "
    "score REAL NOT NULL, PRIMARY KEY (photo_id, tag));\n"
    "CREATE INDEX idx_photo_tags_tag ON photo_tags(tag);",
    // 7
    "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, hidden INTEGER NOT NULL DEFAULT 0, centroid BLOB NOT "
    "NULL, n INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TABLE faces (id INTEGER PRIMARY KEY, photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE, "
    "x REAL NOT NULL, y REAL NOT NULL, w REAL NOT NULL, h REAL NOT NULL, score REAL NOT NULL, embedding BLOB NOT "
    "NULL, person_id INTEGER REFERENCES people(id) ON DELETE SET NULL, pinned INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE INDEX idx_faces_photo ON faces(photo_id);\n"
    "CREATE INDEX idx_faces_person ON faces(person_id);\n"
    "CREATE TABLE face_scans (photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE, version TEXT NOT "
    "NULL);",
    // 8
    "CREATE TABLE face_rejections (face_id INTEGER NOT NULL REFERENCES faces(id) ON DELETE CASCADE, person_id "
    "INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE, PRIMARY KEY (face_id, person_id));",
    // 9
    "CREATE TABLE trip_names (start_day INTEGER PRIMARY KEY, name TEXT NOT NULL);",
    // 10
    "ALTER TABLE photos ADD COLUMN quick_key TEXT;\n"
    "ALTER TABLE photos ADD COLUMN hash TEXT;\n"
    "CREATE INDEX idx_photos_quick ON photos(quick_key) WHERE quick_key IS NOT NULL;\n"
    "CREATE INDEX idx_photos_hash ON photos(hash) WHERE hash IS NOT NULL;",
    // 11
    "ALTER TABLE photos ADD COLUMN dup INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE photos ADD COLUMN keep_pick INTEGER NOT NULL DEFAULT 0;",
    // 12
    MOXEL_DROP_LIST_INDEXES
    "CREATE INDEX idx_photos_newest ON photos(missing, dup, (taken_at IS NULL), taken_at DESC, id DESC);\n"
    "CREATE INDEX idx_photos_oldest ON photos(missing, dup, (taken_at IS NULL), taken_at ASC, id ASC);\n"
    "CREATE INDEX idx_photos_folder_newest ON photos(folder_id, missing, dup, (taken_at IS NULL), taken_at DESC, id "
    "DESC);\n"
    "CREATE INDEX idx_photos_folder_oldest ON photos(folder_id, missing, dup, (taken_at IS NULL), taken_at ASC, id "
    "ASC);\n"
    "CREATE INDEX idx_photos_kind_newest ON photos(kind, missing, dup, (taken_at IS NULL), taken_at DESC, id DESC);\n"
    "CREATE INDEX idx_photos_kind_oldest ON photos(kind, missing, dup, (taken_at IS NULL), taken_at ASC, id ASC);",
    // 13
    "ALTER TABLE faces ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE people ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE people ADD COLUMN mixed REAL;\n"
    "CREATE TABLE face_meta (id INTEGER PRIMARY KEY CHECK (id = 1), rev INTEGER NOT NULL);\n"
    "INSERT INTO face_meta VALUES (1, 0);\n"
    "CREATE INDEX idx_faces_confirmed ON faces(person_id, confirmed);\n"
    "UPDATE people SET confirmed = 1 WHERE name IS NOT NULL OR hidden = 1;\n"
    "UPDATE faces SET confirmed = 1 WHERE person_id IN (SELECT id FROM people WHERE confirmed = 1);",
    // 14
    "ALTER TABLE faces ADD COLUMN unsure_rank INTEGER;\n"
    "ALTER TABLE face_meta ADD COLUMN loose INTEGER NOT NULL DEFAULT 0;",
    // 15
    "ALTER TABLE faces ADD COLUMN art INTEGER;",
    // 16
    "ALTER TABLE people ADD COLUMN bin INTEGER NOT NULL DEFAULT 0;",
    // 17
    "ALTER TABLE people DROP COLUMN bin;\n"
    "ALTER TABLE faces ADD COLUMN ignored INTEGER NOT NULL DEFAULT 0;",
    // 18
    "CREATE TABLE picks (photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE, picked_at INTEGER NOT "
    "NULL);",
    // 19
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
    // 20
    "CREATE TABLE user_tags (photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE, tag TEXT NOT NULL "
    "COLLATE NOCASE, PRIMARY KEY (photo_id, tag));\n"
    "CREATE INDEX idx_user_tags_tag ON user_tags(tag);",
    // 21: a date on the first day (UTC) of 1904, 1970, 1980 or 2000 counts as no date
    "UPDATE photos SET taken_at = NULL WHERE (taken_at >= -2082844800 AND taken_at < -2082844800 + 86400) OR "
    "(taken_at >= 0 AND taken_at < 86400) OR (taken_at >= 315532800 AND taken_at < 315532800 + 86400) OR (taken_at "
    ">= 946684800 AND taken_at < 946684800 + 86400);",
    // 22
    "ALTER TABLE photos ADD COLUMN reread INTEGER NOT NULL DEFAULT 0;\n"
    "UPDATE photos SET reread = 1 WHERE kind = 1 AND (camera IS NULL OR camera = '' OR gps_lat IS NULL OR gps_lon IS "
    "NULL);",
    // 23
    "UPDATE photos SET reread = 1 WHERE taken_at IS NULL;",
    // 24
    "ALTER TABLE photos ADD COLUMN exif_at INTEGER;\n"
    "UPDATE photos SET exif_at = taken_at;\n"
    "UPDATE photos SET reread = 1 WHERE taken_at IS NULL OR taken_at = mtime / 1000 OR date(taken_at, 'unixepoch') IN "
    "('1904-01-01', '1970-01-01', '1980-01-01', '2000-01-01');",
    // 25
    "ALTER TABLE folders ADD COLUMN feeds_master INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE photos ADD COLUMN share INTEGER NOT NULL DEFAULT 0;\n"
    "CREATE INDEX idx_photos_share ON photos(share) WHERE share != 0;",
    // 26
    "CREATE TABLE master_log (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, photo_id INTEGER, source TEXT NOT NULL, "
    "dest TEXT, outcome TEXT NOT NULL, detail TEXT);",
    // 27
    "UPDATE photos SET share = 0 WHERE share IN (1, 2);",
    // 28
    "CREATE INDEX idx_photos_size ON photos(size);",
    // 29
    "CREATE TABLE tile_sigs (photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE, mtime INTEGER NOT "
    "NULL, size INTEGER NOT NULL, avg BLOB NOT NULL, tiny BLOB NOT NULL);",
    // 30
    "ALTER TABLE photos ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;\n" MOXEL_DROP_LIST_INDEXES
    "CREATE INDEX idx_photos_newest ON photos(missing, dup, hidden, (taken_at IS NULL), taken_at DESC, id DESC);\n"
    "CREATE INDEX idx_photos_oldest ON photos(missing, dup, hidden, (taken_at IS NULL), taken_at ASC, id ASC);\n"
    "CREATE INDEX idx_photos_folder_newest ON photos(folder_id, missing, dup, hidden, (taken_at IS NULL), taken_at "
    "DESC, id DESC);\n"
    "CREATE INDEX idx_photos_folder_oldest ON photos(folder_id, missing, dup, hidden, (taken_at IS NULL), taken_at "
    "ASC, id ASC);\n"
    "CREATE INDEX idx_photos_kind_newest ON photos(kind, missing, dup, hidden, (taken_at IS NULL), taken_at DESC, id "
    "DESC);\n"
    "CREATE INDEX idx_photos_kind_oldest ON photos(kind, missing, dup, hidden, (taken_at IS NULL), taken_at ASC, id "
    "ASC);",
    // 31
    "ALTER TABLE people ADD COLUMN cover_face INTEGER;",
    // 32
    "ALTER TABLE folders ADD COLUMN kind TEXT NOT NULL DEFAULT 'library';\n"
    "ALTER TABLE folders ADD COLUMN source_key TEXT;\n"
    "ALTER TABLE folders ADD COLUMN label TEXT;\n"
    "CREATE TRIGGER photos_in_source AFTER INSERT ON photos WHEN (SELECT kind FROM folders WHERE id = NEW.folder_id) = "
    "'source' BEGIN UPDATE photos SET hidden = 2 WHERE id = NEW.id; END;",
    // 33
    "CREATE TABLE import_batch (id INTEGER PRIMARY KEY, started INTEGER NOT NULL, source_key TEXT NOT NULL, label "
    "TEXT NOT NULL, dest_folder INTEGER NOT NULL, items INTEGER NOT NULL DEFAULT 0, bytes INTEGER NOT NULL DEFAULT "
    "0);\n"
    "CREATE TABLE import_log (batch INTEGER NOT NULL REFERENCES import_batch(id) ON DELETE CASCADE, source_key TEXT "
    "NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, hash TEXT, dest_path TEXT NOT "
    "NULL);\n"
    "CREATE INDEX idx_import_log ON import_log(source_key, path, size, mtime);",
    // 34
    "CREATE TABLE pending_tags (path TEXT PRIMARY KEY, tag TEXT NOT NULL);",
    // 35
    "ALTER TABLE faces ADD COLUMN frame_ms INTEGER;",
    // 36
    "ALTER TABLE photos ADD COLUMN live INTEGER NOT NULL DEFAULT 0;",
    // 37
    "CREATE TABLE slideshows (id INTEGER PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, filter TEXT, cap "
    "INTEGER NOT NULL DEFAULT 30, seconds INTEGER NOT NULL DEFAULT 5, play_order TEXT NOT NULL DEFAULT 'shuffle', "
    "transition TEXT NOT NULL DEFAULT 'fade', caption INTEGER NOT NULL DEFAULT 1, screen_saver INTEGER NOT NULL "
    "DEFAULT 0, daily_desktop INTEGER NOT NULL DEFAULT 0, daily_lock INTEGER NOT NULL DEFAULT 0, last_used INTEGER NOT "
    "NULL DEFAULT 0);\n"
    "CREATE TABLE slideshow_photos (slideshow_id INTEGER NOT NULL REFERENCES slideshows(id) ON DELETE CASCADE, "
    "photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE, position INTEGER NOT NULL, PRIMARY KEY "
    "(slideshow_id, photo_id));\n"
    "CREATE INDEX idx_slideshow_photos_order ON slideshow_photos(slideshow_id, position);",
    // 38
    "ALTER TABLE slideshows ADD COLUMN fit TEXT NOT NULL DEFAULT 'fit';",
    // 39
    "UPDATE photos SET reread = 1 WHERE exif_at = mtime / 1000;",
    // 40
    "UPDATE photos SET reread = 1 WHERE kind = 0 AND gps_lon > 0;",
    // 41
    "CREATE TABLE photo_edits (photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE, recipe TEXT NOT "
    "NULL, edited_at INTEGER NOT NULL);",
    // 42
    "CREATE TABLE filter_sets (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, filter TEXT NOT "
    "NULL, created INTEGER NOT NULL);",
    // 43: the highest person id ever given, so a person taken away by a merge keeps its id for its
    // undo while the grouping makes new people.
    "CREATE TABLE people_ids (last INTEGER NOT NULL);\n"
    "INSERT INTO people_ids SELECT COALESCE(MAX(id), 0) FROM people;\n"
    "CREATE TRIGGER people_ids_mark AFTER INSERT ON people WHEN NEW.id > (SELECT last FROM people_ids) BEGIN "
    "UPDATE people_ids SET last = NEW.id; END;",
    // 44: the facet counts read the columns of a scope's rows from one index, in one pass, which
    // also finds the cameras of the library and their items (it leads with the camera, so that the
    // listings keep their own indexes); the photos still to hash are counted from an index of those
    // alone.
    "CREATE INDEX idx_photos_facets ON photos(camera, missing, dup, hidden, kind, folder_id, taken_at, gps_lat, "
    "gps_lon);\n"
    "CREATE INDEX idx_photos_unhashed ON photos(kind, missing, hidden, coalesce(substr(quick_key, 1, 1), '')) WHERE "
    "hash IS NULL;",
    // 45: the photos of one date, for the pairing of a new clip or still with the other half of its
    // Live Photo
    "CREATE INDEX idx_photos_taken_at ON photos(taken_at);",
    // 46: a count of the changes to the confirmed faces and people, kept by the file's own triggers
    // for every writer, so that the placing of new faces reads the confirmed faces again only when
    // they changed
    "CREATE TABLE confirmed_faces_rev (id INTEGER PRIMARY KEY CHECK (id = 1), rev INTEGER NOT NULL);\n"
    "INSERT INTO confirmed_faces_rev VALUES (1, 0);\n"
    "CREATE TRIGGER confirmed_faces_insert AFTER INSERT ON faces WHEN NEW.confirmed = 1 BEGIN UPDATE "
    "confirmed_faces_rev SET rev = rev + 1; END;\n"
    "CREATE TRIGGER confirmed_faces_delete AFTER DELETE ON faces WHEN OLD.confirmed = 1 BEGIN UPDATE "
    "confirmed_faces_rev SET rev = rev + 1; END;\n"
    "CREATE TRIGGER confirmed_faces_update AFTER UPDATE OF id, person_id, confirmed, embedding ON faces WHEN "
    "(OLD.confirmed = 1 OR NEW.confirmed = 1) AND (OLD.id IS NOT NEW.id OR OLD.person_id IS NOT NEW.person_id OR "
    "OLD.confirmed IS NOT NEW.confirmed OR OLD.embedding IS NOT NEW.embedding) BEGIN UPDATE confirmed_faces_rev SET "
    "rev = rev + 1; END;\n"
    "CREATE TRIGGER confirmed_people_insert AFTER INSERT ON people WHEN NEW.confirmed = 1 BEGIN UPDATE "
    "confirmed_faces_rev SET rev = rev + 1; END;\n"
    "CREATE TRIGGER confirmed_people_delete AFTER DELETE ON people WHEN OLD.confirmed = 1 BEGIN UPDATE "
    "confirmed_faces_rev SET rev = rev + 1; END;\n"
    "CREATE TRIGGER confirmed_people_update AFTER UPDATE OF id, confirmed ON people WHEN OLD.id IS NOT NEW.id OR "
    "OLD.confirmed IS NOT NEW.confirmed BEGIN UPDATE confirmed_faces_rev SET rev = rev + 1; END;",
    // 47: the counts of the duplicate finding's progress that would each read an entry of every
    // present item (the items, the photos still to hash, the videos still without a quick key),
    // kept by the file's own triggers for every writer, one row written per change of an item; and
    // the keyed videos not hashed yet, the only ones whose wait depends on another video
    "CREATE TABLE duplicate_progress (id INTEGER PRIMARY KEY CHECK (id = 1), present INTEGER NOT NULL, "
    "unhashed_photos INTEGER NOT NULL, unkeyed_videos INTEGER NOT NULL);\n"
    "INSERT INTO duplicate_progress SELECT 1, (SELECT count(*) FROM photos WHERE missing = 0 AND hidden < 2), "
    "(SELECT count(*) FROM photos WHERE kind = 0 AND missing = 0 AND hidden < 2 AND hash IS NULL AND "
    "coalesce(substr(quick_key, 1, 1), '') != '!'), (SELECT count(*) FROM photos WHERE kind = 1 AND missing = 0 "
    "AND hidden < 2 AND quick_key IS NULL);\n"
    "CREATE TRIGGER duplicate_progress_insert AFTER INSERT ON photos WHEN NEW.missing = 0 AND NEW.hidden < 2 BEGIN "
    "UPDATE duplicate_progress SET present = present + 1, unhashed_photos = unhashed_photos + (NEW.kind = 0 AND "
    "NEW.hash IS NULL AND coalesce(substr(NEW.quick_key, 1, 1), '') != '!'), unkeyed_videos = unkeyed_videos + "
    "(NEW.kind = 1 AND NEW.quick_key IS NULL); END;\n"
    "CREATE TRIGGER duplicate_progress_delete AFTER DELETE ON photos WHEN OLD.missing = 0 AND OLD.hidden < 2 BEGIN "
    "UPDATE duplicate_progress SET present = present - 1, unhashed_photos = unhashed_photos - (OLD.kind = 0 AND "
    "OLD.hash IS NULL AND coalesce(substr(OLD.quick_key, 1, 1), '') != '!'), unkeyed_videos = unkeyed_videos - "
    "(OLD.kind = 1 AND OLD.quick_key IS NULL); END;\n"
    "CREATE TRIGGER duplicate_progress_leave AFTER UPDATE OF missing, hidden, kind, hash, quick_key ON photos WHEN "
    "OLD.missing = 0 AND OLD.hidden < 2 AND (OLD.missing IS NOT NEW.missing OR OLD.hidden IS NOT NEW.hidden OR "
    "OLD.kind IS NOT NEW.kind OR OLD.hash IS NOT NEW.hash OR OLD.quick_key IS NOT NEW.quick_key) BEGIN UPDATE "
    "duplicate_progress SET present = present - 1, unhashed_photos = unhashed_photos - (OLD.kind = 0 AND OLD.hash IS "
    "NULL AND coalesce(substr(OLD.quick_key, 1, 1), '') != '!'), unkeyed_videos = unkeyed_videos - (OLD.kind = 1 AND "
    "OLD.quick_key IS NULL); END;\n"
    "CREATE TRIGGER duplicate_progress_enter AFTER UPDATE OF missing, hidden, kind, hash, quick_key ON photos WHEN "
    "NEW.missing = 0 AND NEW.hidden < 2 AND (OLD.missing IS NOT NEW.missing OR OLD.hidden IS NOT NEW.hidden OR "
    "OLD.kind IS NOT NEW.kind OR OLD.hash IS NOT NEW.hash OR OLD.quick_key IS NOT NEW.quick_key) BEGIN UPDATE "
    "duplicate_progress SET present = present + 1, unhashed_photos = unhashed_photos + (NEW.kind = 0 AND NEW.hash IS "
    "NULL AND coalesce(substr(NEW.quick_key, 1, 1), '') != '!'), unkeyed_videos = unkeyed_videos + (NEW.kind = 1 AND "
    "NEW.quick_key IS NULL); END;\n"
    "CREATE INDEX idx_photos_keyed_videos ON photos(quick_key, missing, hidden, kind, hash) WHERE kind = 1 AND hash "
    "IS NULL AND quick_key IS NOT NULL;",
    // 48: counts of the facets read without visiting every row of a large library, kept by the
    // file's own triggers for every writer at a constant cost per row: the photos per value of the
    // columns the plain scopes choose by (folder, kind, camera, the marks, missing location), and
    // the photos per automatic tag set and marks, from which a tag and a tag group are counted. Each
    // photo names its tag set, which the facet indexes hold, so that the tags of any other scope are
    // counted from its photos alone: by camera, by folder, or those without a location. Those are
    // also listed by an index of their ids alone, in that order, for the filter's hits.
    "CREATE TABLE tag_set_names (id INTEGER PRIMARY KEY, tags TEXT NOT NULL UNIQUE);\n"
    "ALTER TABLE photos ADD COLUMN tag_set INTEGER;\n"
    "INSERT INTO tag_set_names(tags) SELECT DISTINCT tags FROM (SELECT " MOXEL_TAG_SET_OF(
        "photos.id") " AS tags FROM photos) WHERE tags IS NOT NULL;\n"
    "UPDATE photos SET tag_set = (SELECT id FROM tag_set_names WHERE tags = " MOXEL_TAG_SET_OF("photos.id") ");\n"
    "DROP INDEX idx_photos_facets;\n"
    "CREATE INDEX idx_photos_facets ON photos(camera, missing, dup, hidden, kind, folder_id, taken_at, gps_lat, "
    "gps_lon, tag_set);\n"
    "CREATE INDEX idx_photos_folder_facets ON photos(folder_id, missing, dup, hidden, kind, camera, tag_set);\n"
    "CREATE INDEX idx_photos_no_location ON photos(id) WHERE gps_lat IS NULL OR gps_lon IS NULL;\n"
    "CREATE INDEX idx_photos_no_location_facets ON photos(missing, dup, hidden, kind, folder_id, camera, tag_set) "
    "WHERE gps_lat IS NULL OR gps_lon IS NULL;\n"
    "CREATE TRIGGER tag_set_insert AFTER INSERT ON photo_tags BEGIN " MOXEL_SET_TAG_SET("NEW.photo_id") "END;\n"
    "CREATE TRIGGER tag_set_delete AFTER DELETE ON photo_tags BEGIN " MOXEL_SET_TAG_SET("OLD.photo_id") "END;\n"
    "CREATE TRIGGER tag_set_update AFTER UPDATE OF photo_id, tag ON photo_tags BEGIN " MOXEL_SET_TAG_SET(
        "OLD.photo_id") MOXEL_SET_TAG_SET("NEW.photo_id") "END;\n"
    "CREATE TABLE facet_tally (folder_id INTEGER NOT NULL, kind INTEGER NOT NULL, camera TEXT NOT NULL, hidden "
    "INTEGER NOT NULL, dup INTEGER NOT NULL, missing INTEGER NOT NULL, no_location INTEGER NOT NULL, n INTEGER NOT "
    "NULL, PRIMARY KEY (" MOXEL_TALLY_KEY ")) WITHOUT ROWID;\n"
    "INSERT INTO facet_tally SELECT " MOXEL_TALLY_VALUES("photos") ", COUNT(*) FROM photos GROUP BY 1, 2, 3, 4, 5, 6, "
    "7;\n"
    MOXEL_PHOTO_TALLY_TRIGGERS("facet_tally", MOXEL_TALLY_KEY, MOXEL_TALLY_VALUES,
                               "folder_id, kind, camera, hidden, dup, missing, gps_lat, gps_lon")
    "CREATE TABLE tag_sets (set_id INTEGER NOT NULL, kind INTEGER NOT NULL, hidden INTEGER NOT NULL, dup INTEGER NOT "
    "NULL, missing INTEGER NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (" MOXEL_SETS_KEY ")) WITHOUT ROWID;\n"
    "INSERT INTO tag_sets SELECT " MOXEL_SETS_VALUES("photos") ", COUNT(*) FROM photos WHERE tag_set IS NOT NULL GROUP "
    "BY 1, 2, 3, 4, 5;\n"
    "CREATE TRIGGER tag_sets_insert AFTER INSERT ON photos WHEN NEW.tag_set IS NOT NULL BEGIN " MOXEL_COUNT_IN(
        "tag_sets", MOXEL_SETS_KEY, MOXEL_SETS_VALUES("NEW")) "END;\n"
    "CREATE TRIGGER tag_sets_delete AFTER DELETE ON photos WHEN OLD.tag_set IS NOT NULL BEGIN " MOXEL_COUNT_OUT(
        "tag_sets", MOXEL_SETS_KEY, MOXEL_SETS_VALUES(
            "OLD")) "DELETE FROM tag_set_names WHERE id = OLD.tag_set AND NOT EXISTS (SELECT 1 FROM tag_sets WHERE "
                    "set_id = OLD.tag_set);\nEND;\n"
    "CREATE TRIGGER tag_sets_update_out AFTER UPDATE OF tag_set, kind, hidden, dup, missing ON photos WHEN "
    "OLD.tag_set IS NOT NULL AND (" MOXEL_SETS_VALUES("OLD") ") IS NOT (" MOXEL_SETS_VALUES("NEW") ") BEGIN " MOXEL_COUNT_OUT(
        "tag_sets", MOXEL_SETS_KEY, MOXEL_SETS_VALUES("OLD")) "END;\n"
    "CREATE TRIGGER tag_sets_update_in AFTER UPDATE OF tag_set, kind, hidden, dup, missing ON photos WHEN "
    "NEW.tag_set IS NOT NULL AND (" MOXEL_SETS_VALUES("OLD") ") IS NOT (" MOXEL_SETS_VALUES("NEW") ") BEGIN " MOXEL_COUNT_IN(
        "tag_sets", MOXEL_SETS_KEY, MOXEL_SETS_VALUES("NEW")) "END;",
    // 49: the photos without a location are also a view's rows, read through their facet index,
    // which then holds the date the view's day groups count them by.
    "DROP INDEX idx_photos_no_location_facets;\n"
    "CREATE INDEX idx_photos_no_location_facets ON photos(missing, dup, hidden, kind, folder_id, camera, tag_set, "
    "taken_at) WHERE gps_lat IS NULL OR gps_lon IS NULL;",
    // 50: the photos per tag set are kept apart by whether they have a location, so that the tags
    // of the photos without one are counted from the kept counts, not from a third of the library;
    // and those photos are held in date order, so that their day groups are counted a day at a time.
    // The photos of an automatic or a user tag are read from the tag's index alone.
    "DROP INDEX idx_photo_tags_tag;\n"
    "CREATE INDEX idx_photo_tags_tag ON photo_tags(tag, photo_id);\n"
    "DROP INDEX idx_user_tags_tag;\n"
    "CREATE INDEX idx_user_tags_tag ON user_tags(tag, photo_id);\n"
    "CREATE INDEX idx_photos_no_location_days ON photos(missing, dup, hidden, (taken_at IS NULL), taken_at) WHERE "
    "gps_lat IS NULL OR gps_lon IS NULL;\n"
    "DROP TRIGGER tag_sets_insert;\n"
    "DROP TRIGGER tag_sets_delete;\n"
    "DROP TRIGGER tag_sets_update_out;\n"
    "DROP TRIGGER tag_sets_update_in;\n"
    "DROP TABLE tag_sets;\n"
    "CREATE TABLE tag_sets (set_id INTEGER NOT NULL, kind INTEGER NOT NULL, hidden INTEGER NOT NULL, dup INTEGER NOT "
    "NULL, missing INTEGER NOT NULL, no_location INTEGER NOT NULL, n INTEGER NOT NULL, PRIMARY KEY "
    "(" MOXEL_LOCATED_SETS_KEY ")) WITHOUT ROWID;\n"
    "INSERT INTO tag_sets SELECT " MOXEL_LOCATED_SETS_VALUES("photos") ", COUNT(*) FROM photos WHERE tag_set IS NOT "
    "NULL GROUP BY 1, 2, 3, 4, 5, 6;\n"
    "CREATE TRIGGER tag_sets_insert AFTER INSERT ON photos WHEN NEW.tag_set IS NOT NULL BEGIN " MOXEL_COUNT_IN(
        "tag_sets", MOXEL_LOCATED_SETS_KEY, MOXEL_LOCATED_SETS_VALUES("NEW")) "END;\n"
    "CREATE TRIGGER tag_sets_delete AFTER DELETE ON photos WHEN OLD.tag_set IS NOT NULL BEGIN " MOXEL_COUNT_OUT(
        "tag_sets", MOXEL_LOCATED_SETS_KEY, MOXEL_LOCATED_SETS_VALUES(
            "OLD")) "DELETE FROM tag_set_names WHERE id = OLD.tag_set AND NOT EXISTS (SELECT 1 FROM tag_sets WHERE "
                    "set_id = OLD.tag_set);\nEND;\n"
    "CREATE TRIGGER tag_sets_update_out AFTER UPDATE OF tag_set, kind, hidden, dup, missing, gps_lat, gps_lon ON "
    "photos WHEN OLD.tag_set IS NOT NULL AND (" MOXEL_LOCATED_SETS_VALUES("OLD") ") IS NOT (" MOXEL_LOCATED_SETS_VALUES(
        "NEW") ") BEGIN " MOXEL_COUNT_OUT("tag_sets", MOXEL_LOCATED_SETS_KEY, MOXEL_LOCATED_SETS_VALUES("OLD")) "END;\n"
    "CREATE TRIGGER tag_sets_update_in AFTER UPDATE OF tag_set, kind, hidden, dup, missing, gps_lat, gps_lon ON "
    "photos WHEN NEW.tag_set IS NOT NULL AND (" MOXEL_LOCATED_SETS_VALUES("OLD") ") IS NOT (" MOXEL_LOCATED_SETS_VALUES(
        "NEW") ") BEGIN " MOXEL_COUNT_IN("tag_sets", MOXEL_LOCATED_SETS_KEY, MOXEL_LOCATED_SETS_VALUES("NEW")) "END;",
    // 51: the analysis progress the status of each model publishes as the pipeline stores, without
    // reading the library: the items the models look at (present, not a copy, not private, a live
    // photo's clip seen through its still) and, per kind and model version, those of them with an
    // embedding or a face scan, kept by the file's own triggers at a constant cost per row. A
    // photo's deletion takes its results out before their rows go, since the rows deleted with it
    // no longer find it; an insert over a result of the same key counts once, whatever the conflict
    // clause of the statement. The embeddings' and scans' progress rows are made by their first result.
    "CREATE TABLE analysis_items (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);\n"
    "INSERT INTO analysis_items SELECT 1, count(*) FROM photos WHERE " MOXEL_ANALYSED("photos") ";\n"
    "CREATE TABLE analysis_done (kind TEXT NOT NULL, version TEXT NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (kind, "
    "version)) WITHOUT ROWID;\n"
    "INSERT INTO analysis_done SELECT 'search', e.model_version, count(*) FROM embeddings e JOIN photos ON photos.id "
    "= e.photo_id WHERE " MOXEL_ANALYSED("photos") " GROUP BY e.model_version;\n"
    "INSERT INTO analysis_done SELECT 'faces', s.version, count(*) FROM face_scans s JOIN photos ON photos.id = "
    "s.photo_id WHERE " MOXEL_ANALYSED("photos") " GROUP BY s.version;\n"
    "CREATE TRIGGER analysis_items_insert AFTER INSERT ON photos WHEN " MOXEL_ANALYSED(
        "NEW") " BEGIN UPDATE analysis_items SET n = n + 1; END;\n"
    "CREATE TRIGGER analysis_items_delete BEFORE DELETE ON photos WHEN " MOXEL_ANALYSED(
        "OLD") " BEGIN UPDATE analysis_items SET n = n - 1;\n" MOXEL_MOVE_RESULTS("OLD.id", "-") "END;\n"
    "CREATE TRIGGER analysis_items_update AFTER UPDATE OF missing, dup, hidden, kind, live ON photos WHEN "
    "(" MOXEL_ANALYSED("OLD") ") IS NOT (" MOXEL_ANALYSED("NEW") ") BEGIN UPDATE analysis_items SET n = n + "
    "iif(" MOXEL_ANALYSED("NEW") ", 1, -1);\n" MOXEL_MOVE_RESULTS("NEW.id", "+ iif(" MOXEL_ANALYSED("NEW") ", 1, -1) *") "END;\n"
    "CREATE TRIGGER analysis_done_embedding_insert BEFORE INSERT ON embeddings WHEN " MOXEL_ANALYSED_ID(
        "NEW.photo_id") " BEGIN " MOXEL_PROGRESS_ROW("'search'", "NEW.model_version") "\n"
    "UPDATE analysis_done SET n = n + 1 - (SELECT count(*) FROM embeddings WHERE photo_id = NEW.photo_id AND "
    "model_version = NEW.model_version) WHERE kind = 'search' AND version = NEW.model_version; END;\n"
    "CREATE TRIGGER analysis_done_embedding_delete AFTER DELETE ON embeddings WHEN " MOXEL_ANALYSED_ID(
        "OLD.photo_id") " BEGIN UPDATE analysis_done SET n = n - 1 WHERE kind = 'search' AND version = "
    "OLD.model_version; END;\n"
    "CREATE TRIGGER analysis_done_embedding_update AFTER UPDATE OF photo_id, model_version ON embeddings BEGIN "
    "UPDATE analysis_done SET n = n - 1 WHERE kind = 'search' AND version = OLD.model_version AND " MOXEL_ANALYSED_ID(
        "OLD.photo_id") ";\n"
    "" MOXEL_PROGRESS_ROW("'search'", "NEW.model_version") "\n"
    "UPDATE analysis_done SET n = n + 1 WHERE kind = 'search' AND version = NEW.model_version AND " MOXEL_ANALYSED_ID(
        "NEW.photo_id") "; END;\n"
    "CREATE TRIGGER analysis_done_scan_insert BEFORE INSERT ON face_scans WHEN " MOXEL_ANALYSED_ID(
        "NEW.photo_id") " BEGIN " MOXEL_PROGRESS_ROW("'faces'", "NEW.version") "\n"
    "UPDATE analysis_done SET n = n - 1 WHERE kind = 'faces' AND version = (SELECT version FROM face_scans WHERE "
    "photo_id = NEW.photo_id);\n"
    "UPDATE analysis_done SET n = n + 1 WHERE kind = 'faces' AND version = NEW.version; END;\n"
    "CREATE TRIGGER analysis_done_scan_delete AFTER DELETE ON face_scans WHEN " MOXEL_ANALYSED_ID(
        "OLD.photo_id") " BEGIN UPDATE analysis_done SET n = n - 1 WHERE kind = 'faces' AND version = OLD.version; "
    "END;\n"
    "CREATE TRIGGER analysis_done_scan_update AFTER UPDATE OF photo_id, version ON face_scans BEGIN "
    "UPDATE analysis_done SET n = n - 1 WHERE kind = 'faces' AND version = OLD.version AND " MOXEL_ANALYSED_ID(
        "OLD.photo_id") ";\n"
    "" MOXEL_PROGRESS_ROW("'faces'", "NEW.version") "\n"
    "UPDATE analysis_done SET n = n + 1 WHERE kind = 'faces' AND version = NEW.version AND " MOXEL_ANALYSED_ID(
        "NEW.photo_id") "; END;\n"
    // The date rules the taken-at dates were last worked out by, so that an open recomputes them
    // only when the rules changed since; the marked copies and the items still without a quick key,
    // which the duplicate upkeep reads at every open and after every batch of keys, without a walk
    // of the library.
    "CREATE TABLE date_upkeep (id INTEGER PRIMARY KEY CHECK (id = 1), rules TEXT NOT NULL);\n"
    "CREATE INDEX idx_photos_marked_copies ON photos(hash) WHERE dup = 1;\n"
    "CREATE INDEX idx_photos_unkeyed ON photos(kind, id) WHERE quick_key IS NULL;\n"
    // The faces still waiting for their artwork check, so that the pipeline learns that none wait
    // without reading the library.
    "CREATE INDEX idx_faces_art_pending ON faces(photo_id) WHERE art IS NULL;",
    // 52: the bursts are found from the shots that have another within a second of them in their
    // folder, kept by the file's own triggers for every writer at a constant cost per change, not
    // from every photo of the library; the other saves of such a shot (the same name under another
    // extension, which a burst leaves out) are found by their directory and the digits ending their
    // stem, and those that have another save are kept (burst_saves), so that the others are
    // never looked up. The sharpness of each shot a burst list scored is kept with the version of the photo
    // it scored, so that a list asked again decodes nothing.
    "CREATE TABLE burst_near (photo_id INTEGER PRIMARY KEY);\n"
    "INSERT INTO burst_near SELECT p.id FROM photos p WHERE " MOXEL_BURST_SHOT("p") " AND EXISTS (" MOXEL_BURST_WINDOW(
        "r", "p") " AND r.id != p.id);\n"
    "CREATE TRIGGER burst_near_insert AFTER INSERT ON photos WHEN " MOXEL_BURST_SHOT(
        "NEW") " BEGIN " MOXEL_BURST_ENTER("NEW") "END;\n"
    "CREATE TRIGGER burst_near_delete AFTER DELETE ON photos WHEN " MOXEL_BURST_SHOT(
        "OLD") " BEGIN " MOXEL_BURST_LEAVE("OLD") "END;\n"
    "CREATE TRIGGER burst_near_update AFTER UPDATE OF id, folder_id, taken_at, missing, hidden, dup, kind ON photos "
    "WHEN (" MOXEL_BURST_SHOT("OLD") " OR " MOXEL_BURST_SHOT("NEW") ") AND (OLD.id IS NOT NEW.id OR OLD.folder_id IS "
    "NOT NEW.folder_id OR OLD.taken_at IS NOT NEW.taken_at OR " MOXEL_BURST_SHOT("OLD") " IS NOT " MOXEL_BURST_SHOT(
        "NEW") ") BEGIN " MOXEL_BURST_LEAVE("OLD") MOXEL_BURST_ENTER("NEW") "END;\n"
    "CREATE INDEX idx_photos_burst_saves ON photos(folder_id, " MOXEL_BURST_DIRECTORY("path") ", " MOXEL_BURST_STEM_DIGITS(
        "path") ") WHERE missing = 0 AND hidden = 0 AND dup = 0 AND kind = 0;\n"
    "CREATE TABLE burst_saves (photo_id INTEGER PRIMARY KEY);\n"
    "INSERT INTO burst_saves SELECT p.id FROM photos p WHERE " MOXEL_BURST_SAVED("p") " AND EXISTS (" MOXEL_BURST_SAVES(
        "u", "p") " AND u.id != p.id);\n"
    "CREATE TRIGGER burst_saves_insert AFTER INSERT ON photos WHEN " MOXEL_BURST_SAVED(
        "NEW") " BEGIN " MOXEL_SAVES_ENTER("NEW") "END;\n"
    "CREATE TRIGGER burst_saves_delete AFTER DELETE ON photos WHEN " MOXEL_BURST_SAVED(
        "OLD") " BEGIN " MOXEL_SAVES_LEAVE("OLD") "END;\n"
    "CREATE TRIGGER burst_saves_update AFTER UPDATE OF id, folder_id, path, missing, hidden, dup, kind ON photos WHEN "
    "(" MOXEL_BURST_SAVED("OLD") " OR " MOXEL_BURST_SAVED("NEW") ") AND (OLD.id IS NOT NEW.id OR OLD.folder_id IS NOT "
    "NEW.folder_id OR OLD.path IS NOT NEW.path OR " MOXEL_BURST_SAVED("OLD") " IS NOT " MOXEL_BURST_SAVED(
        "NEW") ") BEGIN " MOXEL_SAVES_LEAVE("OLD") MOXEL_SAVES_ENTER("NEW") "END;\n"
    "CREATE TABLE shot_sharpness (photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE, mtime "
    "INTEGER NOT NULL, size INTEGER NOT NULL, score REAL);",
    // 53: the duplicate sets' counts every status of the duplicate finder publishes, without
    // reading the library: per hash that more than one present item outside the sync folder shares,
    // its number of items and their largest size, and the totals of those sets with the marked
    // copies, kept by the file's own triggers. A changed item counts its hash's set again from that
    // hash's rows alone. The master copy area is kept as its settings and folder rows change, and
    // every set is counted again when its prefix changes.
    "CREATE TABLE master_area (id INTEGER PRIMARY KEY CHECK (id = 1), folder_id INTEGER, prefix TEXT);\n"
    "INSERT INTO master_area VALUES (1, NULL, NULL);\n" MOXEL_SET_MASTER_AREA
    "CREATE TABLE duplicate_hashes (hash TEXT PRIMARY KEY, n INTEGER NOT NULL, size INTEGER NOT NULL) WITHOUT "
    "ROWID;\n"
    "CREATE TABLE duplicate_sets (id INTEGER PRIMARY KEY CHECK (id = 1), sets INTEGER NOT NULL, extra_files INTEGER "
    "NOT NULL, extra_bytes INTEGER NOT NULL, marked INTEGER NOT NULL);\n"
    "INSERT INTO duplicate_sets SELECT 1, 0, 0, 0, count(*) FROM photos WHERE " MOXEL_MARKED_COPY("photos") ";\n"
    MOXEL_RECOUNT_ALL_SETS
    "CREATE TRIGGER master_area_setting_insert AFTER INSERT ON settings WHEN NEW.key IN ('master_folder', "
    "'master_subfolder') BEGIN " MOXEL_SET_MASTER_AREA "END;\n"
    "CREATE TRIGGER master_area_setting_update AFTER UPDATE ON settings WHEN OLD.key IN ('master_folder', "
    "'master_subfolder') OR NEW.key IN ('master_folder', 'master_subfolder') BEGIN " MOXEL_SET_MASTER_AREA "END;\n"
    "CREATE TRIGGER master_area_setting_delete AFTER DELETE ON settings WHEN OLD.key IN ('master_folder', "
    "'master_subfolder') BEGIN " MOXEL_SET_MASTER_AREA "END;\n"
    "CREATE TRIGGER master_area_folder_insert AFTER INSERT ON folders WHEN NEW.path = " MOXEL_MASTER_SETTING
    " BEGIN " MOXEL_SET_MASTER_AREA "END;\n"
    "CREATE TRIGGER master_area_folder_delete AFTER DELETE ON folders WHEN OLD.path = " MOXEL_MASTER_SETTING
    " BEGIN " MOXEL_SET_MASTER_AREA "END;\n"
    "CREATE TRIGGER master_area_folder_update AFTER UPDATE OF id, path ON folders WHEN OLD.path = " MOXEL_MASTER_SETTING
    " OR NEW.path = " MOXEL_MASTER_SETTING " BEGIN " MOXEL_SET_MASTER_AREA "END;\n"
    "CREATE TRIGGER duplicate_sets_area AFTER UPDATE OF prefix ON master_area WHEN OLD.prefix IS NOT NEW.prefix "
    "BEGIN " MOXEL_RECOUNT_ALL_SETS "END;\n"
    "CREATE TRIGGER duplicate_sets_insert AFTER INSERT ON photos WHEN NEW.hash IS NOT NULL BEGIN " MOXEL_RECOUNT_SET(
        "NEW.hash") "END;\n"
    "CREATE TRIGGER duplicate_sets_delete AFTER DELETE ON photos WHEN OLD.hash IS NOT NULL BEGIN " MOXEL_RECOUNT_SET(
        "OLD.hash") "END;\n"
    "CREATE TRIGGER duplicate_sets_leave AFTER UPDATE OF hash ON photos WHEN OLD.hash IS NOT NULL AND OLD.hash IS NOT "
    "NEW.hash BEGIN " MOXEL_RECOUNT_SET("OLD.hash") "END;\n"
    "CREATE TRIGGER duplicate_sets_update AFTER UPDATE OF hash, missing, path, size ON photos WHEN NEW.hash IS NOT "
    "NULL AND (OLD.hash IS NOT NEW.hash OR OLD.missing IS NOT NEW.missing OR OLD.path IS NOT NEW.path OR OLD.size IS "
    "NOT NEW.size) BEGIN " MOXEL_RECOUNT_SET("NEW.hash") "END;\n"
    "CREATE TRIGGER duplicate_marked_insert AFTER INSERT ON photos WHEN " MOXEL_MARKED_COPY(
        "NEW") " BEGIN UPDATE duplicate_sets SET marked = marked + 1; END;\n"
    "CREATE TRIGGER duplicate_marked_delete AFTER DELETE ON photos WHEN " MOXEL_MARKED_COPY(
        "OLD") " BEGIN UPDATE duplicate_sets SET marked = marked - 1; END;\n"
    "CREATE TRIGGER duplicate_marked_update AFTER UPDATE OF missing, dup ON photos WHEN " MOXEL_MARKED_COPY(
        "OLD") " IS NOT " MOXEL_MARKED_COPY("NEW") " BEGIN UPDATE duplicate_sets SET marked = marked + "
    "iif(" MOXEL_MARKED_COPY("NEW") ", 1, -1); END;",
    // 54: the contents whose duplicate marks may be out of step, so that the duplicate finder
    // re-marks those alone: the file's triggers name each hash whose copies, keeper choice or keeper
    // order change, and every hash shared by present copies when the keeper preference changes.
    // (A trigger's own conflict clause gives way to its statement's, so names already listed are
    // left out by hand.)
    "CREATE TABLE duplicate_remarks (hash TEXT PRIMARY KEY) WITHOUT ROWID;\n"
    "CREATE TRIGGER duplicate_remarks_insert AFTER INSERT ON photos WHEN NEW.hash IS NOT NULL BEGIN " MOXEL_REMARK(
        "NEW.hash") "END;\n"
    "CREATE TRIGGER duplicate_remarks_delete AFTER DELETE ON photos WHEN OLD.hash IS NOT NULL BEGIN " MOXEL_REMARK(
        "OLD.hash") "END;\n"
    "CREATE TRIGGER duplicate_remarks_update AFTER UPDATE OF hash, missing, keep_pick, taken_at, path, folder_id ON "
    "photos WHEN (OLD.hash IS NOT NULL OR NEW.hash IS NOT NULL) AND (OLD.hash IS NOT NEW.hash OR OLD.missing IS NOT "
    "NEW.missing OR OLD.keep_pick IS NOT NEW.keep_pick OR OLD.taken_at IS NOT NEW.taken_at OR OLD.path IS NOT "
    "NEW.path OR OLD.folder_id IS NOT NEW.folder_id) BEGIN " MOXEL_REMARK("OLD.hash") MOXEL_REMARK("NEW.hash") "END;\n"
    "CREATE TRIGGER duplicate_remarks_area AFTER UPDATE OF prefix ON master_area WHEN OLD.prefix IS NOT NEW.prefix "
    "BEGIN " MOXEL_REMARK_SHARED "END;\n"
    "CREATE TRIGGER duplicate_remarks_feeds AFTER UPDATE OF feeds_master ON folders WHEN OLD.feeds_master IS NOT "
    "NEW.feeds_master BEGIN " MOXEL_REMARK_SHARED "END;",
    // 55: the visible library's count per day, kept by the file's triggers, so that a session's
    // first day groups read the days and not the photos. The day is SQLite's date() of the taken
    // time as a day number; undated items, and those whose date() is NULL, are counted under one
    // key past every day, and items dated by a number that is not whole under the next.
    "CREATE TABLE visible_day_counts (day INTEGER PRIMARY KEY, n INTEGER NOT NULL);\n"
    "INSERT INTO visible_day_counts SELECT " MOXEL_DAY_KEY("taken_at") ", count(*) FROM photos WHERE "
    MOXEL_VISIBLE("photos") " GROUP BY 1;\n"
    "CREATE TRIGGER visible_day_counts_insert AFTER INSERT ON photos WHEN " MOXEL_VISIBLE("NEW") " BEGIN "
    MOXEL_DAY_ENTER "END;\n"
    "CREATE TRIGGER visible_day_counts_delete AFTER DELETE ON photos WHEN " MOXEL_VISIBLE("OLD") " BEGIN "
    MOXEL_DAY_LEAVE "END;\n"
    "CREATE TRIGGER visible_day_counts_update AFTER UPDATE OF missing, dup, hidden, taken_at ON photos WHEN "
    MOXEL_VISIBLE("OLD") " IS NOT " MOXEL_VISIBLE("NEW") " OR (" MOXEL_VISIBLE("NEW") " AND OLD.taken_at IS NOT "
    "NEW.taken_at) BEGIN " MOXEL_DAY_LEAVE MOXEL_DAY_ENTER "END;",
    // 56: the embeddings whose tags are missing or of another version, found without reading the
    // others.
    "CREATE INDEX idx_embeddings_tags ON embeddings(model_version, tags_version);",
    // 57: the load progress of every folder, which the first run asks for every second, kept by the
    // file's own triggers at a constant cost per change: per folder its counted items, stills,
    // shown items, identified stills and faces on shown items; per folder, kind and version its
    // shown items with that result; and the hashes more than one present item shares with their
    // number of items, so that the surplus copies are summed over the duplicate sets alone.
    "CREATE TABLE folder_progress (folder_id INTEGER PRIMARY KEY, photos INTEGER NOT NULL, shown INTEGER NOT NULL, "
    "hashed INTEGER NOT NULL, faces INTEGER NOT NULL);\n"
    "INSERT INTO folder_progress SELECT folder_id, sum(kind != 1), sum(dup = 0), sum(kind != 1 AND coalesce(hash IS "
    "NOT NULL OR substr(quick_key, 1, 1) = '!', 0)), 0 FROM photos WHERE " MOXEL_LOADED("photos") " GROUP BY folder_id;\n"
    "UPDATE folder_progress SET faces = (SELECT count(*) FROM faces f JOIN photos p ON p.id = f.photo_id WHERE "
    "p.folder_id = folder_progress.folder_id AND " MOXEL_LOADED_SHOWN("p") ");\n"
    "CREATE TABLE folder_done (folder_id INTEGER NOT NULL, kind TEXT NOT NULL, version TEXT NOT NULL, n INTEGER NOT "
    "NULL, PRIMARY KEY (folder_id, kind, version)) WITHOUT ROWID;\n"
    "INSERT INTO folder_done SELECT p.folder_id, 'search', e.model_version, count(*) FROM embeddings e JOIN photos p "
    "ON p.id = e.photo_id WHERE " MOXEL_LOADED_SHOWN("p") " GROUP BY p.folder_id, e.model_version;\n"
    "INSERT INTO folder_done SELECT p.folder_id, 'faces', s.version, count(*) FROM face_scans s JOIN photos p ON "
    "p.id = s.photo_id WHERE " MOXEL_LOADED_SHOWN("p") " GROUP BY p.folder_id, s.version;\n"
    "CREATE TABLE present_hash_sets (hash TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID;\n"
    "INSERT INTO present_hash_sets SELECT hash, count(*) FROM photos WHERE hash IS NOT NULL AND missing = 0 GROUP BY "
    "hash HAVING count(*) > 1;\n"
    "CREATE TRIGGER folder_progress_insert AFTER INSERT ON photos BEGIN " MOXEL_FOLDER_ITEM("NEW", "+") "END;\n"
    "CREATE TRIGGER folder_progress_delete BEFORE DELETE ON photos BEGIN " MOXEL_FOLDER_ITEM("OLD", "-") "END;\n"
    "CREATE TRIGGER folder_progress_update AFTER UPDATE OF id, folder_id, missing, kind, live, dup, hash, quick_key "
    "ON photos WHEN OLD.id IS NOT NEW.id OR OLD.folder_id IS NOT NEW.folder_id OR OLD.missing IS NOT NEW.missing OR "
    "OLD.kind IS NOT NEW.kind OR OLD.live IS NOT NEW.live OR OLD.dup IS NOT NEW.dup OR OLD.hash IS NOT NEW.hash OR "
    "OLD.quick_key IS NOT NEW.quick_key BEGIN " MOXEL_FOLDER_ITEM("OLD", "-") MOXEL_FOLDER_ITEM("NEW", "+") "END;\n"
    "CREATE TRIGGER folder_progress_face_insert AFTER INSERT ON faces BEGIN UPDATE folder_progress SET faces = faces "
    "+ 1 WHERE folder_id = " MOXEL_SHOWN_FOLDER("NEW.photo_id") "; END;\n"
    "CREATE TRIGGER folder_progress_face_delete AFTER DELETE ON faces BEGIN UPDATE folder_progress SET faces = faces "
    "- 1 WHERE folder_id = " MOXEL_SHOWN_FOLDER("OLD.photo_id") "; END;\n"
    "CREATE TRIGGER folder_progress_face_update AFTER UPDATE OF photo_id ON faces WHEN OLD.photo_id IS NOT "
    "NEW.photo_id BEGIN UPDATE folder_progress SET faces = faces - 1 WHERE folder_id = " MOXEL_SHOWN_FOLDER(
        "OLD.photo_id") ";\n"
    "UPDATE folder_progress SET faces = faces + 1 WHERE folder_id = " MOXEL_SHOWN_FOLDER("NEW.photo_id") "; END;\n"
    "CREATE TRIGGER folder_done_embedding_insert BEFORE INSERT ON embeddings BEGIN " MOXEL_FOLDER_DONE_ROW(
        MOXEL_SHOWN_FOLDER("NEW.photo_id"), "'search'", "NEW.model_version")
    "UPDATE folder_done SET n = n + 1 - (SELECT count(*) FROM embeddings WHERE photo_id = NEW.photo_id AND "
    "model_version = NEW.model_version) WHERE folder_id = " MOXEL_SHOWN_FOLDER(
        "NEW.photo_id") " AND kind = 'search' AND version = NEW.model_version; END;\n"
    "CREATE TRIGGER folder_done_embedding_delete AFTER DELETE ON embeddings BEGIN UPDATE folder_done SET n = n - 1 "
    "WHERE folder_id = " MOXEL_SHOWN_FOLDER("OLD.photo_id") " AND kind = 'search' AND version = OLD.model_version; "
    "END;\n"
    "CREATE TRIGGER folder_done_embedding_update AFTER UPDATE OF photo_id, model_version ON embeddings BEGIN UPDATE "
    "folder_done SET n = n - 1 WHERE folder_id = " MOXEL_SHOWN_FOLDER(
        "OLD.photo_id") " AND kind = 'search' AND version = OLD.model_version;\n" MOXEL_FOLDER_DONE_ROW(
        MOXEL_SHOWN_FOLDER("NEW.photo_id"), "'search'", "NEW.model_version")
    "UPDATE folder_done SET n = n + 1 WHERE folder_id = " MOXEL_SHOWN_FOLDER(
        "NEW.photo_id") " AND kind = 'search' AND version = NEW.model_version; END;\n"
    "CREATE TRIGGER folder_done_scan_insert BEFORE INSERT ON face_scans BEGIN " MOXEL_FOLDER_DONE_ROW(
        MOXEL_SHOWN_FOLDER("NEW.photo_id"), "'faces'", "NEW.version")
    "UPDATE folder_done SET n = n - 1 WHERE folder_id = " MOXEL_SHOWN_FOLDER(
        "NEW.photo_id") " AND kind = 'faces' AND version = (SELECT version FROM face_scans WHERE photo_id = "
    "NEW.photo_id);\n"
    "UPDATE folder_done SET n = n + 1 WHERE folder_id = " MOXEL_SHOWN_FOLDER(
        "NEW.photo_id") " AND kind = 'faces' AND version = NEW.version; END;\n"
    "CREATE TRIGGER folder_done_scan_delete AFTER DELETE ON face_scans BEGIN UPDATE folder_done SET n = n - 1 WHERE "
    "folder_id = " MOXEL_SHOWN_FOLDER("OLD.photo_id") " AND kind = 'faces' AND version = OLD.version; END;\n"
    "CREATE TRIGGER folder_done_scan_update AFTER UPDATE OF photo_id, version ON face_scans BEGIN UPDATE folder_done "
    "SET n = n - 1 WHERE folder_id = " MOXEL_SHOWN_FOLDER(
        "OLD.photo_id") " AND kind = 'faces' AND version = OLD.version;\n" MOXEL_FOLDER_DONE_ROW(
        MOXEL_SHOWN_FOLDER("NEW.photo_id"), "'faces'", "NEW.version")
    "UPDATE folder_done SET n = n + 1 WHERE folder_id = " MOXEL_SHOWN_FOLDER(
        "NEW.photo_id") " AND kind = 'faces' AND version = NEW.version; END;\n"
    "CREATE TRIGGER present_hash_sets_insert AFTER INSERT ON photos WHEN NEW.hash IS NOT NULL BEGIN "
    MOXEL_RECOUNT_HASH_SET("NEW.hash") "END;\n"
    "CREATE TRIGGER present_hash_sets_delete AFTER DELETE ON photos WHEN OLD.hash IS NOT NULL BEGIN "
    MOXEL_RECOUNT_HASH_SET("OLD.hash") "END;\n"
    "CREATE TRIGGER present_hash_sets_leave AFTER UPDATE OF hash ON photos WHEN OLD.hash IS NOT NULL AND OLD.hash IS "
    "NOT NEW.hash BEGIN " MOXEL_RECOUNT_HASH_SET("OLD.hash") "END;\n"
    "CREATE TRIGGER present_hash_sets_update AFTER UPDATE OF hash, missing ON photos WHEN NEW.hash IS NOT NULL AND "
    "(OLD.hash IS NOT NEW.hash OR OLD.missing IS NOT NEW.missing) BEGIN " MOXEL_RECOUNT_HASH_SET("NEW.hash") "END;\n"
    // The trips are found from every visible dated item in time order: an index that holds what
    // they read, so that the rows are read in order without a look into the table for each.
    "CREATE INDEX idx_photos_trips ON photos(taken_at, id, gps_lat, gps_lon, kind, camera) WHERE missing = 0 AND "
    "dup = 0 AND hidden = 0;\n"
    // The date summary reads only the items without a camera date or with one in a span the rules
    // may find wrong, and counts the others by this index alone.
    "CREATE INDEX idx_photos_dates ON photos(exif_at, mtime) WHERE missing = 0 AND dup = 0;\n"
    // The hidden count walks the hidden items alone.
    "CREATE INDEX idx_photos_hidden ON photos(missing) WHERE hidden = 1;",
    // 58: the map reads every located item of the view in id order. This index holds what it
    // reads and what the view's filter tests, so that a point costs an index entry, not a photo row.
    "CREATE INDEX idx_photos_map_points ON photos(hidden, id, gps_lat, gps_lon, folder_id, kind, taken_at) WHERE "
    "missing = 0 AND dup = 0 AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL;",
    // 59: the contents whose share marks may be out of step with the copies in the master copy
    // area, so that the recompute looks at those alone: the file's triggers name each hash whose
    // rows come, go, or change their hash, presence, place or share mark, the hashes of a folder
    // that starts to feed the master folder, and every hash in the area when the area changes.
    // The contents in the area now are named here once, for the marks of a recompute not run yet.
    "CREATE TABLE share_remarks (hash TEXT PRIMARY KEY) WITHOUT ROWID;\n" MOXEL_SHARE_REMARK_AREA
    "CREATE TRIGGER share_remarks_insert AFTER INSERT ON photos WHEN NEW.hash IS NOT NULL AND " MOXEL_AREA_SET
    " BEGIN " MOXEL_SHARE_REMARK("NEW.hash") "END;\n"
    "CREATE TRIGGER share_remarks_delete AFTER DELETE ON photos WHEN OLD.hash IS NOT NULL AND " MOXEL_AREA_SET
    " BEGIN " MOXEL_SHARE_REMARK("OLD.hash") "END;\n"
    "CREATE TRIGGER share_remarks_update AFTER UPDATE OF hash, missing, path, folder_id, share ON photos WHEN "
    "(OLD.hash IS NOT NULL OR NEW.hash IS NOT NULL) AND (OLD.hash IS NOT NEW.hash OR OLD.missing IS NOT NEW.missing "
    "OR OLD.path IS NOT NEW.path OR OLD.folder_id IS NOT NEW.folder_id OR OLD.share IS NOT NEW.share) AND "
    MOXEL_AREA_SET " BEGIN " MOXEL_SHARE_REMARK("OLD.hash") MOXEL_SHARE_REMARK("NEW.hash") "END;\n"
    // A folder that stops feeding changes no mark: only feeding folders' photos are marked found.
    "CREATE TRIGGER share_remarks_feeds AFTER UPDATE OF feeds_master ON folders WHEN NEW.feeds_master = 1 AND "
    "OLD.feeds_master IS NOT NEW.feeds_master AND " MOXEL_AREA_SET " BEGIN INSERT INTO share_remarks SELECT "
    "DISTINCT hash FROM photos WHERE folder_id = NEW.id AND hash IS NOT NULL AND hash NOT IN (SELECT hash FROM "
    "share_remarks); END;\n"
    "CREATE TRIGGER share_remarks_area AFTER UPDATE OF folder_id, prefix ON master_area WHEN NEW.prefix IS NOT NULL "
    "AND (OLD.prefix IS NOT NEW.prefix OR OLD.folder_id IS NOT NEW.folder_id) BEGIN " MOXEL_SHARE_REMARK_AREA "END;",
    // 60: the quick keys that present items of one kind share, with how many of those items wait
    // for their full hash (present, hidden below 2, no hash), kept while any wait, so that the
    // hasher's work list and its progress read the waiting items and not every keyed one.
    "CREATE TABLE colliding_keys (kind INTEGER NOT NULL, quick_key TEXT NOT NULL, waiting INTEGER NOT NULL, PRIMARY "
    "KEY (kind, quick_key)) WITHOUT ROWID;\n"
    "INSERT INTO colliding_keys SELECT kind, quick_key, sum(hidden < 2 AND hash IS NULL) FROM photos WHERE quick_key "
    "IS NOT NULL AND missing = 0 AND substr(quick_key, 1, 1) != '!' GROUP BY kind, quick_key HAVING count(*) > 1 AND "
    "sum(hidden < 2 AND hash IS NULL) > 0;\n"
    "CREATE TRIGGER colliding_keys_insert AFTER INSERT ON photos WHEN NEW.quick_key IS NOT NULL BEGIN "
    MOXEL_RECOUNT_COLLISION("NEW.kind", "NEW.quick_key") "END;\n"
    "CREATE TRIGGER colliding_keys_delete AFTER DELETE ON photos WHEN OLD.quick_key IS NOT NULL BEGIN "
    MOXEL_RECOUNT_COLLISION("OLD.kind", "OLD.quick_key") "END;\n"
    "CREATE TRIGGER colliding_keys_update AFTER UPDATE OF quick_key, kind, missing, hidden, hash ON photos WHEN "
    "(OLD.quick_key IS NOT NULL OR NEW.quick_key IS NOT NULL) AND (OLD.quick_key IS NOT NEW.quick_key OR OLD.kind IS "
    "NOT NEW.kind OR OLD.missing IS NOT NEW.missing OR OLD.hidden IS NOT NEW.hidden OR OLD.hash IS NOT NEW.hash) "
    "BEGIN " MOXEL_RECOUNT_COLLISION("OLD.kind", "OLD.quick_key") MOXEL_RECOUNT_COLLISION("NEW.kind", "NEW.quick_key")
    "END;\n"
    // The progress counted the waiting videos from this index, which nothing reads now.
    "DROP INDEX idx_photos_keyed_videos;",
    // 61: the rows trips are found from, kept in the file by day (index/trips/kept_trip_rows.hpp),
    // with the last row of the log of changed days that they hold; filled once the steps are done.
    "CREATE TABLE trip_day_rows (day INTEGER PRIMARY KEY, rows BLOB NOT NULL);\n"
    "CREATE TABLE trip_rows_state (id INTEGER PRIMARY KEY CHECK (id = 1), seq INTEGER NOT NULL);",
    // 62: the photos whose stored vectors may have come, gone or changed, in order, so that text
    // search brings the vectors it keeps up to date by reading those alone. The triggers keep the
    // last ten thousand; a reader further behind reads every vector again.
    "CREATE TABLE embedding_changes (seq INTEGER PRIMARY KEY, photo_id INTEGER NOT NULL);\n"
    "CREATE TRIGGER embedding_changes_insert AFTER INSERT ON embeddings BEGIN " MOXEL_EMBEDDING_CHANGE("NEW.photo_id")
    "END;\n"
    "CREATE TRIGGER embedding_changes_delete AFTER DELETE ON embeddings BEGIN " MOXEL_EMBEDDING_CHANGE("OLD.photo_id")
    "END;\n"
    "CREATE TRIGGER embedding_changes_update AFTER UPDATE OF photo_id, model_version, vector ON embeddings BEGIN "
    MOXEL_EMBEDDING_CHANGE("OLD.photo_id")
    "INSERT INTO embedding_changes(photo_id) SELECT NEW.photo_id WHERE NEW.photo_id IS NOT OLD.photo_id; END;\n"
    "CREATE TRIGGER embedding_changes_photo_update AFTER UPDATE OF id, missing ON photos WHEN OLD.id IS NOT NEW.id OR "
    "OLD.missing IS NOT NEW.missing BEGIN " MOXEL_EMBEDDING_CHANGE("OLD.id")
    "INSERT INTO embedding_changes(photo_id) SELECT NEW.id WHERE NEW.id IS NOT OLD.id; END;\n"
    "CREATE TRIGGER embedding_changes_photo_delete AFTER DELETE ON photos BEGIN " MOXEL_EMBEDDING_CHANGE("OLD.id")
    "END;",
    // 63: what a person's summary is worked out from, kept so that faces joining it after all of
    // its faces are added to it alone: the sum of its embeddings in face order, their number and
    // the last face, and its faces by their place in that order, which the mixed score samples.
    // A face that leaves, changes, or joins before the last is let go of the sum: the next
    // summary reads all of the person's faces again.
    "CREATE TABLE person_sums (person_id INTEGER PRIMARY KEY, n INTEGER NOT NULL, last_face INTEGER NOT NULL, sum "
    "BLOB NOT NULL);\n"
    "CREATE TABLE person_face_ranks (person_id INTEGER NOT NULL, rank INTEGER NOT NULL, face_id INTEGER NOT NULL, "
    "PRIMARY KEY (person_id, rank)) WITHOUT ROWID;\n"
    "CREATE TRIGGER person_sums_face_insert AFTER INSERT ON faces WHEN NEW.person_id IS NOT NULL BEGIN DELETE FROM "
    "person_sums WHERE person_id = NEW.person_id AND last_face >= NEW.id; END;\n"
    "CREATE TRIGGER person_sums_face_delete AFTER DELETE ON faces WHEN OLD.person_id IS NOT NULL BEGIN DELETE FROM "
    "person_sums WHERE person_id = OLD.person_id; END;\n"
    "CREATE TRIGGER person_sums_face_update AFTER UPDATE OF id, person_id, embedding ON faces WHEN OLD.id IS NOT "
    "NEW.id OR OLD.person_id IS NOT NEW.person_id OR OLD.embedding IS NOT NEW.embedding BEGIN DELETE FROM "
    "person_sums WHERE person_id = OLD.person_id;\n"
    "DELETE FROM person_sums WHERE person_id = NEW.person_id AND (last_face >= NEW.id OR OLD.person_id IS "
    "NEW.person_id); END;\n"
    "CREATE TRIGGER person_sums_person_delete AFTER DELETE ON people BEGIN DELETE FROM person_sums WHERE person_id = "
    "OLD.id;\n"
    "DELETE FROM person_face_ranks WHERE person_id = OLD.id; END;",
    // 64: a marked copy that leaves its content, its hash gone or its file, is shown again as it
    // leaves, whoever writes the change: the re-marking reads the present copies alone and never
    // sees it. The marks earlier runs left so are set right once, and the contents whose present
    // copies are not all marked but one (a run ended between taking a content off the list and
    // marking it) are named for re-marking, from the kept sets and the marked copies alone.
    "CREATE TRIGGER duplicate_marks_leave AFTER UPDATE OF hash, missing ON photos WHEN NEW.dup != 0 AND (NEW.hash "
    "IS NULL OR NEW.missing != 0) BEGIN UPDATE photos SET dup = 0 WHERE id = NEW.id; END;\n"
    "UPDATE photos INDEXED BY idx_photos_marked_copies SET dup = 0 WHERE dup = 1 AND (hash IS NULL OR missing != 0);\n"
    "INSERT INTO duplicate_remarks SELECT s.hash FROM present_hash_sets s WHERE s.hash != " MOXEL_EMPTY_SHA
    " AND NOT EXISTS (SELECT 1 FROM duplicate_remarks r WHERE r.hash = s.hash) AND (SELECT count(*) FROM photos "
    "INDEXED BY idx_photos_marked_copies WHERE hash = s.hash AND dup = 1) != s.n - 1;\n"
    "INSERT INTO duplicate_remarks SELECT DISTINCT hash FROM photos INDEXED BY idx_photos_marked_copies WHERE dup = 1 "
    "AND hash IS NOT NULL AND hash NOT IN (SELECT hash FROM present_hash_sets) AND hash NOT IN (SELECT hash FROM "
    "duplicate_remarks);",
    // 65: the marked copies that hold picks or tags of their own, named as they come to hold them
    // (a pick or tag put on a marked copy, a copy holding one that becomes marked), so that each open carries
    // over these alone instead of walking every marked copy of the library.
    "CREATE TABLE carry_over_due (photo_id INTEGER PRIMARY KEY);\n"
    "INSERT INTO carry_over_due SELECT id FROM photos INDEXED BY idx_photos_marked_copies WHERE dup = 1 AND hash IS "
    "NOT NULL AND (" MOXEL_HOLDS_PICK_OR_TAG("photos.id") ");\n"
    "CREATE TRIGGER carry_over_due_pick AFTER INSERT ON picks WHEN " MOXEL_MARKED_COPY_ID("NEW.photo_id")
    " BEGIN " MOXEL_CARRY_OVER_DUE("NEW.photo_id") " END;\n"
    "CREATE TRIGGER carry_over_due_pick_moved AFTER UPDATE OF photo_id ON picks WHEN " MOXEL_MARKED_COPY_ID(
        "NEW.photo_id") " BEGIN " MOXEL_CARRY_OVER_DUE("NEW.photo_id") " END;\n"
    "CREATE TRIGGER carry_over_due_tag AFTER INSERT ON user_tags WHEN " MOXEL_MARKED_COPY_ID("NEW.photo_id")
    " BEGIN " MOXEL_CARRY_OVER_DUE("NEW.photo_id") " END;\n"
    "CREATE TRIGGER carry_over_due_tag_moved AFTER UPDATE OF photo_id ON user_tags WHEN " MOXEL_MARKED_COPY_ID(
        "NEW.photo_id") " BEGIN " MOXEL_CARRY_OVER_DUE("NEW.photo_id") " END;\n"
    "CREATE TRIGGER carry_over_due_marked AFTER UPDATE OF dup ON photos WHEN NEW.dup = 1 AND OLD.dup IS NOT 1 AND "
    "(" MOXEL_HOLDS_PICK_OR_TAG("NEW.id") ") BEGIN " MOXEL_CARRY_OVER_DUE("NEW.id") " END;\n"
    "CREATE TRIGGER carry_over_due_gone AFTER DELETE ON photos BEGIN DELETE FROM carry_over_due WHERE photo_id = "
    "OLD.id; END;",
    // 66: the items counted by folder, share mark, duplicate mark and missing, kept as they change,
    // so that the sync counts add up a few rows instead of reading every item of the feeding folders.
    "CREATE TABLE share_tally (folder_id INTEGER NOT NULL, share INTEGER NOT NULL, dup INTEGER NOT NULL, missing "
    "INTEGER NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (" MOXEL_SHARE_TALLY_KEY ")) WITHOUT ROWID;\n"
    "INSERT INTO share_tally SELECT " MOXEL_SHARE_TALLY_VALUES("photos") ", COUNT(*) FROM photos GROUP BY 1, 2, 3, 4;\n"
    MOXEL_PHOTO_TALLY_TRIGGERS("share_tally", MOXEL_SHARE_TALLY_KEY, MOXEL_SHARE_TALLY_VALUES,
                               "folder_id, share, dup, missing"),
    // 67: how far the live-photo pairing has looked, kept in the file, and the rows at or below that
    // mark that came or whose pairing facts changed since, so that a new session looks at these and
    // the rows added since instead of at every clip and still of the library. A paired clip takes
    // part in no other pair, so its changes (its pairing first of all) are not noted.
    "CREATE TABLE live_pairing_mark (id INTEGER PRIMARY KEY CHECK (id = 1), last_id INTEGER NOT NULL);\n"
    // A row's turn moves on as it changes again, so that a pass takes off only the changes it saw.
    "CREATE TABLE live_pairing_due (photo_id INTEGER PRIMARY KEY, turn INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TRIGGER live_pairing_came AFTER INSERT ON photos WHEN NEW.id <= (SELECT last_id FROM live_pairing_mark) "
    "BEGIN " MOXEL_LIVE_PAIRING_DUE("NEW.id") " END;\n"
    "CREATE TRIGGER live_pairing_changed AFTER UPDATE OF path, taken_at, camera, missing, kind, live, duration_ms ON "
    "photos WHEN NEW.id <= (SELECT last_id FROM live_pairing_mark) AND NEW.live = 0 AND (OLD.path, OLD.taken_at, "
    "OLD.camera, OLD.missing, OLD.kind, OLD.live, OLD.duration_ms) IS NOT (NEW.path, NEW.taken_at, NEW.camera, "
    "NEW.missing, NEW.kind, NEW.live, NEW.duration_ms) BEGIN " MOXEL_LIVE_PAIRING_DUE("NEW.id") " END;\n"
    "CREATE TRIGGER live_pairing_gone AFTER DELETE ON photos BEGIN DELETE FROM live_pairing_due WHERE photo_id = "
    "OLD.id; END;",
};

#undef MOXEL_EMBEDDING_CHANGE
#undef MOXEL_HOLDS_PICK_OR_TAG
#undef MOXEL_MARKED_COPY_ID
#undef MOXEL_CARRY_OVER_DUE
#undef MOXEL_LIVE_PAIRING_DUE
#undef MOXEL_DROP_LIST_INDEXES
#undef MOXEL_ANALYSED
#undef MOXEL_ANALYSED_ID
#undef MOXEL_MOVE_RESULTS
#undef MOXEL_PROGRESS_ROW
#undef MOXEL_TAG_SET_OF
#undef MOXEL_SET_TAG_SET
#undef MOXEL_COUNT_IN
#undef MOXEL_COUNT_OUT
#undef MOXEL_PHOTO_TALLY_TRIGGERS
#undef MOXEL_TALLY_KEY
#undef MOXEL_TALLY_VALUES
#undef MOXEL_SHARE_TALLY_KEY
#undef MOXEL_SHARE_TALLY_VALUES
#undef MOXEL_SETS_KEY
#undef MOXEL_SETS_VALUES
#undef MOXEL_LOCATED_SETS_KEY
#undef MOXEL_LOCATED_SETS_VALUES
#undef MOXEL_BURST_WINDOW
#undef MOXEL_BURST_ENTER
#undef MOXEL_BURST_LEAVE
#undef MOXEL_BURST_SAVES
#undef MOXEL_BURST_SAVED
#undef MOXEL_SAVES_OTHERS
#undef MOXEL_SAVES_ENTER
#undef MOXEL_SAVES_LEAVE
#undef MOXEL_EMPTY_SHA
#undef MOXEL_SET_MASTER_AREA
#undef MOXEL_MASTER_SETTING
#undef MOXEL_AREA_PREFIX
#undef MOXEL_SET_MEMBER
#undef MOXEL_KEPT_SET
#undef MOXEL_RECOUNT_SET
#undef MOXEL_RECOUNT_ALL_SETS
#undef MOXEL_MARKED_COPY
#undef MOXEL_NAME_CONTENT
#undef MOXEL_REMARK
#undef MOXEL_REMARK_SHARED
#undef MOXEL_AREA_SET
#undef MOXEL_SHARE_REMARK
#undef MOXEL_SHARE_REMARK_AREA
#undef MOXEL_RECOUNT_COLLISION
#undef MOXEL_VISIBLE
#undef MOXEL_DAY_KEY
#undef MOXEL_DAY_LEAVE
#undef MOXEL_DAY_ENTER
#undef MOXEL_LOADED
#undef MOXEL_LOADED_SHOWN
#undef MOXEL_SHOWN_FOLDER
#undef MOXEL_FOLDER_ROW
#undef MOXEL_FOLDER_DONE_ROW
#undef MOXEL_FOLDER_ITEM
#undef MOXEL_RECOUNT_HASH_SET

constexpr std::string_view kTempTables =
    "CREATE TEMP TABLE IF NOT EXISTS search_hits (photo_id INTEGER PRIMARY KEY);\n"
    "CREATE TEMP TABLE IF NOT EXISTS text_hits (photo_id INTEGER PRIMARY KEY);\n"
    "CREATE TEMP TABLE IF NOT EXISTS tag_hits (photo_id INTEGER PRIMARY KEY);\n"
    "CREATE TEMP TABLE IF NOT EXISTS person_hits (photo_id INTEGER PRIMARY KEY);\n"
    "CREATE TEMP TABLE IF NOT EXISTS share_hits (photo_id INTEGER PRIMARY KEY);\n"
    "CREATE TEMP TABLE IF NOT EXISTS utag_hits (photo_id INTEGER PRIMARY KEY);\n"
    "CREATE TEMP TABLE IF NOT EXISTS camera_norm (raw TEXT PRIMARY KEY, name TEXT NOT NULL, vendor TEXT NOT NULL);\n"
    "CREATE TEMP TABLE IF NOT EXISTS filter_state (name TEXT PRIMARY KEY, value TEXT);";

// The step that makes the file keep the rows of trips, filled after the steps.
constexpr int kKeptTripRowsStep = 61;

// What the first page says while the file is brought up to this version.
std::string library_update_note(int step, int last) {
  return "Moxel is updating your library for this version (step " + std::to_string(step) + " of " +
         std::to_string(last) + "). A large library can take a few minutes.";
}

core::Status apply_step(Connection& main, int step) {
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(main));
  MOXEL_RETURN_IF_ERROR(main.execute_batch(kSteps[static_cast<std::size_t>(step - 1)]));
  MOXEL_RETURN_IF_ERROR(main.execute_batch("PRAGMA user_version = " + std::to_string(step)));
  return tx.commit();
}

}  // namespace

std::span<const std::string_view> library_schema_steps() { return kSteps; }

core::Result<LibraryDb> migrate_library_db(Connection main) {
  MOXEL_RETURN_IF_ERROR(main.set_busy_timeout(kBusyTimeoutMs));
  MOXEL_RETURN_IF_ERROR(main.set_extended_result_codes(true));

  // The version is read before any pragma that writes, so that a newer file is left as it was.
  MOXEL_ASSIGN_OR_RETURN(auto version, query_i64(main, "PRAGMA user_version"));
  if (version > kLibrarySchemaVersion)
    return core::db_error("library was created by a newer Moxel (schema " + std::to_string(version) +
                          ", this build knows " + std::to_string(kLibrarySchemaVersion) + ")");

  MOXEL_RETURN_IF_ERROR(main.execute_batch("PRAGMA journal_mode = WAL"));
  MOXEL_RETURN_IF_ERROR(main.execute_batch("PRAGMA foreign_keys = ON"));

  // An upgrade of a large library may take a while: the log says so, and how far it has come.
  const int first = static_cast<int>(std::max<std::int64_t>(version, 0)) + 1;
  const bool upgrade = version > 0 && first <= kLibrarySchemaVersion;
  const auto began = std::chrono::steady_clock::now();
  if (upgrade)
    core::log_line("[library] updating the library from schema " + std::to_string(version) + " to " +
                   std::to_string(kLibrarySchemaVersion));
  for (int step = first; step <= kLibrarySchemaVersion; ++step) {
    if (upgrade) core::set_start_note(library_update_note(step, kLibrarySchemaVersion));
    const auto step_began = std::chrono::steady_clock::now();
    const auto applied = apply_step(main, step);
    if (!applied.ok()) core::set_start_note(std::nullopt);
    MOXEL_RETURN_IF_ERROR(applied);
    if (upgrade && step == first) core::hold_library_update();
    const auto took = std::chrono::steady_clock::now() - step_began;
    if (upgrade && took > std::chrono::seconds(1))
      core::log_line("[library] schema step " + std::to_string(step) + " of " + std::to_string(kLibrarySchemaVersion) +
                     " done in " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                     " ms");
  }
  if (first <= kKeptTripRowsStep) {
    const auto fill_began = std::chrono::steady_clock::now();
    // Without them the first reading of the trips reads every row, as before.
    if (auto kept = keep_trip_rows_in_file(main); !kept.ok())
      core::log_line("[library] the rows of trips are left to the first reading: " + kept.error().detail());
    const auto took = std::chrono::steady_clock::now() - fill_began;
    if (upgrade && took > std::chrono::seconds(1))
      core::log_line("[library] the rows of trips kept in the file in " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
  }
  core::set_start_note(std::nullopt);
  if (upgrade)
    core::log_line(
        "[library] the library is up to date (schema " + std::to_string(kLibrarySchemaVersion) + ") after " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()) +
        " ms");

  MOXEL_RETURN_IF_ERROR(main.execute("INSERT OR IGNORE INTO face_meta(id, rev) VALUES (1, 0)"));
  MOXEL_RETURN_IF_ERROR(main.execute_batch(kTempTables));

  MOXEL_ASSIGN_OR_RETURN(auto undo_history, install_undo_journal(main));

  LibraryDb db(std::move(main), std::move(undo_history));
  {
    ConnectionGuard guard(db);
    MOXEL_RETURN_IF_ERROR(db.visible_days().install(guard.connection()));
    MOXEL_RETURN_IF_ERROR(db.kept_trip_rows().install(guard.connection()));
  }

  MOXEL_RETURN_IF_ERROR(upkeep_taken_at(db));
  MOXEL_RETURN_IF_ERROR(carry_over_to_keepers(db));
  return db;
}

}  // namespace moxel::index
