/*
 * Builds the text of a dependency file and writes it. Every path passes through append_escaped,
 * which raises if unwritable gives a reason against it and otherwise appends it escaped. The early
 * check and the final write both use depfile_text, so they apply the same rules to a path.
 */
#include "generator/files/depfile.h"

#include <optional>
#include <string_view>

#include "generator/error.h"
#include "generator/files/io.h"
#include "generator/files/output_file.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"
#include "generator/text/unicode.h"

namespace velmic {

namespace {

// The side of the colon a path is on; it matters only to the test for '%'.
enum class Role { Target, Prerequisite };

// Why neither tool can be given `path` as it is, or nothing.
std::optional<std::string> unwritable(std::string_view path, Role role) {
  if (path.empty()) return "a path cannot be empty";
  for (size_t i = 0; i < path.size();) {
    // Decodes whole code points, so that is_control is given characters beyond ASCII too, not
    // their single bytes.
    auto [length, c] = decode_utf8_lossy_at(path, i);
    i += length;
    if (is_control(c)) return "Make and Ninja cannot read a control character in a path";
    // Ninja's depfile reader ends a path at each of these, and has no
    // escape for them; a backslash before anything but a space, '#' or ':'
    // is a character of the path to one tool and an escape to the other.
    if (c < 0x80 && std::string_view("'\"&;*?<>|^`\\").find(static_cast<char>(c)) != std::string_view::npos) {
      // The c < 0x80 test must come before the cast to char: U+0127 would otherwise be cut to 0x27
      // and taken for a single quote.
      return fmt("Ninja ends a path at {}", {rust_debug_string(std::string(1, static_cast<char>(c)))});
    }
    if (c == '[' || c == ']')
      return fmt("Make reads {} as a wildcard", {rust_debug_string(std::string(1, static_cast<char>(c)))});
    if (c == '=') return std::string("Make reads \"=\" as a variable assignment");
    if (c == '%' && role == Role::Target) return std::string("Make reads \"%\" in a target as a pattern");
  }
  // The tests from here on depend on position: "a~b" passes and "~a" does not. front and back need
  // the empty path to have been refused above.
  if (path.front() == '~') return "Make reads a leading \"~\" as a home directory";
  // A ':' elsewhere in the path is accepted, and append_escaped puts a backslash before it.
  if (path.back() == ':') return "Ninja cannot read a path that ends in \":\"";
  // Both parts are needed: "lib(x)" is refused, while "x)" and "(x)y" pass.
  if (path.back() == ')' && path.find('(') != std::string_view::npos) {
    return "Make reads NAME(MEMBER) as an archive member";
  }
  return std::nullopt;
}

// `path` as both tools read it back: a space, '#' and ':' after a
// backslash, '$' doubled.
void append_escaped(std::string& out, const std::filesystem::path& path, Role role,
                    const std::filesystem::path& depfile) {
  const std::string& text = path.native();
  // Tested before anything is appended, so a refused path leaves out as it was.
  if (auto reason = unwritable(text, role)) {
    fail(fmt("cannot name {} in the depfile {}: {}",
             {rust_debug_string(text), rust_debug_string(depfile.native()), *reason}));
  }
  for (char c : text) {
    if (c == ' ' || c == '#' || c == ':') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
}

}  // namespace

std::string depfile_text(const std::vector<std::filesystem::path>& targets,
                         const std::vector<std::filesystem::path>& prerequisites,
                         const std::filesystem::path& depfile) {
  std::string text;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i > 0) text += ' ';
    append_escaped(text, targets[i], Role::Target, depfile);
  }
  text += ':';
  // The empty rules are gathered apart, because they can only follow once the main rule's
  // continued lines have ended.
  std::string phony;
  for (const auto& prerequisite : prerequisites) {
    text += " \\\n  ";
    append_escaped(text, prerequisite, Role::Prerequisite, depfile);
    append_escaped(phony, prerequisite, Role::Prerequisite, depfile);
    phony += ":\n";
  }
  // Ends the main rule. Without prerequisites the text is just the targets, a colon and this
  // newline.
  text += '\n';
  return text + phony;
}

void check_depfile_file(const std::filesystem::path& path) {
  check_regular_or_missing("could not write the depfile", path.native());
}

void check_depfile_paths(const std::vector<std::filesystem::path>& targets,
                         const std::vector<std::filesystem::path>& prerequisites, const std::filesystem::path& depfile) {
  // The text is dropped; the call is made for the error it raises.
  depfile_text(targets, prerequisites, depfile);
}

void write_depfile(const std::filesystem::path& path, const std::vector<std::filesystem::path>& targets,
                   const std::vector<std::filesystem::path>& prerequisites) {
  // The text is complete before write_whole_file is called, so a path that cannot be named raises
  // before the write begins.
  write_whole_file(path.native(), depfile_text(targets, prerequisites, path), "could not write the depfile", true);
}

}  // namespace velmic
