// Errors are values: a user-facing message (lower case, no full stop), an optional
// cause, and an optional identity that callers can test without comparing text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace dv {

// kNoHandler: nothing on this computer could open a file handed to the desktop.
enum class ErrorCode { kNone, kCanceled, kDeadline, kNotRunning, kNotFound, kNoHandler };

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorCode code = ErrorCode::kNone)
      : message_(std::move(message)), code_(code) {}

  // A wrapping error: its own words, ": ", then the cause's message. The cause's identity
  // is kept, so a canceled download wrapped three times is still recognised as canceled.
  static Error wrap(const std::string& words, const Error& cause) {
    Error e(words + ": " + cause.message(), cause.code_);
    e.cause_ = std::make_shared<Error>(cause);
    e.sysErrno_ = cause.sysErrno_;
    return e;
  }

  // The operating system's error number behind a failed system call (0 when none), so
  // that a caller can say what went wrong in the user's words (a full disk, say).
  int sysErrno() const { return sysErrno_; }
  Error& setSysErrno(int err) {
    sysErrno_ = err;
    return *this;
  }

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  ErrorCode code_ = ErrorCode::kNone;
  std::shared_ptr<Error> cause_;
  int sysErrno_ = 0;
};

inline bool isCanceled(const Error& e) { return e.code() == ErrorCode::kCanceled; }
inline bool isDeadline(const Error& e) { return e.code() == ErrorCode::kDeadline; }
inline bool isNotRunning(const Error& e) { return e.code() == ErrorCode::kNotRunning; }
inline bool isNoHandler(const Error& e) { return e.code() == ErrorCode::kNoHandler; }

// Status: success or an error, for operations without a value.
class Status {
 public:
  Status() = default;
  Status(Error e) : err_(std::move(e)) {}  // NOLINT: implicit on purpose, `return Error(...)`
  static Status ok() { return Status(); }
  bool isOk() const { return !err_.has_value(); }
  explicit operator bool() const { return isOk(); }
  const Error& error() const { return *err_; }
  const std::string& message() const { return err_->message(); }

 private:
  std::optional<Error> err_;
};

// Result<T>: a value or an error.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}    // NOLINT
  Result(Error e) : v_(std::move(e)) {}        // NOLINT
  bool isOk() const { return v_.index() == 0; }
  explicit operator bool() const { return isOk(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }
  Status status() const { return isOk() ? Status() : Status(error()); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace dv
