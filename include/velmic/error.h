// velmic's error value: a kind and a message. Every public entry point
// returns a Status, which is empty on success. The public headers need only
// C++17, so that a program built with a compiler's default standard can use
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

  friend bool operator==(const Error& a, const Error& b) { return a.kind == b.kind && a.extra == b.extra; }
  friend bool operator!=(const Error& a, const Error& b) { return !(a == b); }
};

// Success is the empty optional.
using Status = std::optional<Error>;

}  // namespace velmic
