// How generator code raises velmic's one error value.
//
// Public entry points return `Status` (no value on success). Inside the
// generator an error travels as a thrown `GenerationError`, which keeps the
// many small generator functions free of plumbing; `capture_errors` turns it
// (and the message reader's `kj::Exception`) back into a value at the boundary.
#pragma once

#include <velmic/error.h>

#include <exception>
#include <string>
#include <utility>

namespace kj {
class Exception;
}

namespace velmic {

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

// The message reader reports malformed data and exceeded limits as
// kj::Exception: keep its kind, and say in one sentence what is wrong with
// the request.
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
