/*
 * Wraps the SQLite C interface in owning types, so that handles are released by destructors and
 * failures come back as results. A connection holds the database handle and a short list of idle
 * prepared statements; a cached statement leaves that list while in use and goes back when
 * destroyed. The query helpers run on that path: take or prepare a statement, bind its values,
 * step it, then read typed columns. SQLite's error codes are sorted here into lasting, passing and
 * disk-full errors, and a full disk is also reported to the data folder's shared disk state, which
 * a successful write commit clears. A transaction rolls back in its destructor unless its commit
 * succeeded.
 */
#include "index/sqlite.hpp"
#include "index/statement_costs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/disk_full.hpp"
#include "core/log.hpp"

namespace moxel::index {

namespace {

using core::CoreError;
using core::Result;
using core::Status;

// Failures that pass: a full disk or file (max_page_count included), a database another
// connection holds, an I/O error. A write they stopped may work when tried again.
core::PassingCause passing_cause(int code, bool system_disk_full) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xff gives 10, SQLITE_IOERR. Without the mask an extended code would fall to the default and
  // count as lasting.
  switch (code & 0xff) {
    case SQLITE_FULL: return core::PassingCause::DiskFull;
    case SQLITE_IOERR: return system_disk_full ? core::PassingCause::DiskFull : core::PassingCause::Other;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return core::PassingCause::Other;
    default: return core::PassingCause::None;
  }
}

// `system_disk_full`: the system refused the write the error came of for room.
CoreError error_of_code(int code, std::string_view message, bool system_disk_full = false) {
  // Two of the three causes return from the switch; a full disk alone goes on to the note below.
  // ENOSPC is passed as a fixed value because SQLITE_FULL may arrive with no system error behind
  // it.
  CoreError error = core::db_error(message);
  switch (passing_cause(code, system_disk_full)) {
    case core::PassingCause::None: return error;
    case core::PassingCause::Other: return std::move(error).as_passing();
    case core::PassingCause::DiskFull: break;
  }
  // The databases live in the data folder: a full disk there pauses its background writers.
  core::data_folder_disk().note_failure(ENOSPC);
  return std::move(error).as_disk_full();
}

CoreError engine_error(sqlite3* db) {
  // `sqlite3_open_v2` leaves a null handle when it cannot allocate the connection, and then there
  // is no message to ask for.
  if (!db) return core::db_error("out of memory");
  const int code = sqlite3_extended_errcode(db);
  // SQLite owns the message text and may overwrite it on the next call on this connection, so it
  // is taken before anything else runs.
  std::string message = core::library_message(sqlite3_errmsg(db));
  // A write the system refused for room can come back as an I/O error ("disk I/O error"); the
  // system's error it carries makes it the full disk it is, for the pause and the user's sentence.
  const int system_error = sqlite3_system_errno(db);
  const bool system_disk_full = (code & 0xff) == SQLITE_IOERR && core::is_disk_full_error(system_error);
  if (system_disk_full) message += ": " + core::os_error_text(system_error);
  return error_of_code(code, message, system_disk_full);
}

// Turns the code a call returned into an error, with the connection's fuller message when that
// message is about the same failure. Primary codes are compared, so a returned 10 still matches a
// recorded 778. Some refusals, such as SQLITE_MISUSE, may leave the connection's error as it was;
// the text would then describe an older failure.
CoreError code_error(sqlite3* db, int code) {
  // The connection's message belongs to the last call on it; fall back to the code's own text.
  if (db && (sqlite3_extended_errcode(db) & 0xff) == (code & 0xff)) return engine_error(db);
  return error_of_code(code, core::library_message(sqlite3_errstr(code)));
}

// These names go into the message of `column_type_error`. The return after the switch serves a
// value outside the enumeration.
std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

// Only blanks and comments may follow the one statement of `prepare`.
bool only_trivia(const char* text, const char* end) {
  // SQLite's tail starts after the first statement's semicolon. For "SELECT 1; ; -- end" it is " ;
  // -- end": blanks and the spare semicolon are skipped, the comment runs to the end, and the
  // answer is true. For "SELECT 1; SELECT 2" the S stops the loop with false.
  while (text < end) {
    if (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == ';') {
      ++text;
    } else if (end - text >= 2 && text[0] == '-' && text[1] == '-') {
      while (text < end && *text != '\n') ++text;
    } else if (end - text >= 2 && text[0] == '/' && text[1] == '*') {
      const char* close = nullptr;
      for (const char* p = text + 2; p + 1 < end; ++p)
        if (p[0] == '*' && p[1] == '/') {
          close = p;
          break;
        }
      // SQLite reads an unclosed block comment as running to the end of the text, so nothing else
      // can follow.
      if (!close) return true;
      text = close + 2;
    } else {
      return false;
    }
  }
  return true;
}

SqlValue value_from_sqlite(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: return SqlValue(static_cast<long long>(sqlite3_value_int64(value)));
    case SQLITE_FLOAT: return SqlValue(sqlite3_value_double(value));
    case SQLITE_TEXT: {
      // The text is asked for before its byte count, because this call may convert the value to
      // UTF-8 and change the length. The count, not a terminator, sets the string's size, so
      // embedded nul characters survive.
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      return SqlValue(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value))));
    }
    case SQLITE_BLOB: {
      // A blob of zero length comes back as a null pointer with size 0, which makes an empty
      // vector.
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      return SqlValue(Blob{std::vector<std::uint8_t>(bytes, bytes + size)});
    }
    default: return SqlValue();
  }
}

// SQLITE_TRANSIENT has SQLite copy text and blobs before the call returns. The value belongs to
// `call_scalar` and is destroyed soon after, so a borrowed pointer would dangle.
void result_to_sqlite(sqlite3_context* context, const SqlValue& value) {
  struct Visitor {
    sqlite3_context* context;
    void operator()(std::monostate) const { sqlite3_result_null(context); }
    void operator()(std::int64_t v) const { sqlite3_result_int64(context, v); }
    void operator()(double v) const { sqlite3_result_double(context, v); }
    void operator()(const std::string& v) const {
      sqlite3_result_text64(context, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    void operator()(const Blob& v) const {
      sqlite3_result_blob64(context, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
    }
  };
  std::visit(Visitor{context}, value.storage());
}

// SQLite calls this for each use of a registered function; the user data is the holder made in
// `create_scalar_function`. A failed result becomes an SQL error that stops the statement.
// Exceptions are caught here because they must not unwind through SQLite's C frames.
void call_scalar(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* function = static_cast<ScalarFunction*>(sqlite3_user_data(context));
  std::vector<SqlValue> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(value_from_sqlite(argv[i]));
  try {
    auto result = (*function)(args);
    if (result.ok()) {
      result_to_sqlite(context, *result);
    } else {
      const std::string& detail = result.error().detail();
      sqlite3_result_error(context, detail.data(), static_cast<int>(detail.size()));
    }
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  } catch (...) {
    const std::string caught = "scalar function failed: " + core::current_exception_text();
    sqlite3_result_error(context, caught.data(), static_cast<int>(caught.size()));
  }
}

// SQLite runs this when the function is replaced or the connection closes, which ends its
// ownership of the holder.
void destroy_scalar(void* data) { delete static_cast<ScalarFunction*>(data); }

#ifdef MOXEL_TEST_SEAMS
// Atomic, so that one thread can set the observer while another prepares a statement. A null
// observer means nobody is told.
std::atomic<PreparedStatementObserver>& prepared_statement_observer() {
  static std::atomic<PreparedStatementObserver> observer{nullptr};
  return observer;
}
#endif

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// The statement held so far is finalized before the new one is taken. The self check matters:
// without it, assigning a statement to itself would finalize it and then keep the dead pointer.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// SQLite answers with the highest parameter index, not the number of places used: "?1 + ?1" gives
// 1, and a lone "?5" gives 5.
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// Indexes start at 1. Text and blobs are copied by SQLite, so the value may go away before the
// statement runs. SQLite refuses to bind while a statement is partway through its rows; reset it
// first.
Status Statement::bind(int index, const SqlValue& value) {
  struct Visitor {
    sqlite3_stmt* stmt;
    int index;
    int operator()(std::monostate) const { return sqlite3_bind_null(stmt, index); }
    int operator()(std::int64_t v) const { return sqlite3_bind_int64(stmt, index, v); }
    int operator()(double v) const { return sqlite3_bind_double(stmt, index, v); }
    int operator()(const std::string& v) const {
      return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    int operator()(const Blob& v) const {
      // An empty vector has no data pointer, and a null pointer would bind NULL, not x''.
      if (v.bytes.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
      return sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
    }
  };
  const int code = std::visit(Visitor{stmt_, index}, value.storage());
  if (code != SQLITE_OK) return code_error(db_, code);
  return {};
}

Status Statement::bind_values(std::span<const SqlValue> values) {
  // The count is checked before anything is bound, since SQLite would quietly treat a parameter
  // that was never bound as NULL.
  const int expected = parameter_count();
  if (static_cast<int>(values.size()) != expected)
    return core::db_error("Wrong number of parameters passed to query. Got " + std::to_string(values.size()) +
                          ", needed " + std::to_string(expected));
  // Spans count from 0 and SQLite from 1, so values[0] goes to parameter 1. The first refusal ends
  // the loop with the earlier values already bound.
  for (std::size_t i = 0; i < values.size(); ++i) MOXEL_RETURN_IF_ERROR(bind(static_cast<int>(i) + 1, values[i]));
  return {};
}

// Names carry their prefix, as in ":id", since SQLite looks them up that way. A parameter missing
// from the list is not reported: it keeps its earlier binding, or NULL if it had none.
Status Statement::bind_named(std::span<const NamedValue> values) {
  for (const auto& named : values) {
    const int index = sqlite3_bind_parameter_index(stmt_, named.name.c_str());
    if (index == 0) return core::db_error("Invalid parameter name: " + named.name);
    MOXEL_RETURN_IF_ERROR(bind(index, named.value));
  }
  return {};
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Statement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The error is built before the reset, while the connection's message still belongs to this
  // step. The reset then ends the failed run, so the statement can be bound and stepped again.
  CoreError error = code_error(db_, code);
  sqlite3_reset(stmt_);
  return error;
}

// Rows are stepped over and dropped, so a statement that returns rows still runs to its end. The
// finished statement is not reset here.
Status Statement::run() {
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(const bool more, step());
    if (!more) return {};
  }
}

// A reset keeps the bindings, and clearing the bindings does not rewind; a statement meant for
// fresh use needs both, as `give_back` does.
void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// The type is that of the value in the current row, not the column's declared type, and can differ
// from row to row. Ask before reading the value in another type, because a conversion leaves the
// answer undefined.
ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

// The index is checked first, so the callers can send both kinds of failure here: a column that
// does not exist and one of the wrong type.
CoreError Statement::column_type_error(int column) const {
  if (column < 0 || column >= column_count()) return core::db_error("Invalid column index: " + std::to_string(column));
  const char* name = sqlite3_column_name(stmt_, column);
  return core::db_error("Invalid column type " + std::string(type_name(column_type(column))) +
                        " at index: " + std::to_string(column) + ", name: " + (name ? name : ""));
}

// SQLite itself would convert, giving 12 for the text '12' and 0 for NULL. The type check turns
// such values into errors.
Result<std::int64_t> Statement::read_i64(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != ColumnType::Integer)
    return column_type_error(column);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::read_opt_i64(int column) const {
  // A bad index fails this test and falls through to `read_i64`, which reports it; only a real
  // NULL gives the empty optional.
  if (column >= 0 && column < column_count() && column_type(column) == ColumnType::Null)
    return std::optional<std::int64_t>();
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t value, read_i64(column));
  return std::optional<std::int64_t>(value);
}

Result<double> Statement::read_f64(int column) const {
  if (column < 0 || column >= column_count()) return column_type_error(column);
  const ColumnType type = column_type(column);
  if (type == ColumnType::Real) return sqlite3_column_double(stmt_, column);
  // A whole number may be stored as an integer even where fractions are expected, so 3 reads as
  // 3.0. Integers beyond 2^53 may be rounded.
  if (type == ColumnType::Integer) return static_cast<double>(sqlite3_column_int64(stmt_, column));
  return column_type_error(column);
}

Result<std::optional<double>> Statement::read_opt_f64(int column) const {
  if (column >= 0 && column < column_count() && column_type(column) == ColumnType::Null) return std::optional<double>();
  MOXEL_ASSIGN_OR_RETURN(const double value, read_f64(column));
  return std::optional<double>(value);
}

Result<std::string> Statement::read_text(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != ColumnType::Text)
    return column_type_error(column);
  // Pointer first, then length, in case fetching the text converts it from another encoding.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::optional<std::string>> Statement::read_opt_text(int column) const {
  if (column >= 0 && column < column_count() && column_type(column) == ColumnType::Null)
    return std::optional<std::string>();
  MOXEL_ASSIGN_OR_RETURN(std::string value, read_text(column));
  return std::optional<std::string>(std::move(value));
}

Result<std::vector<std::uint8_t>> Statement::read_blob(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != ColumnType::Blob)
    return column_type_error(column);
  // An empty blob gives a null pointer and size 0, hence an empty vector and not an error.
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// No check of type or index: SQLite converts what it finds, and NULL reads as 0. Use it where the
// query fixes the column's type.
std::int64_t Statement::column_int64_unchecked(int column) const { return sqlite3_column_int64(stmt_, column); }

// The view points into SQLite's memory and ends with the next step, reset, finalize or conversion
// of this column; copy it to keep it. NULL and empty text both give an empty view.
std::string_view Statement::column_text_unchecked(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

// Any integer but 0 is true; NULL and other types are errors.
Result<bool> Statement::read_bool(int column) const {
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t value, read_i64(column));
  return value != 0;
}

// ---- CachedStatement ----

CachedStatement::~CachedStatement() {
  // The statement goes back to the connection it came from through a plain pointer, so a cached
  // statement must be destroyed before that connection is.
  if (owner_ && stmt_.valid()) owner_->give_back(std::move(sql_), std::move(stmt_));
}

// ---- Connection ----

Result<Connection> Connection::open(std::string_view path, int flags) {
  // The path is passed on as a C string, which ends at the first nul: "a\0b" would open "a".
  if (path.find('\0') != std::string_view::npos)
    return core::db_error("nul byte found in provided data at position: " + std::to_string(path.find('\0')));
  sqlite3* db = nullptr;
  const std::string name(path);
  const int code = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed.
    // The error is therefore read before the close; closing a null handle does nothing.
    CoreError error = db ? engine_error(db) : core::db_error(core::library_message(sqlite3_errstr(code)));
    sqlite3_close_v2(db);
    return error;
  }
#ifdef MOXEL_TEST_SEAMS
  watch_if_run_costs_asked(db);
#endif
  return Connection(db);
}

// Cached statements refer to the SQLite handle and not to this object, so they stay valid after
// the move. The source is left with a null handle, which its destructor skips.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      long_statement_ends_(std::move(other.long_statement_ends_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old handle closes while its long-statement function still exists; that function is
    // replaced last.
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    long_statement_ends_ = std::move(other.long_statement_ends_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// The null handle left behind marks the connection as closed: a second call does nothing, and
// `give_back` drops statements that return late.
void Connection::close() {
  cache_.clear();  // statements first, so that the connection closes at once
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

#ifdef MOXEL_TEST_SEAMS
void observe_prepared_statements(PreparedStatementObserver observer) { prepared_statement_observer().store(observer); }
#endif

Result<Statement> Connection::prepare(std::string_view sql) {
  // SQLite takes the length as an int, so a longer text would reach it with a wrong size.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return core::db_error("SQL text too long");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (code != SQLITE_OK) return code_error(db_, code);
  // Ownership is taken at once, so the refusals below finalize the statement as they return.
  Statement statement(db_, stmt);
  if (tail && !only_trivia(tail, sql.data() + sql.size())) return core::db_error("Multiple statements provided");
  // Blank or comment-only text is no error to SQLite; it succeeds with a null statement.
  if (!stmt) return core::db_error("the SQL text holds no statement");
#ifdef MOXEL_TEST_SEAMS
  if (const auto observer = prepared_statement_observer().load()) observer(db_, sql);
#endif
  return statement;
}

// A matching statement is taken out of the cache, not shared, so a nested use of the same SQL
// cannot rebind or reset one that is still stepping. The texts must match exactly; a difference in
// spacing prepares a new statement.
Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      // The entry's contents are moved out before the erase, which then destroys an empty
      // statement and finalizes nothing.
      CachedStatement cached(this, std::move(it->first), std::move(it->second));
      cache_.erase(it);
      return cached;
    }
  }
  MOXEL_ASSIGN_OR_RETURN(Statement stmt, prepare(sql));
  return CachedStatement(this, std::string(sql), std::move(stmt));
}

void Connection::give_back(std::string sql, Statement stmt) {
  // After a close there is no cache to return to; the parameter's destructor finalizes the
  // statement.
  if (!db_) return;
  // An unfinished read would keep its lock or snapshot while idle in the cache, so it is ended
  // here. Clearing the bindings frees copied text and blobs and keeps old values from the next
  // user.
  stmt.reset();
  stmt.clear_bindings();
  // A nested use of the same text prepared a second statement; one copy is enough.
  const auto same = std::find_if(cache_.begin(), cache_.end(), [&](const auto& entry) { return entry.first == sql; });
  if (same != cache_.end()) cache_.erase(same);
  // Returned statements go to the front and the surplus leaves from the back, so the ones unused
  // for longest are finalized first.
  cache_.emplace_front(std::move(sql), std::move(stmt));
  while (cache_.size() > kStatementCacheCapacity) cache_.pop_back();
}

// Runs the statements one after another, each compiled after the one before has run, so a later
// one can use a table an earlier one created. The first failure stops the batch and does not undo
// what already ran; wrap it in a transaction for all or nothing.
Status Connection::execute_batch(std::string_view sql) {
  const char* text = sql.data();
  const char* end = sql.data() + sql.size();
  while (text < end) {
    sqlite3_stmt* raw_stmt = nullptr;
    const char* tail = nullptr;
    const int code = sqlite3_prepare_v2(db_, text, static_cast<int>(end - text), &raw_stmt, &tail);
    if (code != SQLITE_OK) return code_error(db_, code);
    if (!raw_stmt) break;  // only blanks or comments were left
    Statement stmt(db_, raw_stmt);
    MOXEL_RETURN_IF_ERROR(stmt.run());
    text = tail;
  }
  return {};
}

Result<std::int64_t> Connection::execute(std::string_view sql, std::span<const SqlValue> values) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(*this, sql, values));
  MOXEL_RETURN_IF_ERROR(stmt->run());
  // SQLite counts the rows of the latest INSERT, UPDATE or DELETE, without those changed by
  // triggers. After another kind of statement, such as CREATE TABLE, this is still the older
  // count.
  return changes();
}

Result<std::int64_t> Connection::execute(std::string_view sql, std::initializer_list<SqlValue> values) {
  return execute(sql, std::span<const SqlValue>(values.begin(), values.size()));
}

// How long SQLite keeps trying a lock another connection holds before it answers SQLITE_BUSY,
// which becomes a passing error. Zero or less turns the waiting off.
Status Connection::set_busy_timeout(int milliseconds) {
  const int code = sqlite3_busy_timeout(db_, milliseconds);
  if (code != SQLITE_OK) return code_error(db_, code);
  return {};
}

// SQLite calls `ends` about once per `steps` virtual machine instructions, during any statement on
// this connection. True interrupts the statement, and its step then fails with SQLITE_INTERRUPT,
// which is not counted as passing. An empty function removes the check.
void Connection::set_long_statement_check(int steps, std::function<bool()> ends) {
  if (!ends) {
    // The handler is removed before its function is destroyed, so SQLite is not left with a
    // dangling pointer.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    long_statement_ends_.reset();
    return;
  }
  // The callback is handed the function's place, which stays put when the connection moves.
  auto held = std::make_unique<std::function<bool()>>(std::move(ends));
  sqlite3_progress_handler(
      db_, steps, [](void* check) { return (*static_cast<std::function<bool()>*>(check))() ? 1 : 0; }, held.get());
  // By now SQLite points at the new function, so the old one can be freed by this assignment.
  long_statement_ends_ = std::move(held);
}

// Sets which form the calls return. The sorting of errors here works with either, as it compares
// primary codes.
Status Connection::set_extended_result_codes(bool on) {
  const int code = sqlite3_extended_result_codes(db_, on ? 1 : 0);
  if (code != SQLITE_OK) return code_error(db_, code);
  return {};
}

// An `arg_count` of -1 accepts any number of arguments. The function is moved to the heap because
// SQLite keeps its address for as long as it stays registered.
Status Connection::create_scalar_function(std::string_view name, int arg_count, bool deterministic,
                                          ScalarFunction function) {
  auto* holder = new ScalarFunction(std::move(function));
  const std::string function_name(name);
  int flags = SQLITE_UTF8;
  // This promises the same result for the same arguments, which lets SQLite reuse results and
  // allows the function in indexes.
  if (deterministic) flags |= SQLITE_DETERMINISTIC;
  // SQLite calls the destructor itself, also when registration fails.
  const int code = sqlite3_create_function_v2(db_, function_name.c_str(), arg_count, flags, holder, call_scalar,
                                              nullptr, nullptr, destroy_scalar);
  if (code != SQLITE_OK) return code_error(db_, code);
  return {};
}

// Autocommit is off between BEGIN and its COMMIT or ROLLBACK. SQLite can end a transaction by
// itself after some errors, a full disk among them, so its own state is asked and no flag is kept
// here.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& connection) {
  // A deferred transaction takes no lock yet. The first read or write does, so SQLITE_BUSY can
  // come from a later statement and not from here.
  MOXEL_RETURN_IF_ERROR(connection.execute_batch("BEGIN DEFERRED"));
  return Transaction(connection);
}

// Rolls back when `commit` was not called or failed. A transaction SQLite has already ended is
// left alone, since another ROLLBACK would be an error.
Transaction::~Transaction() {
  if (connection_ && connection_->in_transaction())
    core::log_if_failed(connection_->execute_batch("ROLLBACK"), "rolling back an unfinished transaction");
}

// A failed commit keeps `connection_`, so the caller may try again while the transaction is open;
// after success a second call is refused.
Status Transaction::commit() {
  if (!connection_) return core::db_error("transaction already finished");
  // Only the main database lives in the data folder; the temporary tables' writes tell nothing.
  const bool wrote = sqlite3_txn_state(connection_->raw(), "main") == SQLITE_TXN_WRITE;
  // The write state had to be read before this, because after COMMIT it no longer shows whether
  // the transaction wrote.
  auto committed = connection_->execute_batch("COMMIT");
  if (!committed.ok()) return committed;  // the destructor rolls back what is still open
  connection_ = nullptr;
  // A write transaction that reached the file shows there is room again.
  if (wrote) core::data_folder_disk().note_success();
  return {};
}

// ---- small query helpers ----

Result<CachedStatement> prepare_bound(Connection& connection, std::string_view sql, std::span<const SqlValue> values) {
  // If binding fails, the statement returns to the cache on the way out, reset and with its
  // bindings cleared.
  MOXEL_ASSIGN_OR_RETURN(auto stmt, connection.prepare_cached(sql));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values(values));
  return stmt;
}

Status run_sql(Connection& connection, std::string_view sql, std::initializer_list<SqlValue> values) {
  MOXEL_RETURN_IF_ERROR(connection.execute(sql, values));
  return {};
}

Result<std::optional<std::int64_t>> query_optional_i64(Connection& connection, std::string_view sql,
                                                       std::initializer_list<SqlValue> values) {
  return query_value<std::int64_t>(connection, sql, values);
}

Result<std::optional<std::string>> query_optional_text(Connection& connection, std::string_view sql,
                                                       std::initializer_list<SqlValue> values) {
  // The outer optional is empty when there is no row, the inner one when the column is NULL. The
  // next line folds both into one empty answer, so callers cannot tell them apart.
  MOXEL_ASSIGN_OR_RETURN(auto value, query_value<std::optional<std::string>>(connection, sql, values));
  return std::move(value).value_or(std::nullopt);
}

// For queries that must give a row, such as a COUNT; no row is an error here, not an empty answer.
Result<std::int64_t> query_i64(Connection& connection, std::string_view sql, std::initializer_list<SqlValue> values) {
  MOXEL_ASSIGN_OR_RETURN(const auto value, query_optional_i64(connection, sql, values));
  if (!value) return core::db_error("Query returned no rows");
  return *value;
}

Result<std::vector<std::int64_t>> query_i64_column(Connection& connection, std::string_view sql,
                                                   std::initializer_list<SqlValue> values) {
  return query_column<std::int64_t>(connection, sql, values);
}

// ---- id lists ----

std::string format_id_list(std::span<const std::int64_t> ids) {
  // The ids 3, 7 and 12 give "3,7,12"; an empty list gives empty text.
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(ids[i]);
  }
  return text;
}

// An empty list gives "[]", which is still valid JSON.
std::string format_id_json(std::span<const std::int64_t> ids) { return "[" + format_id_list(ids) + "]"; }

// The whole list travels as one text parameter that SQL can unfold with `json_each`. The SQL then
// stays the same for two ids or two thousand, so one cached statement serves both and the limit on
// parameters does not matter.
SqlValue id_list_value(std::span<const std::int64_t> ids) { return SqlValue(format_id_json(ids)); }

}  // namespace moxel::index
