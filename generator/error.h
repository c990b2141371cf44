// How generator code raises velmic's one error value.
//
// Public entry points return `Status` (no value on success). Inside the
// generator an error travels as a thrown `GenerationError`, which keeps the
// many small generator functions free of plumbing; `capture_errors` turns
// it, and the message reader's `kj::Exception`, back into a value at the
// boundary of every layer.
#pragma once

#include <velmic/error.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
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

// The limits a request is read under (request_reader_options), here because
// the message reader's errors quote them.
//
// How many levels of pointers a request may nest. Every level of a generic
// type's arguments costs six (brand, scope list, scope, binding list,
// binding, type), so this takes generics 127 levels deep, far beyond what a
// person writes; the reader's default of 64 stopped at nine. The message
// reader and the type mapping recurse once per level or less: a type of
// lists nested this deep, the costliest, inside 255 levels of nested
// structs takes 0.7 MiB of stack, 4.8 MiB with the sanitizers, of the
// default 8 MiB.
inline constexpr unsigned REQUEST_NESTING_LIMIT = 768;
// Generation may read a request this many times over (plus some slack).
inline constexpr uint64_t REQUEST_READS_PER_WORD = 64;

// The request as the errors about it name it: a stored request by its file
// name, a stream from the compiler, which has no name to give, not at all.
class RequestName {
 public:
  RequestName() = default;
  explicit RequestName(std::string_view path);
  // "the request", or "the request \"r.bin\"" for a stored one.
  const std::string& subject() const { return subject_; }
  // `reason` ("premature EOF") as the stream's whole error, or as
  // "could not read request \"r.bin\": {reason}".
  std::string unreadable(std::string_view reason) const;

 private:
  std::string quoted_;
  std::string subject_ = "the request";
};

// The message reader reports malformed data and exceeded limits as
// kj::Exception: keep its kind, and say in one sentence what is wrong with
// `request`.
Error error_from_kj(const kj::Exception& exception, const RequestName& request = {});

// Runs `body`, returning any error it raised (a GenerationError, a
// kj::Exception or std::bad_alloc) as a value; the message reader's errors
// name `request`.
Status capture_errors_impl(void (*invoke)(void*), void* body, const RequestName& request);
template <class F>
Status capture_errors(const RequestName& request, F&& body) {
  return capture_errors_impl([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); },
                             static_cast<void*>(&body), request);
}
template <class F>
Status capture_errors(F&& body) {
  return capture_errors(RequestName(), std::forward<F>(body));
}

}  // namespace velmic
