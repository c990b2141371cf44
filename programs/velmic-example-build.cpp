// velmic-example-build: the build step of the example crate example/crates/app,
// run from the crate's directory. Declares the crate's two schema files as
// inputs, compiles them and writes their Rust modules to $OUT_DIR.
#include <signal.h>
#include <velmic/compiler_command.h>

#include <cstdio>
#include <string>

#include "generator/error.h"
#include "generator/files/temporary_file.h"

int main() {
  // A closed pipe must show up as a write error, not end the program; the
  // children get the default action back.
  ::signal(SIGPIPE, SIG_IGN);
  velmic::remove_temporary_files_on_signals();

  const char directives[] =
      "cargo:rerun-if-changed=../../schemas/application.capnp\n"
      "cargo:rerun-if-changed=../../schemas/profile.capnp\n";
  if (std::fputs(directives, stdout) == EOF || std::fflush(stdout) != 0) {
    std::perror("failed printing to stdout");
    return 1;
  }

  velmic::CompilerCommand command;
  command.src_prefix("../../schemas").file("../../schemas/application.capnp").file("../../schemas/profile.capnp");
  if (velmic::Status error = command.run()) {
    std::string message = "compile application.capnp: " + error->debug() + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    return 1;
  }
  return 0;
}
