// The dependency file of a run (--depfile): one rule in Make's syntax, which
// Make's include, Ninja's `deps = gcc` and CMake's DEPFILE all read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmic {

// "TARGETS: PREREQUISITES", one prerequisite per continued line, then an
// empty rule for each prerequisite, so that make does not stop at a
// prerequisite that was deleted since (as gcc's -MP does). A space, '#' and
// ':' take a backslash and '$' is doubled, as both tools unescape them. A
// path the two tools would not both read back as itself raises, naming it
// and `depfile`: a control character, a character at which Ninja ends a path
// (quotes, '&', ';', '*', '?', '<', '>', '|', '^', '`', '\'), one Make reads
// as something else ('[' or ']' as a wildcard, '=' as a variable, a leading
// '~' as a home directory, NAME(MEMBER) as an archive member, '%' in a
// target as a pattern), and a ':' at the end, which Ninja cannot unescape.
std::string depfile_text(const std::vector<std::filesystem::path>& targets,
                         const std::vector<std::filesystem::path>& prerequisites, const std::filesystem::path& depfile);

// Raises, naming it, when something at `path` is not a regular file: checked
// before any module is written, as the depfile is written last.
void check_depfile_file(const std::filesystem::path& path);

// Raises as depfile_text would for these paths: the outputs, and the inputs
// known before the run, are checked before any module is written.
void check_depfile_paths(const std::vector<std::filesystem::path>& targets,
                         const std::vector<std::filesystem::path>& prerequisites, const std::filesystem::path& depfile);

// Writes depfile_text at `path` unless the file holds it already, replacing
// the file whole (see OutputFile) and creating its missing directories.
// Raises "could not write the depfile \"PATH\": ..." when it cannot.
void write_depfile(const std::filesystem::path& path, const std::vector<std::filesystem::path>& targets,
                   const std::vector<std::filesystem::path>& prerequisites);

}  // namespace velmic
