// What the fuzz targets run on one input: the whole code generation command
// on the bytes as a request stream, and the generation of every requested
// file in memory. Both end in a clean error or success, or the sanitizers
// and libFuzzer report the input.
#pragma once

#include <capnp/common.h>
#include <kj/array.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace velmic::fuzz {

// How generating a request in memory went.
enum class Generation {
  // Success, or a clean error.
  Clean,
  // The request exceeded the traversal limit, which grows with its size: it
  // would multiply a few bytes into far more work, and the command refuses
  // it in the same way.
  Amplifies,
  // A requested file's name leads outside the output directory: the command
  // must refuse it.
  NamesOutside,
};

// A temporary directory of this process (removed at exit) with the output
// directory one level below it, so that even a path resolving to the output
// directory's parent stays inside it.
class OutputDirectory {
 public:
  OutputDirectory();
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& output() const { return output_; }
  // Removes the output directory and all it holds.
  void clear() const;
  // Leaves the output directory there and empty. The command remembers each
  // directory it swept for abandoned temporary files by its inode: one made
  // again for every input would grow that memory for the whole campaign.
  void empty() const;
  // Whether nothing but the output directory appeared beside it: a file
  // written through ".." in a name.
  bool holds_only_output() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path output_;
};

// Whether the bytes frame one whole message the command reads (a segment
// table it accepts, and all the words it declares); a stream declaring far
// more words than it holds ends in "premature EOF" after a large allocation,
// which the tests cover.
bool frames_whole_message(const uint8_t* data, size_t size);

// Reads the bytes as one message, builds the generator context and renders
// every requested file in memory, as the command does without writing, but
// with a traversal limit that grows with the request. With check_rendering,
// generates each file twice, and renders it in every way the text layer
// can, aborting unless the trees are equal and the texts the same.
Generation generate_in_memory(const uint8_t* data, size_t size, bool check_rendering = false);

// Runs CodeGenerationCommand::run on the bytes, served from a memory file,
// with an output directory inside a temporary directory of this process
// (removed at exit). A whole message is run unless generate_in_memory finds
// that it amplifies; one naming a file outside the output directory must be
// refused, and nothing may appear outside that directory; a stream declaring far more words than it holds is not run
// (it ends in "premature EOF" after a large allocation, which the tests
// cover).
void run_command(const uint8_t* data, size_t size);

// The bytes as aligned words, the last one padded with zeros.
kj::Array<capnp::word> to_words(const uint8_t* data, size_t size);

// A file in memory holding the bytes, read from its start; aborts when it
// cannot be made.
int memory_file(const uint8_t* data, size_t size);

// A fixed hash of the bytes, for choosing a share of inputs deterministically.
uint64_t input_hash(const uint8_t* data, size_t size);

}  // namespace velmic::fuzz
