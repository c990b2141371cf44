// The threads a build step may take. GNU make and Cargo share a build's jobs
// through a jobserver: a pipe, or a named FIFO, that holds one byte, a token,
// for each job that may run besides the ones running. A program they start
// owns one job, its own thread, and must take a token for every thread more.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "driver/environment.h"
#include "generator/files/io.h"

namespace velmic {

// Where a jobserver's tokens are, as the make flags name them.
struct JobserverAuth {
  enum class Kind { None, Fds, Fifo };
  Kind kind = Kind::None;
  // Kind::Fds: the inherited ends of the pipe.
  int read_fd = -1;
  int write_fd = -1;
  // Kind::Fifo: the FIFO's path.
  std::string fifo_path;
};

// The last "--jobserver-auth=R,W", "--jobserver-fds=R,W" or
// "--jobserver-auth=fifo:PATH" word of a MAKEFLAGS value before any "--";
// Kind::None when there is none or it has another form.
JobserverAuth parse_jobserver_auth(std::string_view makeflags);

// The threads one generation may use, and the jobserver tokens taken for
// them, which go back to the jobserver when it is destroyed.
class JobTokens {
 public:
  // Finds the jobserver in CARGO_MAKEFLAGS, or else MAKEFLAGS, or else
  // MFLAGS (the first of them that is set) and takes, without waiting, up
  // to threads_for_jobs(jobs) - 1 tokens from it: threads() is one more than
  // the tokens it got. A pipe must be open in this process, readable at R
  // and writable at W; a FIFO must be one. A jobserver that is there but
  // cannot be read without waiting (no /proc to reopen the pipe through)
  // gives 1. Without one, threads() is 1 under Cargo (CARGO_MAKEFLAGS set),
  // which gave the build step one job and no way to ask for more, and
  // threads_for_jobs(jobs) otherwise.
  static JobTokens acquire(unsigned jobs, const EnvironmentLookup& environment = process_environment);
  // The same jobserver found and opened, no token taken yet: take() takes
  // them once it is known how many threads would help. It must be opened
  // before the process makes pipes of its own, which could take the numbers
  // of jobserver descriptors it never got.
  static JobTokens open(unsigned jobs, const EnvironmentLookup& environment = process_environment);
  // Takes tokens for up to `wanted` threads in all (within what acquire
  // would take), without waiting; the threads it has now.
  unsigned take(unsigned wanted);

  JobTokens(JobTokens&& other) noexcept;
  JobTokens& operator=(JobTokens&&) = delete;
  JobTokens(const JobTokens&) = delete;
  JobTokens& operator=(const JobTokens&) = delete;
  // Writes back exactly the bytes it read.
  ~JobTokens();

  unsigned threads() const { return threads_; }

 private:
  JobTokens() = default;

  unsigned threads_ = 1;
  unsigned cap_ = 1;  // the threads it may take tokens for
  // A file description of our own on the jobserver: the pipe reopened
  // through /proc, or the FIFO, non-blocking, so that a token another job
  // took first cannot leave a read waiting. The inherited description is
  // shared with other processes and keeps its flags.
  Fd reader_;
  // Where tokens go back: the inherited write end (never closed here) or
  // the FIFO's own descriptor.
  int writer_ = -1;
  std::string tokens_;
};

}  // namespace velmic
