// The one error type of the back end and the value-or-error result that carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace moxel::core {

enum class ErrorKind : std::uint8_t { Io, Db, Image, Unsupported, NotFound, Busy, Invalid };

// Whether a failure passes by itself, and why: a full disk or quota, or another cause that passes
// (a database another connection holds, an I/O error). Marked where the failure is made, from the
// code the library or the system answered, never from the text.
enum class PassingCause : std::uint8_t { None, DiskFull, Other };

// A failure with a technical detail. The user sees only `user_message`, which depends on the kind
// alone, except for a full disk, which has a sentence of its own whatever the kind, and `Invalid`,
// whose detail is already the sentence for the user.
class CoreError {
 public:
  CoreError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static CoreError io(std::string detail) { return {ErrorKind::Io, std::move(detail)}; }
  static CoreError db(std::string detail) { return {ErrorKind::Db, std::move(detail)}; }
  static CoreError image(std::string detail) { return {ErrorKind::Image, std::move(detail)}; }
  static CoreError unsupported(std::string detail) { return {ErrorKind::Unsupported, std::move(detail)}; }
  static CoreError not_found(std::string detail) { return {ErrorKind::NotFound, std::move(detail)}; }
  static CoreError busy(std::string detail) { return {ErrorKind::Busy, std::move(detail)}; }
  static CoreError invalid(std::string sentence) { return {ErrorKind::Invalid, std::move(sentence)}; }

  ErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  // A failure that passes by itself: a full disk, a database another connection holds, an I/O
  // error. Work it rolled back may be tried again as it was, once the cause has gone.
  bool passing() const { return cause_ != PassingCause::None; }
  PassingCause passing_cause() const { return cause_; }
  CoreError&& as_passing() && {
    if (cause_ == PassingCause::None) cause_ = PassingCause::Other;
    return std::move(*this);
  }
  // A write refused for want of room on the disk or in the user's quota.
  CoreError&& as_disk_full() && {
    cause_ = PassingCause::DiskFull;
    return std::move(*this);
  }
  // The failure of an operating-system call that answered `error_number`: a full disk or quota is
  // marked so.
  CoreError&& with_os_cause(int error_number) &&;
  // The same failure told as another kind or in other words, keeping its cause.
  CoreError retold(ErrorKind kind, std::string detail) const {
    CoreError told(kind, std::move(detail));
    told.cause_ = cause_;
    return told;
  }
  CoreError retold(ErrorKind kind) const { return retold(kind, detail_); }

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  ErrorKind kind_;
  std::string detail_;
  PassingCause cause_ = PassingCause::None;
};

// The technical form: the kind's prefix ("database: ", "io: ", …) and the detail.
std::string error_display(const CoreError& error);
// The sentence shown to the user.
std::string user_message(const CoreError& error);

// The text of an operating-system error: its strerror text and " (os error N)".
std::string os_error_text(int error_number);
// The operating-system error number a CoreError's detail ends with (" (os error N)"), if any.
std::optional<int> os_error_number(const CoreError& error);
// An I/O failure of an operating-system call, with the system's text; `what` leads it when given.
// A full disk or quota is marked so.
CoreError core_error_from_io(const std::error_code& code, std::string_view what = {});
CoreError core_error_from_errno(int error_number, std::string_view what = {});
// A library's message as one line of our errors: libraries end some messages with a line end (and
// a few break them in two), which would split the log line and the sentence that quote them.
std::string library_message(std::string_view message);
// What a `catch (...)` caught: the exception's what() text, or that it was no std::exception.
// Only inside a catch block.
std::string current_exception_text();

// A failure of the database layer or of the JSON layer, with that layer's message.
CoreError db_error(std::string_view message);
CoreError json_to_db_error(std::string_view message);

// A value or an error: a CoreError everywhere but in a module whose failures carry more than a
// sentence (the geo services' kinds), which names its own error type.
template <class T, class E = CoreError>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // The value itself of a result about to go: a reference would outlive it, as in a range-for
  // over `*read()`.
  T operator*() && { return std::get<0>(std::move(state_)); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

// Success without a value, or a CoreError.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CoreError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const CoreError& error() const& { return error_; }
  CoreError&& error() && { return std::move(error_); }

 private:
  CoreError error_{ErrorKind::Io, {}};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace moxel::core

// Returns the error of a failed Result from the enclosing function; otherwise does nothing. The
// expression may hold unparenthesized commas (`query_rows<A, B>(…)`).
#define MOXEL_RETURN_IF_ERROR(...)                                                                        \
  do {                                                                                                    \
    if (auto moxel_status_ = (__VA_ARGS__); !moxel_status_.ok()) return std::move(moxel_status_).error(); \
  } while (0)

// Declares or assigns `lhs` from the value of a Result, or returns its error from the enclosing
// function: `MOXEL_ASSIGN_OR_RETURN(auto rows, read_rows(db));`. As above, the expression may hold
// commas; `lhs` may not.
#define MOXEL_ASSIGN_OR_RETURN(lhs, ...) \
  MOXEL_ASSIGN_OR_RETURN_IMPL_(MOXEL_RESULT_NAME_(moxel_result_, __LINE__), lhs, (__VA_ARGS__))
#define MOXEL_RESULT_NAME_INNER_(a, b) a##b
#define MOXEL_RESULT_NAME_(a, b) MOXEL_RESULT_NAME_INNER_(a, b)
// `result` and `lhs` are names being declared, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define MOXEL_ASSIGN_OR_RETURN_IMPL_(result, lhs, expr) \
  auto result = (expr);                                 \
  if (!result.ok()) return std::move(result).error();   \
  lhs = std::move(result).value()
// NOLINTEND(bugprone-macro-parentheses)
