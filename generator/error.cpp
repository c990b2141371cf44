/*
 * Turns failures into plain Error values. Code inside the generator calls fail, which throws;
 * capture_errors_impl runs a whole body, catches what it throws and hands back the Error, or
 * nothing on success. A kj::Exception first goes through error_from_kj, which maps its type to an
 * ErrorKind and rewrites its description around the subject of the RequestName.
 */
#include "generator/error.h"

#include <kj/exception.h>

#include <new>
#include <string_view>

#include "generator/text/rust_text.h"
#include "generator/text/template.h"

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
  // A value that matches no case reads as Failed. The switch has no default, so a compiler can
  // warn when an enumerator lacks a case.
  return "Failed";
}

// With an empty extra this is the kind alone, "Failed"; otherwise "Failed: out of memory".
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

// subject_ is built from quoted_, so quoted_ must stay declared before it in the class: members
// are initialized in declaration order.
RequestName::RequestName(std::string_view path)
    : quoted_(rust_debug_string(path)), subject_("the request " + quoted_) {}

// quoted_ is empty in a default-constructed name, and then the reason is the whole message.
std::string RequestName::unreadable(std::string_view reason) const {
  if (quoted_.empty()) return std::string(reason);
  return fmt("could not read request {}: {}", {quoted_, reason});
}

void fail(std::string message) { throw GenerationError(Error::failed(std::move(message))); }

void fail(ErrorKind kind, std::string message) { throw GenerationError(Error{kind, std::move(message)}); }

namespace {

// substr stops at the end of text, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// What the reader says is wrong with the message, when it says something
// about the message itself: "Message contains out-of-bounds list pointer."
// gives "out-of-bounds list pointer". The condition it checked ("expected
// ref->kind() == WirePointer::STRUCT [3 == 0]; "), advice to the library's
// user and anything else about its own workings give nothing.
std::string reader_detail(std::string_view description) {
  // What follows the first "; " is the reader's message, what precedes it the failed condition,
  // which is cut off together with the two separator characters.
  auto reason = description.find("; ");
  if (reason != std::string_view::npos) {
    description.remove_prefix(reason + 2);
  } else if (starts_with(description, "expected ")) {
    // A condition with no message after it. Case matters: a capital "Expected " starts a sentence
    // and is kept below.
    return {};
  }
  std::string detail;
  for (std::string_view prefix : {"Message contains ", "Message contained "}) {
    if (starts_with(description, prefix)) detail = description.substr(prefix.size());
  }
  if (starts_with(description, "Expected ")) detail = "expected " + std::string(description.substr(9));
  // Only the first sentence stays. A period that ends the text has no space after it, so the loop
  // below removes it.
  auto sentence_end = detail.find(". ");
  if (sentence_end != std::string::npos) detail.resize(sentence_end);
  while (!detail.empty() && detail.back() == '.') detail.pop_back();
  return detail;
}

bool mentions(std::string_view description, std::string_view text) {
  return description.find(text) != std::string_view::npos;
}

}  // namespace

Error error_from_kj(const kj::Exception& exception, const RequestName& request) {
  ErrorKind kind = ErrorKind::Failed;
  switch (exception.getType()) {
    case kj::Exception::Type::OVERLOADED:
      kind = ErrorKind::Overloaded;
      break;
    case kj::Exception::Type::DISCONNECTED:
      kind = ErrorKind::Disconnected;
      break;
    case kj::Exception::Type::UNIMPLEMENTED:
      kind = ErrorKind::Unimplemented;
      break;
    default:
      kind = ErrorKind::Failed;
      break;
  }
  // The view points into the exception's own text; reader_detail copies what it keeps, so the
  // returned Error does not depend on the exception.
  auto text = exception.getDescription();
  std::string_view description(text.begin(), text.size());
  // The reader's limits, and malformed data: said of the request in one
  // sentence, without the library's internals.
  if (mentions(description, "too deeply-nested")) {
    return Error{kind, fmt("{} is nested too deeply: its pointers go more than {} levels deep, or form a cycle",
                           {request.subject(), REQUEST_NESTING_LIMIT})};
  }
  // Both limits are recognized by the library's wording. A description that matches neither gets
  // the general sentence below.
  if (mentions(description, "traversal limit")) {
    return Error{kind, fmt("{} is too large: generating it would read more than {} times its size",
                           {request.subject(), REQUEST_READS_PER_WORD})};
  }
  std::string invalid = request.subject() + " is not a valid Cap'n Proto message";
  std::string detail = reader_detail(description);
  return Error{kind, detail.empty() ? invalid : invalid + ": " + detail};
}

// Takes a function pointer and an untyped body so that the handlers exist once, not in each
// instance of the capture_errors template. The body must be of the type that invoke casts it back
// to. Exceptions of other types pass through to the caller.
Status capture_errors_impl(void (*invoke)(void*), void* body, const RequestName& request) {
  try {
    invoke(body);
    return std::nullopt;
  } catch (const GenerationError& e) {
    return e.error();
  } catch (const kj::Exception& e) {
    return error_from_kj(e, request);
  } catch (const std::bad_alloc&) {
    return Error::failed("out of memory");
  }
}

}  // namespace velmic
