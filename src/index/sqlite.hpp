// A thin RAII layer over the SQLite C API: connections, statements with checked binding and typed
// column reads, a small per-connection statement cache, a transaction guard and scalar functions.
// Every failure is a `Db` CoreError carrying SQLite's message.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace moxel::index {

struct Blob {
  std::vector<std::uint8_t> bytes;
};

// GCC 12 takes a moved SqlValue holding a number for one that may hold a Blob, and warns that the
// Blob's pointers are read unset; the variant's index says which one is there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// One value to bind or one value a scalar function returns. Absent optionals bind NULL.
class SqlValue {
 public:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  SqlValue(std::nullopt_t) {}
  SqlValue(int value) : value_(std::int64_t{value}) {}
  SqlValue(unsigned value) : value_(std::int64_t{value}) {}
  SqlValue(long value) : value_(std::int64_t{value}) {}
  SqlValue(long long value) : value_(std::int64_t{value}) {}
  SqlValue(bool value) : value_(std::int64_t{value ? 1 : 0}) {}
  SqlValue(double value) : value_(value) {}
  SqlValue(std::string value) : value_(std::move(value)) {}
  SqlValue(std::string_view value) : value_(std::string(value)) {}
  SqlValue(const char* value) : value_(std::string(value)) {}
  SqlValue(Blob value) : value_(std::move(value)) {}
  template <class T>
  SqlValue(const std::optional<T>& value) {
    if (value) *this = SqlValue(*value);
  }

  const Storage& storage() const { return value_; }
  bool is_null() const { return std::holds_alternative<std::monostate>(value_); }

 private:
  Storage value_;
};
#pragma GCC diagnostic pop

// A value bound to a named parameter; `name` includes its prefix (":folder").
struct NamedValue {
  std::string name;
  SqlValue value;
};

enum class ColumnType { Integer, Real, Text, Blob, Null };

class Connection;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;
  // Binds ?1 … ?N; the number of values must equal the statement's parameter count.
  core::Status bind_values(std::span<const SqlValue> values);
  core::Status bind_values(std::initializer_list<SqlValue> values) {
    return bind_values(std::span<const SqlValue>(values.begin(), values.size()));
  }
  // Binds by name; every name must be a parameter of the statement.
  core::Status bind_named(std::span<const NamedValue> values);
  core::Status bind(int index, const SqlValue& value);

  // True when a row is ready, false when the statement is done.
  core::Result<bool> step();
  // Steps until done, ignoring any rows.
  core::Status run();
  // Makes the statement ready to run again; bindings stay.
  void reset();
  void clear_bindings();

  int column_count() const;
  ColumnType column_type(int column) const;
  // Typed reads: a NULL in a non-optional read, or a value of another storage class, is an error.
  // Integers read as floats; nothing else converts.
  core::Result<std::int64_t> read_i64(int column) const;
  core::Result<std::optional<std::int64_t>> read_opt_i64(int column) const;
  core::Result<double> read_f64(int column) const;
  core::Result<std::optional<double>> read_opt_f64(int column) const;
  core::Result<std::string> read_text(int column) const;
  core::Result<std::optional<std::string>> read_opt_text(int column) const;
  core::Result<std::vector<std::uint8_t>> read_blob(int column) const;
  core::Result<bool> read_bool(int column) const;  // an integer, true when not 0
  // The integer value with no check, for hot loops that test `column_type` themselves.
  std::int64_t column_int64_unchecked(int column) const;
  // The text of a column with no check and no copy (empty for NULL), valid until the next step or
  // reset, for hot loops that copy it where they keep it.
  std::string_view column_text_unchecked(int column) const;

  // The typed read that matches `T`: std::int64_t, double, std::string, bool, std::vector<std::uint8_t>
  // or an optional of the first three.
  template <class T>
  core::Result<T> read(int column) const;
  // Columns 0 … N-1 of the current row, each read as its type; the first failing column's error.
  template <class... Ts>
  core::Result<std::tuple<Ts...>> read_row() const {
    return read_row_from<Ts...>(std::index_sequence_for<Ts...>{});
  }
  // The same row built into `Row`, whose fields take the columns in order; a field may be of a
  // narrower type than its column (a double column fills a float field).
  template <class Row, class... Ts>
  core::Result<Row> read_row_as() const {
    MOXEL_ASSIGN_OR_RETURN(auto row, read_row<Ts...>());
    return row_from_columns<Row>(std::move(row));
  }

  bool valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* raw() const { return stmt_; }

  // `Row` built from a row's columns, each field from its column as `Row(columns...)` builds it.
  template <class Row, class... Ts>
  static Row row_from_columns(std::tuple<Ts...>&& columns) {
#if defined(__clang__) && __clang_major__ < 16
    // Clang builds an aggregate from parentheses only from version 16 on, and clang-tidy reads the
    // tree with an older one: braces take the same fields, narrowing as the parentheses do and
    // leaving the fields past the columns to their defaults.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc++11-narrowing"
#pragma clang diagnostic ignored "-Wmissing-field-initializers"
    return std::apply([](Ts&&... column) { return Row{std::move(column)...}; }, std::move(columns));
#pragma clang diagnostic pop
#else
    return std::make_from_tuple<Row>(std::move(columns));
#endif
  }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  core::CoreError column_type_error(int column) const;
  template <class... Ts, std::size_t... I>
  core::Result<std::tuple<Ts...>> read_row_from(std::index_sequence<I...>) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

template <class T>
core::Result<T> Statement::read(int column) const {
  if constexpr (std::is_same_v<T, std::int64_t>) return read_i64(column);
  else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) return read_opt_i64(column);
  else if constexpr (std::is_same_v<T, double>) return read_f64(column);
  else if constexpr (std::is_same_v<T, std::optional<double>>) return read_opt_f64(column);
  else if constexpr (std::is_same_v<T, std::string>) return read_text(column);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return read_opt_text(column);
  else if constexpr (std::is_same_v<T, bool>) return read_bool(column);
  else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return read_blob(column);
  else static_assert(!sizeof(T), "no typed column read for this type");
}

template <class... Ts, std::size_t... I>
core::Result<std::tuple<Ts...>> Statement::read_row_from(std::index_sequence<I...>) const {
  std::tuple<Ts...> row;
  std::optional<core::CoreError> failure;
  // Left to right, stopping at the first column that does not read.
  const auto read_one = [&](auto& slot, int column) {
    auto value = read<std::remove_reference_t<decltype(slot)>>(column);
    if (!value.ok()) {
      failure.emplace(std::move(value).error());
      return false;
    }
    slot = std::move(value).value();
    return true;
  };
  [[maybe_unused]] const bool all_read = (read_one(std::get<I>(row), static_cast<int>(I)) && ...);
  if (failure) return std::move(*failure);
  return row;
}

// A statement borrowed from the connection's cache; it goes back (reset, bindings cleared) when
// this handle is dropped. The connection must outlive the handle.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept = default;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();
  Statement& operator*() { return stmt_; }
  Statement* operator->() { return &stmt_; }
  // A borrowed statement serves wherever a statement is read.
  operator Statement&() { return stmt_; }

 private:
  friend class Connection;
  CachedStatement(Connection* owner, std::string sql, Statement stmt)
      : owner_(owner), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
  Connection* owner_;
  std::string sql_;
  Statement stmt_;
};

// Arguments handed to a scalar function, already copied out of SQLite.
using ScalarFunction = std::function<core::Result<SqlValue>(std::span<const SqlValue> args)>;

#ifdef MOXEL_TEST_SEAMS
// Shown every statement that `Connection::prepare` made, with the connection that made it, so
// that tests can read the plan of each statement the program runs. None by default.
using PreparedStatementObserver = void (*)(sqlite3* db, std::string_view sql);
void observe_prepared_statements(PreparedStatementObserver observer);
#endif

class Connection {
 public:
  // Room for every statement the scan, listing and people paths repeat, so that a pass over them
  // does not push its own statements out.
  static constexpr std::size_t kStatementCacheCapacity = 64;

  // `flags` are SQLite open flags; the path must hold no NUL character.
  static core::Result<Connection> open(std::string_view path, int flags);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // One statement; text after it other than blanks and comments is an error.
  core::Result<Statement> prepare(std::string_view sql);
  // From the cache of at most kStatementCacheCapacity statements, keyed by text; the least recently
  // used goes first. A statement in use is out of the cache, so asking for the same text meanwhile
  // (a nested query) prepares a second one; the cache keeps one of them when both come back.
  core::Result<CachedStatement> prepare_cached(std::string_view sql);
  // Runs every statement of a batch in order, ignoring rows.
  core::Status execute_batch(std::string_view sql);
  // Binds ?1 … ?N and runs one cached statement; returns the number of rows changed.
  core::Result<std::int64_t> execute(std::string_view sql, std::initializer_list<SqlValue> values = {});
  core::Result<std::int64_t> execute(std::string_view sql, std::span<const SqlValue> values);

  core::Status set_busy_timeout(int milliseconds);
  // From now on a statement that runs long asks `ends` every `steps` steps of SQLite's virtual
  // machine and stops with an interrupt error once it answers true (the transaction it writes in
  // rolled back); a statement shorter than `steps` never asks.
  void set_long_statement_check(int steps, std::function<bool()> ends);
  core::Status set_extended_result_codes(bool on);
  core::Status create_scalar_function(std::string_view name, int arg_count, bool deterministic,
                                      ScalarFunction function);

  // True while a transaction is open.
  bool in_transaction() const;
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  sqlite3* raw() const { return db_; }
#ifdef MOXEL_TEST_SEAMS
  std::size_t cached_statement_count() const { return cache_.size(); }
#endif

 private:
  friend class CachedStatement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void give_back(std::string sql, Statement stmt);
  void close();

  sqlite3* db_ = nullptr;
  std::list<std::pair<std::string, Statement>> cache_;          // most recently used first
  std::unique_ptr<std::function<bool()>> long_statement_ends_;  // where SQLite's callback finds it
};

// "BEGIN DEFERRED" on construction through `begin`; rolls back on drop unless committed, and only
// when the connection is still inside a transaction (a failed COMMIT may already have ended it).
class Transaction {
 public:
  static core::Result<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  core::Status commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

// Reads every row of a prepared, bound statement with `map` (Statement& → Result<T>).
template <class T, class Map>
core::Result<std::vector<T>> collect_rows(Statement& stmt, Map&& map) {
  std::vector<T> rows;
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(const bool more, stmt.step());
    if (!more) return rows;
    MOXEL_ASSIGN_OR_RETURN(auto row, map(stmt));
    rows.push_back(std::move(row));
  }
}

// Every row of a prepared, bound statement as a tuple of its typed columns, or built into `Row`.
template <class... Ts>
core::Result<std::vector<std::tuple<Ts...>>> read_rows(Statement& stmt) {
  return collect_rows<std::tuple<Ts...>>(stmt, [](const Statement& s) { return s.read_row<Ts...>(); });
}
template <class Row, class... Ts>
core::Result<std::vector<Row>> read_rows_as(Statement& stmt) {
  return collect_rows<Row>(stmt, [](const Statement& s) { return s.read_row_as<Row, Ts...>(); });
}
// The first column of every row of a prepared, bound statement.
template <class T>
core::Result<std::vector<T>> read_column(Statement& stmt) {
  return collect_rows<T>(stmt, [](const Statement& s) { return s.read<T>(0); });
}

// `sql` from the connection's statement cache with ?1 … ?N bound.
core::Result<CachedStatement> prepare_bound(Connection& connection, std::string_view sql,
                                            std::span<const SqlValue> values);

// The query helpers: each takes its statement from the cache and binds ?1 … ?N.
//   query_rows<A, B>(db, sql, {…})       every row as a tuple<A, B>
//   query_rows_as<Row, A, B>(db, sql, …) every row built into Row
//   query_row<A, B> / query_row_as       the first row; none when there is no row
//   query_value<T>                       the first column of the first row; none when there is no row
//   query_column<T>                      the first column of every row
template <class... Ts>
core::Result<std::vector<std::tuple<Ts...>>> query_rows(Connection& connection, std::string_view sql,
                                                        std::span<const SqlValue> values) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(connection, sql, values));
  return read_rows<Ts...>(*stmt);
}
template <class... Ts>
core::Result<std::vector<std::tuple<Ts...>>> query_rows(Connection& connection, std::string_view sql,
                                                        std::initializer_list<SqlValue> values = {}) {
  return query_rows<Ts...>(connection, sql, std::span<const SqlValue>(values.begin(), values.size()));
}

template <class Row, class... Ts>
core::Result<std::vector<Row>> query_rows_as(Connection& connection, std::string_view sql,
                                             std::span<const SqlValue> values) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(connection, sql, values));
  return read_rows_as<Row, Ts...>(*stmt);
}
template <class Row, class... Ts>
core::Result<std::vector<Row>> query_rows_as(Connection& connection, std::string_view sql,
                                             std::initializer_list<SqlValue> values = {}) {
  return query_rows_as<Row, Ts...>(connection, sql, std::span<const SqlValue>(values.begin(), values.size()));
}

template <class... Ts>
core::Result<std::optional<std::tuple<Ts...>>> query_row(Connection& connection, std::string_view sql,
                                                         std::span<const SqlValue> values) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(connection, sql, values));
  MOXEL_ASSIGN_OR_RETURN(const bool found, stmt->step());
  if (!found) return std::optional<std::tuple<Ts...>>();
  MOXEL_ASSIGN_OR_RETURN(auto row, stmt->template read_row<Ts...>());
  return std::optional<std::tuple<Ts...>>(std::move(row));
}
template <class... Ts>
core::Result<std::optional<std::tuple<Ts...>>> query_row(Connection& connection, std::string_view sql,
                                                         std::initializer_list<SqlValue> values = {}) {
  return query_row<Ts...>(connection, sql, std::span<const SqlValue>(values.begin(), values.size()));
}

template <class Row, class... Ts>
core::Result<std::optional<Row>> query_row_as(Connection& connection, std::string_view sql,
                                              std::span<const SqlValue> values) {
  MOXEL_ASSIGN_OR_RETURN(auto row, query_row<Ts...>(connection, sql, values));
  if (!row) return std::optional<Row>();
  return std::optional<Row>(Statement::row_from_columns<Row>(std::move(*row)));
}
template <class Row, class... Ts>
core::Result<std::optional<Row>> query_row_as(Connection& connection, std::string_view sql,
                                              std::initializer_list<SqlValue> values = {}) {
  return query_row_as<Row, Ts...>(connection, sql, std::span<const SqlValue>(values.begin(), values.size()));
}

// The first column of the first row; none when there is no row.
template <class T>
core::Result<std::optional<T>> query_value(Connection& connection, std::string_view sql,
                                           std::initializer_list<SqlValue> values = {}) {
  MOXEL_ASSIGN_OR_RETURN(auto row, query_row<T>(connection, sql, values));
  if (!row) return std::optional<T>();
  return std::optional<T>(std::get<0>(std::move(*row)));
}

template <class T>
core::Result<std::vector<T>> query_column(Connection& connection, std::string_view sql,
                                          std::span<const SqlValue> values) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(connection, sql, values));
  return read_column<T>(*stmt);
}
template <class T>
core::Result<std::vector<T>> query_column(Connection& connection, std::string_view sql,
                                          std::initializer_list<SqlValue> values = {}) {
  return query_column<T>(connection, sql, std::span<const SqlValue>(values.begin(), values.size()));
}

// Binds ?1 … ?N and runs one cached statement whose row count nobody reads.
core::Status run_sql(Connection& connection, std::string_view sql, std::initializer_list<SqlValue> values = {});

// The first column of the one row as an integer; none when the statement yields no row.
core::Result<std::optional<std::int64_t>> query_optional_i64(Connection& connection, std::string_view sql,
                                                             std::initializer_list<SqlValue> values = {});
// The same for a text; none also when the value is NULL.
core::Result<std::optional<std::string>> query_optional_text(Connection& connection, std::string_view sql,
                                                             std::initializer_list<SqlValue> values = {});
core::Result<std::int64_t> query_i64(Connection& connection, std::string_view sql,
                                     std::initializer_list<SqlValue> values = {});
core::Result<std::vector<std::int64_t>> query_i64_column(Connection& connection, std::string_view sql,
                                                         std::initializer_list<SqlValue> values = {});

// The one way an id list reaches SQL: a JSON array bound to one parameter, which the statement
// reads as `IN (SELECT value FROM json_each(?N))`. Any length binds as one value, and the SQL
// text stays the same for every list, so its statement is cached once.
SqlValue id_list_value(std::span<const std::int64_t> ids);
// "[1,2,3]"; "[]" for no ids.
std::string format_id_json(std::span<const std::int64_t> ids);
// "1,2,3": the numbers of a list, comma-separated.
std::string format_id_list(std::span<const std::int64_t> ids);

}  // namespace moxel::index
