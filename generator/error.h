// The one error value of velmic, and how generator code raises it.
//
// Public entry points return `Status` (no value on success). Inside the
// generator an error travels as a thrown `GenerationError`, which keeps the
// many small generator functions free of plumbing; `capture_errors` turns it
// (and the message reader's `kj::Exception`) back into a value at the boundary.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kj {
class Exception;
}

namespace velmic {

enum class ErrorKind { Failed, Overloaded, Disconnected, Unimplemented };

std::string_view kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string extra;

  // "Failed: message", or the kind's name alone when the message is empty.
  std::string display() const;
  // Error { kind: Failed, extra: "message" }
  std::string debug() const;

  static Error failed(std::string message) { return {ErrorKind::Failed, std::move(message)}; }
  static Error unimplemented(std::string message) { return {ErrorKind::Unimplemented, std::move(message)}; }

  bool operator==(const Error&) const = default;
};

// Success is the empty optional.
using Status = std::optional<Error>;

class GenerationError : public std::exception {
 public:
  explicit GenerationError(Error error) : error_(std::move(error)), what_(error_.display()) {}
  const Error& error() const { return error_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  Error error_;
  std::string what_;
};

[[noreturn]] void fail(std::string message);
[[noreturn]] void fail(ErrorKind kind, std::string message);
[[noreturn]] inline void raise(Error error) { throw GenerationError(std::move(error)); }

// The message reader reports malformed data as kj::Exception; keep its kind.
Error error_from_kj(const kj::Exception& exception);

// Runs `body`, returning any error it raised (a GenerationError or a
// kj::Exception) as a value.
Status capture_errors_impl(void (*invoke)(void*), void* body);
template <class F>
Status capture_errors(F&& body) {
  return capture_errors_impl([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); },
                             static_cast<void*>(&body));
}

}  // namespace velmic
