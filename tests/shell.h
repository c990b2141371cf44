// Running programs from tests through /bin/sh, with their output captured.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support.h"

namespace velmic::testing {

struct ShellResult {
  // The exit status, or -1 when the program did not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

// Single-quoted for /bin/sh.
inline std::string quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `command` with /bin/sh and the test's environment; standard input is
// empty unless the command redirects it.
inline ShellResult shell(const std::string& command) {
  TempDir dir;
  std::string full = "( " + command + " ) </dev/null 2>" + quote((dir / "err").string());
  ShellResult result;
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = read_file(dir / "err");
  return result;
}

// A Rust tool ("rustc", "cargo") that runs: the one its upper-case variable
// names (RUSTC, CARGO), else rustup's, else the one on PATH. Empty when none
// runs, so that tests needing it can skip.
inline std::string find_rust_tool(const std::string& name) {
  std::string variable;
  for (char c : name) variable += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  std::string tool;
  if (const char* set = std::getenv(variable.c_str()); set != nullptr && *set != '\0') {
    tool = set;
  } else if (std::filesystem::exists("/root/.cargo/bin/" + name)) {
    tool = "/root/.cargo/bin/" + name;
  } else {
    auto found = shell("command -v " + quote(name));
    if (found.status != 0) return {};
    tool = found.out.substr(0, found.out.find('\n'));
  }
  return shell(quote(tool) + " --version >/dev/null").status == 0 ? tool : std::string();
}

}  // namespace velmic::testing

// The tests that run programs name these unqualified.
namespace velmic {

using testing::find_rust_tool;
using testing::quote;
using testing::shell;

}  // namespace velmic
