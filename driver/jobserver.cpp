#include "driver/jobserver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "generator/module_writer.h"

namespace velmic {

namespace {

// A file descriptor number written in decimal, nothing else.
std::optional<int> parse_fd(std::string_view text) {
  int fd = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd < 0) return std::nullopt;
  return fd;
}

// Whether `fd` is open in this process, on a pipe or FIFO, for reading
// (`access` O_RDONLY) or writing (O_WRONLY).
bool is_pipe_end(int fd, int access, struct stat& info) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return false;
  int mode = flags & O_ACCMODE;
  if (mode != access && mode != O_RDWR) return false;
  return ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

JobserverAuth parse_jobserver_auth(std::string_view makeflags) {
  constexpr std::string_view PREFIXES[] = {"--jobserver-auth=", "--jobserver-fds="};
  std::optional<std::string_view> value;
  // Words after a lone "--" are variable definitions, not options.
  while (!makeflags.empty()) {
    size_t start = makeflags.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    makeflags.remove_prefix(start);
    std::string_view word = makeflags.substr(0, makeflags.find_first_of(" \t"));
    makeflags.remove_prefix(word.size());
    if (word == "--") break;
    for (std::string_view prefix : PREFIXES) {
      if (word.substr(0, prefix.size()) == prefix) value = word.substr(prefix.size());
    }
  }

  JobserverAuth auth;
  if (!value) return auth;
  constexpr std::string_view FIFO = "fifo:";
  if (value->substr(0, FIFO.size()) == FIFO) {
    if (value->size() > FIFO.size()) {
      auth.kind = JobserverAuth::Kind::Fifo;
      auth.fifo_path = value->substr(FIFO.size());
    }
    return auth;
  }
  size_t comma = value->find(',');
  if (comma == std::string_view::npos) return auth;
  std::optional<int> read_fd = parse_fd(value->substr(0, comma));
  std::optional<int> write_fd = parse_fd(value->substr(comma + 1));
  if (read_fd && write_fd) {
    auth.kind = JobserverAuth::Kind::Fds;
    auth.read_fd = *read_fd;
    auth.write_fd = *write_fd;
  }
  return auth;
}

JobTokens JobTokens::acquire(unsigned jobs, const EnvironmentLookup& environment) {
  JobTokens tokens = open(jobs, environment);
  tokens.take(tokens.cap_);
  return tokens;
}

JobTokens JobTokens::open(unsigned jobs, const EnvironmentLookup& environment) {
  JobTokens tokens;
  unsigned wanted = threads_for_jobs(jobs);
  bool under_cargo = false;
  std::optional<std::string> flags;
  for (const char* name : {"CARGO_MAKEFLAGS", "MAKEFLAGS", "MFLAGS"}) {
    flags = environment(name);
    if (flags) {
      under_cargo = name == std::string_view("CARGO_MAKEFLAGS");
      break;
    }
  }
  JobserverAuth auth = flags ? parse_jobserver_auth(*flags) : JobserverAuth();

  // Our own non-blocking description of the jobserver. A jobserver that
  // this process has but cannot take tokens from without waiting (no /proc
  // to reopen the pipe through) leaves it its one job.
  bool found = false;
  struct stat info, other;
  if (auth.kind == JobserverAuth::Kind::Fds && is_pipe_end(auth.read_fd, O_RDONLY, info) &&
      is_pipe_end(auth.write_fd, O_WRONLY, other) && same_file(info, other)) {
    found = true;
    std::string path = "/proc/self/fd/" + std::to_string(auth.read_fd);
    tokens.reader_ = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (tokens.reader_.get() >= 0 && ::fstat(tokens.reader_.get(), &other) == 0 && same_file(info, other)) {
      tokens.writer_ = auth.write_fd;
    }
  } else if (auth.kind == JobserverAuth::Kind::Fifo && ::stat(auth.fifo_path.c_str(), &info) == 0 &&
             S_ISFIFO(info.st_mode)) {
    found = true;
    tokens.reader_ = Fd(::open(auth.fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (tokens.reader_.get() >= 0 && ::fstat(tokens.reader_.get(), &other) == 0 && same_file(info, other)) {
      tokens.writer_ = tokens.reader_.get();
    }
  }
  if (tokens.writer_ < 0) {
    tokens.reader_.reset();
    tokens.cap_ = found || under_cargo ? 1 : wanted;
  } else {
    tokens.cap_ = wanted;
  }
  return tokens;
}

unsigned JobTokens::take(unsigned wanted) {
  wanted = std::clamp(wanted, 1u, cap_);
  if (writer_ < 0) return threads_ = std::max(threads_, wanted);
  // The tokens there are now, up to the number wanted: a read that finds
  // the jobserver empty (EAGAIN) or without writers (0) ends the taking.
  char buffer[256];
  while (tokens_.size() + 1 < wanted) {
    size_t room = std::min<size_t>(wanted - 1 - tokens_.size(), sizeof buffer);
    ssize_t got = ::read(reader_.get(), buffer, room);
    if (got > 0) {
      tokens_.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return threads_ = 1 + static_cast<unsigned>(tokens_.size());
}

JobTokens::JobTokens(JobTokens&& other) noexcept
    : threads_(other.threads_),
      cap_(other.cap_),
      reader_(std::move(other.reader_)),
      writer_(std::exchange(other.writer_, -1)),
      tokens_(std::exchange(other.tokens_, std::string())) {}

JobTokens::~JobTokens() {
  // reader_ stays open until the bytes are back, so the pipe always has a
  // reader and the write cannot raise SIGPIPE.
  std::string_view rest = tokens_;
  while (!rest.empty() && writer_ >= 0) {
    ssize_t written = ::write(writer_, rest.data(), rest.size());
    if (written > 0) {
      rest.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      // Someone else's non-blocking write end, full for now.
      pollfd ready{writer_, POLLOUT, 0};
      ::poll(&ready, 1, -1);
    } else {
      break;
    }
  }
}

}  // namespace velmic
