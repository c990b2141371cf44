// Arbitrary bytes as the request stream of the code generation command.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmic::fuzz::run_command(data, size);
  return 0;
}
