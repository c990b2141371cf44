// Requests changed by a mutator that understands them (fuzz/request_mutator.h),
// seeded from compiled schemas of every kind, each run through the whole
// command on one thread and on four, with doc comments off and on, and the
// runs compared (fuzz/command_checks.h).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/command_checks.h"
#include "fuzz/request_mutator.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// One change in sixteen, and every change of bytes that are not a request,
// is libFuzzer's byte mutation: the framing and pointer paths stay covered,
// and a request broken on purpose can come back.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  if (seed % 16 != 0) {
    size_t changed = velmic::fuzz::mutate_request(data, size, max_size, seed / 16);
    if (changed != 0) return changed;
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

// Splices nodes of the second request into the first; for bytes that are
// not two requests, the first's head and the second's tail.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t max_out_size, unsigned seed) {
  size_t spliced = velmic::fuzz::cross_over_requests(data1, size1, data2, size2, out, max_out_size, seed);
  if (spliced != 0) return spliced;
  size_t head = seed % (size1 + 1);
  size_t tail = size2 - seed % (size2 + 1);
  if (head > max_out_size) head = max_out_size;
  if (tail > max_out_size - head) tail = max_out_size - head;
  std::memcpy(out, data1, head);
  std::memcpy(out + head, data2 + size2 - tail, tail);
  return head + tail;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmic::fuzz::check_command_runs(data, size);
  return 0;
}
