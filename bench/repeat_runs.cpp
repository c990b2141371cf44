// Runs velmic::CodeGenerationCommand on one stored request many times in one
// process, as a build server, an editor plugin or a test suite that links the
// library would, and prints the process's memory after each run:
//
//     repeat_runs REQUEST OUT_DIR RUNS JOBS STOP_ABOVE_MB
//
// JOBS is passed to jobs(): 0 is the library's default, one thread per core.
// Every run starts from an empty OUT_DIR, so each does the same work as the
// first. After run k it prints "k PEAK_KB CURRENT_KB SECONDS": the peak
// resident memory of the process so far (getrusage), its resident memory now
// (/proc/self/statm) and the run's wall time. It stops with exit status 3
// after the first run that leaves more than STOP_ABOVE_MB resident, so that a
// leak cannot take the machine's memory; a run that fails prints its error and
// exits with status 1.
#include <sys/resource.h>
#include <unistd.h>
#include <velmic/code_generation_command.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

long peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long current_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: repeat_runs REQUEST OUT_DIR RUNS JOBS STOP_ABOVE_MB\n");
    return 2;
  }
  const std::filesystem::path request = argv[1];
  const std::filesystem::path out = argv[2];
  const long runs = std::atol(argv[3]);
  const long stop_above_kb = std::atol(argv[5]) * 1000000 / 1024;

  velmic::CodeGenerationCommand command;
  command.output_directory(out).jobs(static_cast<unsigned>(std::atol(argv[4])));
  for (long k = 1; k <= runs; ++k) {
    std::filesystem::remove_all(out);
    auto start = std::chrono::steady_clock::now();
    velmic::Status status = command.run_file(request);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (status) {
      std::fprintf(stderr, "run %ld: %s\n", k, status->display().c_str());
      return 1;
    }
    long current = current_kb();
    std::printf("%ld %ld %ld %.6f\n", k, peak_kb(), current, took.count());
    std::fflush(stdout);
    if (current > stop_above_kb) return 3;
  }
  return 0;
}
