// A mutator that understands the request: it decodes the input as a
// CodeGeneratorRequest, makes one structural change (an id retargeted, a type,
// brand, scope, offset, discriminant, default value or name changed, a node,
// member or requested file duplicated, deleted or moved, a comment added or
// dropped...) and encodes the request again, so that most mutations reach the
// generator as a well-formed but odd request instead of breaking the framing
// or the pointers. The cross-over splices nodes of one request into another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmic::fuzz {

// Changes the request in data[0, size) in place and returns its new size, at
// most `max_size`; 0 when the bytes are not a request or the changed request
// does not fit, for the caller to fall back to byte mutation.
size_t mutate_request(uint8_t* data, size_t size, size_t max_size, unsigned seed);

// Writes into `out` request `a` with nodes of request `b` spliced in and
// returns its size, at most `max_out_size`; 0 when either is not a request or
// the result does not fit.
size_t cross_over_requests(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size, uint8_t* out,
                           size_t max_out_size, unsigned seed);

}  // namespace velmic::fuzz
