// How generator code raises velmic's one error value.
//
// Public entry points return `Status` (no value on success). Inside the
// generator an error travels as a thrown `GenerationError`, which keeps the
// many small generator functions free of plumbing; `capture_errors`
// (generator/request/request_errors.h) turns it, and the message reader's
// `kj::Exception`, back into a value at the boundary.
#pragma once

#include <velmic/error.h>

#include <exception>
#include <string>
#include <utility>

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

}  // namespace velmic
