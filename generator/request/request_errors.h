// Errors met while generating from a request, as values: velmic's own
// GenerationError, and the message reader's kj::Exception said of the request.
#pragma once

#include <type_traits>

#include "generator/error.h"

namespace kj {
class Exception;
}

namespace velmic {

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
