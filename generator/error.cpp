/*
 * Builds the texts of an error value and throws it: both fail() overloads wrap an Error in a
 * GenerationError, whose constructor takes its what() text from display().
 */
#include "generator/error.h"

#include "generator/text/rust_text.h"

namespace velmic {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Failed:
      return "Failed";
    case ErrorKind::Overloaded:
      return "Overloaded";
    case ErrorKind::Disconnected:
      return "Disconnected";
    case ErrorKind::Unimplemented:
      return "Unimplemented";
  }
  // A kind without a case above reads as Failed.
  return "Failed";
}

std::string Error::display() const {
  std::string out(kind_name(kind));
  // An empty `extra` leaves the bare kind name, with no colon after it.
  if (!extra.empty()) {
    out += ": ";
    out += extra;
  }
  return out;
}

std::string Error::debug() const {
  std::string out = "Error { kind: ";
  out += kind_name(kind);
  out += ", extra: ";
  out += rust_debug_string(extra);
  out += " }";
  return out;
}

void fail(std::string message) { throw GenerationError(Error::failed(std::move(message))); }

void fail(ErrorKind kind, std::string message) { throw GenerationError(Error{kind, std::move(message)}); }

}  // namespace velmic
