// Generating and writing the planned modules, on one thread or several.
//
// A module is its header, then the text of each top-level declaration of its
// schema file. The declarations are generated in jobs of consecutive ones;
// the calling thread writes every module strictly in order while worker
// threads, and the calling thread itself whenever the job it writes is in
// other hands, generate the jobs ahead of it. A job's text goes through a
// ring of fixed size to the writer as it is rendered, so a declaration of
// any size is written while it is generated and never held whole. The bytes
// of every module are the same whatever the number of threads, and so is the
// first error in module order, which is the one raised. A node generated in
// two parts is found when the later part is written, as one walk would find
// it.
#pragma once

#include <capnp/common.h>
#include <kj/array.h>

#include <filesystem>
#include <vector>

#include "generator/model/context.h"
#include "generator/model/output_plan.h"
#include "generator/run_mode.h"
#include "generator/text/text_arena.h"

namespace velmic {

struct ModuleWriting {
  // At most this many threads, the calling one included; 0 or 1 means one.
  unsigned threads = 1;
  // The request's words the context was made from: every thread shares the
  // context, and each worker thread reads the words through a ThreadReader
  // of its own, so that the threads share no counter the message reader
  // writes.
  kj::ArrayPtr<const capnp::word> words;
  RunMode mode = RunMode::Write;
  // Where the arena of each part's text draws its chunks from, if anywhere.
  TextChunks* text_chunks = nullptr;
};

// The threads a `jobs` setting allows: `jobs`, or with 0 one per core (at
// least one).
unsigned threads_for_jobs(unsigned jobs);

// The threads worth starting of `threads` allowed: never more than the
// cores, and none whose start costs more than it saves, so that a small
// request stays on one thread.
unsigned threads_that_help(unsigned threads, size_t request_bytes);

// While one lives, a run starts the threads allowed whatever its request's
// size (still never more than the cores): tests compare small requests on
// several threads with one.
class ThreadsAsAsked {
 public:
  ThreadsAsAsked();
  ~ThreadsAsAsked();
  ThreadsAsAsked(const ThreadsAsAsked&) = delete;
  ThreadsAsAsked& operator=(const ThreadsAsAsked&) = delete;
};

// Writes every planned module in order, each unless it is unchanged (in a
// check, writes nothing); the paths of those that differed, in order.
std::vector<std::filesystem::path> write_modules(const GeneratorContext& ctx, const std::vector<PlannedModule>& modules,
                                                 const ModuleWriting& writing);

}  // namespace velmic
