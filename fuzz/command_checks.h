// The differential checks of the structure-aware target: the whole command
// runs on one request several times, into scratch directories reused from
// input to input, and the runs must agree. Each check that fails prints what
// differed and aborts, which libFuzzer reports as a finding:
//   - one thread and four threads end in the same error, or write the same
//     files with the same bytes, for every request within the traversal
//     limit, also when they fail half way;
//   - with doc comments on, written over the files of the run without them,
//     the modules and the include file with their `///` lines removed are
//     exactly those written with doc comments off, unless reading the
//     comments is what fails (a limit, or a comment list the message reader
//     refuses, read only when comments are asked for);
//   - the include file names exactly the modules written, each once;
//   - nothing appears beside the output directory, and a run leaves no
//     temporary file, no empty directory and, when it fails, no include file;
//   - a check right after a run that succeeded finds nothing to change and
//     writes nothing;
//   - on one input in eight that generates, a directory or a FIFO put where
//     a module goes makes the next run fail and stays, and a module with a
//     second name (a hard link) is rewritten in place.
// The settings vary with the input's hash: the include file's place, the
// parent module, where the raw request is stored, a crate for imported
// files, and whether the runs go through the call the build driver makes,
// which also reads the names of the request's files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmic::fuzz {

void check_command_runs(const uint8_t* data, size_t size);

}  // namespace velmic::fuzz
