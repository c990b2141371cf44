// capnpc-velmic-rust: the plugin that `capnp compile -o velmic-rust:DIR`
// runs. capnp starts it in DIR with the compiled request on standard input;
// it writes one module per requested file relative to DIR.
#include <signal.h>
#include <unistd.h>
#include <velmic/version.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "driver/jobserver.h"
#include "generator/command.h"
#include "generator/error.h"
#include "generator/files/temporary_file.h"

namespace {

constexpr std::string_view USAGE =
    "usage: capnp compile -o velmic-rust:OUTDIR FILE.capnp...\n"
    "capnpc-velmic-rust reads a CodeGeneratorRequest on standard input and writes one\n"
    "{stem}_capnp.rs module per requested file under the current directory.\n";

bool print(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must show up as a write error, not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  velmic::remove_temporary_files_on_signals();

  std::string_view arg = argc > 1 ? argv[1] : "";
  if (argc == 2 && arg == "--version") return print(stdout, "capnpc-velmic-rust " VELMIC_VERSION "\n") ? 0 : 1;
  if (argc == 2 && (arg == "--help" || arg == "-h")) return print(stdout, USAGE) ? 0 : 1;
  if (argc > 1) {
    print(stderr, "capnpc-velmic-rust: unexpected argument '" + std::string(arg) + "'\n");
    print(stderr, USAGE);
    return 2;
  }

  // Under make or Cargo, threads past the first come from their jobserver.
  velmic::JobTokens tokens = velmic::JobTokens::acquire(0);
  if (velmic::Status error = velmic::CodeGenerationCommand().jobs(tokens.threads()).run(STDIN_FILENO)) {
    print(stderr, "capnpc-velmic-rust: " + error->display() + "\n");
    return 1;
  }
  return 0;
}
