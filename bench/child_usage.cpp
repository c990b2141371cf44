// Runs a command and writes what it cost to a file, for bench/*.py:
//
//     child_usage REPORT COMMAND [ARG...]
//
// REPORT gets one line: "PID WALL USER SYSTEM MAXRSS_KB VOLUNTARY INVOLUNTARY
// STATUS": the command's process id, its wall, user and system seconds, its
// peak resident memory and context switches from wait4(2), and its exit
// status (128 + the signal that ended it). The command inherits the standard
// streams; this program exits with the command's status.
//
// Why not measure from Python: Linux counts into a process's peak resident
// memory the peak of the memory it had before exec, and a child started by
// the benchmark's Python process begins as a copy of it (tens of MB, more after
// it has read a module). A child of this small program begins at this
// program's few hundred KB, so its peak is its own.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: child_usage REPORT COMMAND [ARG...]\n");
    return 2;
  }
  // Opened before the start, so that a report that cannot be written stops
  // the run before the command has done anything.
  FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::fprintf(stderr, "child_usage: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  double start = now();
  pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "child_usage: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (pid == 0) {
    std::fclose(report);
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "child_usage: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "child_usage: wait4: %s\n", std::strerror(errno));
      return 2;
    }
  }
  double wall = now() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(report, "%d %.6f %.6f %.6f %ld %ld %ld %d\n", static_cast<int>(pid), wall, seconds(usage.ru_utime),
               seconds(usage.ru_stime), usage.ru_maxrss, usage.ru_nvcsw, usage.ru_nivcsw, code);
  if (std::fclose(report) != 0) return 2;
  return code;
}
