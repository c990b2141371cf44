// Mutated requests, seeded from compiled schemas: every requested file is
// generated in memory, twice, and rendered in every way the text layer can
// (the trees and texts compared), and one input in sixteen that does not amplify also
// goes through the whole command, which writes the files into a temporary
// directory or refuses names that lead outside it.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmic::fuzz::Generation;
  if (velmic::fuzz::generate_in_memory(data, size, true) == Generation::Amplifies) return 0;
  if (velmic::fuzz::input_hash(data, size) % 16 == 0) velmic::fuzz::run_command(data, size);
  return 0;
}
