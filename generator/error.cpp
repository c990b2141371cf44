#include "generator/error.h"

#include <kj/exception.h>

#include <new>

#include "generator/rust_text.h"

namespace velmic {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Failed: return "Failed";
    case ErrorKind::Overloaded: return "Overloaded";
    case ErrorKind::Disconnected: return "Disconnected";
    case ErrorKind::Unimplemented: return "Unimplemented";
  }
  return "Failed";
}

std::string Error::display() const {
  std::string out(kind_name(kind));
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

Error error_from_kj(const kj::Exception& exception) {
  ErrorKind kind = ErrorKind::Failed;
  switch (exception.getType()) {
    case kj::Exception::Type::OVERLOADED: kind = ErrorKind::Overloaded; break;
    case kj::Exception::Type::DISCONNECTED: kind = ErrorKind::Disconnected; break;
    case kj::Exception::Type::UNIMPLEMENTED: kind = ErrorKind::Unimplemented; break;
    default: kind = ErrorKind::Failed; break;
  }
  auto description = exception.getDescription();
  return Error{kind, std::string(description.begin(), description.end())};
}

Status capture_errors_impl(void (*invoke)(void*), void* body) {
  try {
    invoke(body);
    return std::nullopt;
  } catch (const GenerationError& e) {
    return e.error();
  } catch (const kj::Exception& e) {
    return error_from_kj(e);
  } catch (const std::bad_alloc&) {
    return Error::failed("out of memory");
  }
}

}  // namespace velmic
