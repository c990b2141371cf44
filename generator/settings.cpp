/*
 * Turns the text of each generation option into a field of GenerationSettings, refusing bad values
 * with a one-line reason. A caller walks the table from generation_options, matches a name and
 * calls that row's setter with the value. The setters that parse check first and store last, so a
 * value that raises leaves its field as it was. Crate names set without the table go through
 * check_generation_settings, which applies the same identifier rule.
 */
#include "generator/settings.h"

#include <charconv>
#include <optional>
#include <string>

#include "generator/error.h"
#include "generator/model/names.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// ASCII only: "my_crate2" passes, while "my-crate" fails at the hyphen and "2d" at its first
// character. A lone "_" is refused because Rust does not take it as a name.
bool is_identifier(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || !letter(text[0]) || text == "_") return false;
  for (char c : text) {
    if (!letter(c) && !digit(c)) return false;
  }
  return true;
}

// Raises unless `crate` can start a Rust path: `source` says where it was
// given.
void check_crate_name(const std::string& crate, std::string_view source) {
  if (!is_identifier(crate)) {
    fail(fmt("invalid crate name '{}' {}: expected an identifier (use _ for -)", {crate, source}));
  }
}

// "0x" and one to sixteen hexadecimal digits.
std::optional<uint64_t> parse_id(std::string_view text) {
  // The upper bound of 18 is the prefix plus 16 digits of four bits each, so the value fills 64
  // bits at most and the shift below never pushes a digit out.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return {};
  uint64_t value = 0;
  for (char c : text.substr(2)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return {};
    // The shift binds tighter than the or: "0x1f" gives 1, then 16 | 15 = 31.
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

// "a::b" -> {"a", "b"}, checked by the generator's own rule, so that an
// option refuses exactly the paths generation would.
void set_default_parent_module(GenerationSettings& settings, std::string_view text) {
  std::vector<std::string> segments;
  for (size_t start = 0;;) {
    size_t separator = text.find("::", start);
    // With no separator left, npos as the length takes the rest of the text. Empty parts are kept
    // for the check to judge: "a::" gives "a" and "", and an empty text gives one empty segment.
    segments.emplace_back(text.substr(start, separator == std::string_view::npos ? separator : separator - start));
    if (separator == std::string_view::npos) break;
    start = separator + 2;
  }
  check_module_path(segments, "for --default-parent-module");
  settings.default_parent_module = std::move(segments);
}

// CRATE=0xID; one id given to two crates is a contradiction.
void add_crate_provides(GenerationSettings& settings, std::string_view value) {
  // Splits at the first "=", so a second one ends up in the id, where parse_id refuses it.
  auto equals = value.find('=');
  if (equals == std::string_view::npos) fail(fmt("--crate-provides needs CRATE=0xID, not '{}'", {value}));
  std::string crate(value.substr(0, equals));
  std::string_view id_text = value.substr(equals + 1);
  check_crate_name(crate, "for --crate-provides");
  std::optional<uint64_t> id = parse_id(id_text);
  // The dereference of id further down relies on fail not returning.
  if (!id) {
    fail(fmt("invalid file id '{}' for --crate-provides: expected 0x and up to 16 hexadecimal digits", {id_text}));
  }
  // An existing entry is left alone by emplace, so repeating the same pair is harmless. Ids
  // compare as numbers: 0x1f and 0x1F are one key.
  auto [entry, added] = settings.crates_provide_map.emplace(*id, crate);
  if (!added && entry->second != crate) {
    fail(fmt("file id {} is given to two crates, {} and {}", {id_text, entry->second, crate}));
  }
}

void set_include_file(GenerationSettings& settings, std::string_view value) { settings.include_file = value; }

void set_doc_comments(GenerationSettings& settings, std::string_view) { settings.doc_comments = true; }

// A decimal number of threads; 0, as leaving the option out, means one per
// core, as jobs(0) does on the builders.
void set_jobs(GenerationSettings& settings, std::string_view text) {
  unsigned jobs = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  // The empty test must come before text[0] is read. Parsing "4x" stops at the x, short of the
  // end, and a number too large for unsigned sets the error, so both are refused.
  if (text.empty() || text[0] == '+' || error != std::errc() || end != text.data() + text.size()) {
    fail(fmt("invalid value '{}' for --jobs: expected a number of threads (0 for one per core)", {text}));
  }
  settings.jobs = jobs;
}

void set_raw_request(GenerationSettings& settings, std::string_view value) { settings.raw_request_path = value; }

void set_depfile(GenerationSettings& settings, std::string_view value) { settings.depfile = value; }

// Rows fill GenerationOption by position.
constexpr GenerationOption OPTIONS[] = {
    {"default-parent-module", 0, "PATH", false, "place the modules under crate::PATH, for example a::b",
     set_default_parent_module},
    {"crate-provides", 0, "CRATE=0xID", true,
     "the imported schema file with id 0xID is generated in\n"
     "crate CRATE (repeatable)",
     add_crate_provides},
    {"include-file", 0, "NAME", false,
     "also write NAME under the output directory: Rust that\n"
     "declares every module at its path, for one include!\n"
     "at the crate root",
     set_include_file},
    {"doc-comments", 0, "", false,
     "put the schema's doc comments into the modules as ///\n"
     "comments, and a file's comment on its module in the\n"
     "include file",
     set_doc_comments},
    {"jobs", 'j', "N", false,
     "generate on at most N threads (default, or 0: one per\n"
     "core); under make or Cargo, only as many as their\n"
     "jobserver lends, one without a jobserver under Cargo",
     set_jobs},
    {"raw-request", 0, "FILE", false, "also store the compiled request in FILE", set_raw_request},
    {"depfile", 0, "FILE", false,
     "after a run that succeeds, write FILE: a Make rule whose\n"
     "targets are the modules and the include file and whose\n"
     "prerequisites are every file the run read, for Make's\n"
     "include, Ninja's deps = gcc and CMake's DEPFILE",
     set_depfile},
};

}  // namespace

std::span<const GenerationOption> generation_options() { return OPTIONS; }

void check_generation_settings(const GenerationSettings& settings) {
  for (const auto& [id, crate] : settings.crates_provide_map) {
    // The formatted text is a temporary that lives until the call returns, long enough for the
    // view it is passed as.
    check_crate_name(crate, fmt("for file 0x{} in the crates provide map", {hex_text(id)}));
  }
}

}  // namespace velmic
