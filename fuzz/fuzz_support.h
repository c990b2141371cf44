// What the fuzz targets run on one input: the whole code generation command
// on the bytes as a request stream, and the generation of every requested
// file in memory. Both end in a clean error or success, or the sanitizers
// and libFuzzer report the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmic::fuzz {

// Runs CodeGenerationCommand::run on the bytes, served from a memory file,
// with an output directory inside a temporary directory of this process
// (removed at exit). Not run are requests naming a file that would be
// written outside that directory, requests generate_in_memory finds
// amplifying, and streams declaring far more words than they hold (those end
// in "premature EOF" after a large allocation, which the tests cover).
void run_command(const uint8_t* data, size_t size);

// Reads the bytes as one message, builds the generator context and renders
// every requested file in memory, as the command does without writing, but
// with a traversal limit that grows with the request. False when the request
// exceeded that limit: it amplifies.
bool generate_in_memory(const uint8_t* data, size_t size);

// A fixed hash of the bytes, for choosing a share of inputs deterministically.
uint64_t input_hash(const uint8_t* data, size_t size);

}  // namespace velmic::fuzz
