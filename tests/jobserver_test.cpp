#include "driver/jobserver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "tests/support.h"

namespace velmic {
namespace {

// What the test's end of a jobserver holds now, read without waiting.
std::string drain(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string bytes;
  char buffer[64];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(got));
  std::sort(bytes.begin(), bytes.end());
  return bytes;
}

TEST(Jobserver, MakeFlagsAreParsed) {
  using Kind = JobserverAuth::Kind;
  struct Case {
    std::string flags;
    Kind kind;
    int read_fd, write_fd;
    std::string fifo_path;
  };
  const Case cases[] = {
      {"-j --jobserver-fds=3,4 --jobserver-auth=3,4", Kind::Fds, 3, 4, ""},
      {" -j4 --jobserver-auth=fifo:/tmp/GMfifo12", Kind::Fifo, -1, -1, "/tmp/GMfifo12"},
      {"w -j --jobserver-auth=7,8\t--jobserver-fds=5,6", Kind::Fds, 5, 6, ""},
      {"-j --jobserver-auth=5,6 --jobserver-auth=x", Kind::None, -1, -1, ""},
      {"-j4 -- X=--jobserver-auth=3,4", Kind::None, -1, -1, ""},
      {"--jobserver-auth=3", Kind::None, -1, -1, ""},
      {"--jobserver-auth=-1,-1", Kind::None, -1, -1, ""},
      {"--jobserver-auth=3,4x", Kind::None, -1, -1, ""},
      {"--jobserver-auth=fifo:", Kind::None, -1, -1, ""},
      {"--jobserver-auth=velmic_sem", Kind::None, -1, -1, ""},
      {"", Kind::None, -1, -1, ""},
  };
  for (const auto& c : cases) {
    JobserverAuth auth = parse_jobserver_auth(c.flags);
    EXPECT_EQ(auth.kind, c.kind) << c.flags;
    EXPECT_EQ(auth.read_fd, c.read_fd) << c.flags;
    EXPECT_EQ(auth.write_fd, c.write_fd) << c.flags;
    EXPECT_EQ(auth.fifo_path, c.fifo_path) << c.flags;
  }
}

// A jobserver made here holding `tokens`, the environment of each case with
// {R}, {W} (its pipe's ends), {FIFO} (a FIFO holding the same tokens),
// {CLOSED} (a descriptor that is not open) and {FILE} (a regular file)
// filled in, against the threads acquire gives and the tokens it takes for
// them; once they are destroyed the jobserver holds every token again.
TEST(Jobserver, ThreadsComeFromTheTokensTheEnvironmentNames) {
  struct Case {
    std::map<std::string, std::string> environment;
    unsigned jobs;
    std::string tokens;
    unsigned threads;
    // The tokens it holds meanwhile.
    size_t taken;
  };
  const std::string cargo = "-j --jobserver-fds={R},{W} --jobserver-auth={R},{W}";
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const Case cases[] = {
      // Cargo's jobserver: as many as wanted, or as there are.
      {{{"CARGO_MAKEFLAGS", cargo}}, 3, "abc", 3, 2},
      {{{"CARGO_MAKEFLAGS", cargo}}, 8, "abc", 4, 3},
      {{{"CARGO_MAKEFLAGS", cargo}}, 1, "abc", 1, 0},
      // cargo build -j1: the pipe is empty.
      {{{"CARGO_MAKEFLAGS", cargo}}, 8, "", 1, 0},
      // make's forms, in MAKEFLAGS or MFLAGS.
      {{{"MAKEFLAGS", " -j4 --jobserver-auth={R},{W}"}}, 2, "++++", 2, 1},
      {{{"MFLAGS", "-j --jobserver-fds={R},{W}"}}, 8, "++", 3, 2},
      {{{"MAKEFLAGS", "-j4 --jobserver-auth=fifo:{FIFO}"}}, 8, "+++", 4, 3},
      // The first variable set decides, even an empty one.
      {{{"CARGO_MAKEFLAGS", ""}, {"MAKEFLAGS", "--jobserver-auth={R},{W}"}}, 8, "abc", 1, 0},
      {{{"MAKEFLAGS", cargo}, {"MFLAGS", "-j"}}, 8, "abc", 4, 3},
      // No usable jobserver: one thread under Cargo, the setting elsewhere.
      {{{"CARGO_MAKEFLAGS", "-j --jobserver-auth=banana"}}, 8, "abc", 1, 0},
      {{{"CARGO_MAKEFLAGS", "-j --jobserver-auth={CLOSED},{CLOSED}"}}, 8, "abc", 1, 0},
      {{{"MAKEFLAGS", "-j --jobserver-auth={CLOSED},{CLOSED}"}}, 5, "abc", 5, 0},
      {{{"MAKEFLAGS", "-j --jobserver-auth={W},{R}"}}, 5, "abc", 5, 0},
      {{{"MAKEFLAGS", "-j --jobserver-auth={FILE},{FILE}"}}, 5, "abc", 5, 0},
      {{{"MAKEFLAGS", "-j --jobserver-auth=fifo:{FILE_PATH}"}}, 5, "abc", 5, 0},
      {{{"MAKEFLAGS", "-j --jobserver-auth={R},{R}"}}, 5, "abc", 5, 0},
      {{}, 5, "abc", 5, 0},
      {{}, 0, "abc", cores, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], c.tokens.data(), c.tokens.size()), static_cast<ssize_t>(c.tokens.size()));
    fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int fifo_fd = ::open(fifo.c_str(), O_RDWR);
    ASSERT_EQ(::write(fifo_fd, c.tokens.data(), c.tokens.size()), static_cast<ssize_t>(c.tokens.size()));
    write_file(dir / "file", "");
    int file = ::open((dir / "file").c_str(), O_RDWR);
    int closed = ::dup(file);
    ::close(closed);
    const std::pair<std::string, std::string> fills[] = {
        {"{R}", std::to_string(ends[0])}, {"{W}", std::to_string(ends[1])},
        {"{FIFO}", fifo.string()},        {"{CLOSED}", std::to_string(closed)},
        {"{FILE}", std::to_string(file)}, {"{FILE_PATH}", (dir / "file").string()}};
    std::map<std::string, std::string> environment;
    std::string shown;
    for (auto [name, value] : c.environment) {
      for (const auto& [from, to] : fills) {
        for (size_t at; (at = value.find(from)) != std::string::npos;) value.replace(at, from.size(), to);
      }
      shown += name + "=" + value + " ";
      environment[name] = value;
    }
    shown += "jobs " + std::to_string(c.jobs);
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    bool uses_fifo = std::any_of(c.environment.begin(), c.environment.end(),
                                 [](const auto& entry) { return entry.second.find("{FIFO}") != std::string::npos; });
    int holder = uses_fifo ? fifo_fd : ends[0];
    int giver = uses_fifo ? fifo_fd : ends[1];

    {
      JobTokens tokens = JobTokens::acquire(c.jobs, lookup);
      // A move hands the tokens over: they go back once, not twice.
      JobTokens moved = std::move(tokens);
      EXPECT_EQ(moved.threads(), c.threads) << shown;
      std::string left = drain(holder);
      EXPECT_EQ(left.size(), c.tokens.size() - c.taken) << shown;
      ASSERT_EQ(::write(giver, left.data(), left.size()), static_cast<ssize_t>(left.size()));
    }
    std::string sorted = c.tokens;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(drain(holder), sorted) << shown;
    for (int fd : {ends[0], ends[1], fifo_fd, file}) ::close(fd);
  }
}

// Opened, the jobserver keeps its tokens; take() takes those for the threads
// wanted, within what acquire would take, and they go back at the end.
TEST(Jobserver, TokensAreTakenOnlyForTheThreadsWanted) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "abcde", 5), 5);
  const std::string flags = "-j --jobserver-auth=" + std::to_string(ends[0]) + "," + std::to_string(ends[1]);
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    if (name == std::string_view("CARGO_MAKEFLAGS")) return flags;
    return std::nullopt;
  };
  {
    JobTokens tokens = JobTokens::open(4, lookup);
    EXPECT_EQ(tokens.threads(), 1u);
    EXPECT_EQ(tokens.take(3), 3u);
    EXPECT_EQ(tokens.take(9), 4u);  // no more than jobs 4 allows
    std::string left = drain(ends[0]);
    EXPECT_EQ(left, "de");
    ASSERT_EQ(::write(ends[1], left.data(), left.size()), 2);
  }
  std::string all = drain(ends[0]);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, "abcde");
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace velmic
