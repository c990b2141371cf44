#include "generator/model/names.h"

#include <algorithm>
#include <array>

#include "generator/error.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"
#include "generator/text/unicode.h"

namespace velmic {

namespace {

// Words that cannot name a module or function: an "_" is appended.
constexpr std::array<std::string_view, 53> KEYWORDS = {
    "abstract", "alignof", "as",     "be",      "become", "box",     "break",    "const",  "continue", "crate", "do",
    "else",     "enum",    "extern", "false",   "final",  "fn",      "for",      "if",     "impl",     "in",    "let",
    "loop",     "macro",   "match",  "mod",     "move",   "mut",     "offsetof", "once",   "override", "priv",  "proc",
    "pub",      "pure",    "ref",    "return",  "self",   "sizeof",  "static",   "struct", "super",    "trait", "true",
    "type",     "typeof",  "unsafe", "unsized", "use",    "virtual", "where",    "while",  "yield"};

// Keywords reserved by Rust 2018 and later editions. They are written as raw
// identifiers, which name the same item in every edition.
constexpr std::array<std::string_view, 5> LATER_EDITION_KEYWORDS = {"async", "await", "dyn", "try", "gen"};

// Words of KEYWORDS that no edition of Rust reserves: a name used as declared
// keeps them as they are.
constexpr std::array<std::string_view, 7> UNRESERVED_WORDS = {"alignof", "be",   "offsetof", "once",
                                                              "proc",    "pure", "sizeof"};

// Keywords that cannot be written as raw identifiers.
constexpr std::array<std::string_view, 5> NON_RAW_KEYWORDS = {"crate", "self", "Self", "super", "_"};

template <size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Character by character; schema text is checked UTF-8 by the time it gets
// here, but these conversions never fail, so stray bytes pass through.
template <class F>
void for_each_char(std::string_view text, F&& f) {
  auto chars = decode_utf8(text);
  if (!chars) {
    for (char c : text) f(static_cast<char32_t>(static_cast<unsigned char>(c)));
    return;
  }
  for (char32_t c : *chars) f(c);
}

// Whether every edition of Rust reserves `word` ("_" included).
bool is_always_reserved(std::string_view word) {
  // Schema type names start with a capital letter, and Self is the only
  // keyword that does: most names are decided here.
  if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z') return word == "Self";
  if (is_one_of(word, NON_RAW_KEYWORDS)) return true;
  return is_one_of(word, KEYWORDS) && !is_one_of(word, UNRESERVED_WORDS);
}

// Whether some edition of Rust reserves `word`.
bool is_reserved(std::string_view word) { return is_always_reserved(word) || is_one_of(word, LATER_EDITION_KEYWORDS); }

// The most segments a module path given by an annotation or by the default
// parent module may have. Nesting adds at most 256 more, so a module's whole
// path stays a few hundred segments long: far beyond real use, and shallow
// for the walks over it (the include file nests a block per segment, and its
// size grows with the square of the depth).
constexpr size_t MAX_MODULE_PATH_SEGMENTS = 128;

void check_segment_count(size_t count, std::string_view source) {
  if (count > MAX_MODULE_PATH_SEGMENTS) {
    fail(fmt("invalid module path {}: more than {} segments", {source, MAX_MODULE_PATH_SEGMENTS}));
  }
}

Value::Reader text_value_or_fail(Annotation::Reader annotation, const char* message) {
  auto value = annotation.getValue();
  if (value_kind(value) != Value::TEXT) fail(message);
  return value;
}

}  // namespace

std::string camel_to_snake_case(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  // Nearly every name is ASCII, where exactly A to Z are upper case: no
  // decoding needed.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') {
        if (i > 0) out += '_';
        c = static_cast<char>(c - 'A' + 'a');
      }
      out += c;
    }
    return out;
  }
  bool first = true;
  for_each_char(name, [&](char32_t c) {
    if (!first && is_uppercase(c)) out += '_';
    first = false;
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    append_utf8(out, c);
  });
  return out;
}

std::string snake_to_upper_case(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string capitalize_first_letter(std::string_view name) {
  std::string out(name);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string module_name(std::string_view name) {
  std::string out = camel_to_snake_case(name);
  if (out == "_" || is_one_of(out, KEYWORDS)) {
    out += '_';
  } else if (is_one_of(out, LATER_EDITION_KEYWORDS)) {
    out.insert(0, "r#");
  }
  return out;
}

std::string capnp_name_to_rust_name(std::string_view name, NameStyle style) {
  if (style == NameStyle::Module) return module_name(name);
  if (!is_reserved(name)) return std::string(name);
  if (is_one_of(name, NON_RAW_KEYWORDS)) return std::string(name) + "_";
  return "r#" + std::string(name);
}

std::string variant_name(std::string_view name) {
  std::string out = capitalize_first_letter(name);
  if (out == "Self" || out == "_") out += '_';
  return out;
}

bool is_identifier(std::string_view text) {
  auto chars = decode_utf8(text);
  if (!chars || chars->empty()) return false;
  char32_t first = chars->front();
  if (first != U'_' && !is_xid_start(first)) return false;
  return std::all_of(chars->begin() + 1, chars->end(), [](char32_t c) { return is_xid_continue(c); });
}

std::string file_module_name(std::string_view stem) {
  std::string out;
  out.reserve(stem.size() + 7);
  bool first = true;
  for_each_char(stem, [&](char32_t c) {
    bool continues = is_xid_continue(c);
    if (first && continues && c != U'_' && !is_xid_start(c)) out += '_';
    first = false;
    if (continues) {
      append_utf8(out, c);
    } else {
      out += '_';
    }
  });
  out += "_capnp";
  return out;
}

// A word that only later editions reserve (gen) passes as it is: it names a
// module of a crate of an earlier edition.
void check_module_path(const std::vector<std::string>& segments, std::string_view source) {
  check_segment_count(segments.size(), source);
  for (const auto& segment : segments) {
    std::string_view word = segment;
    bool raw = word.substr(0, 2) == "r#";
    if (raw) word.remove_prefix(2);
    std::string problem;
    if (segment.empty()) {
      problem = "a segment is empty";
    } else if (!is_identifier(word) || word == "_") {
      problem = fmt("{} is not a Rust identifier", {rust_debug_string(segment)});
    } else if (is_one_of(word, NON_RAW_KEYWORDS)) {
      problem = fmt("{} is a Rust keyword", {rust_debug_string(segment)});
    } else if (!raw && is_always_reserved(word)) {
      problem = fmt("{} is a Rust keyword (write r#{})", {rust_debug_string(segment), segment});
    } else {
      continue;
    }
    fail(fmt("invalid module path {} {}: {}", {rust_debug_string(join(segments, "::")), source, problem}));
  }
}

std::string constant_name(std::string_view rust_name) {
  if (rust_name.substr(0, 2) == "r#") rust_name.remove_prefix(2);
  return snake_to_upper_case(rust_name);
}

std::string name_annotation_value(Annotation::Reader annotation) {
  auto value = text_value_or_fail(annotation, "expected rust.name annotation value to be of type Text");
  std::string_view text = read_text(value.getText());
  for_each_char(text, [](char32_t c) {
    if (c != U'_' && !is_alphanumeric(c)) {
      fail("rust.name annotation value must only contain alphanumeric characters and '_'");
    }
  });
  if (!is_identifier(text)) {
    fail(fmt("rust.name annotation value {} is not a Rust identifier", {rust_debug_string(text)}));
  }
  return std::string(text);
}

std::string get_field_name(Field::Reader field) {
  for (auto annotation : field.getAnnotations()) {
    if (annotation.getId() == NAME_ANNOTATION_ID) return name_annotation_value(annotation);
  }
  return std::string(read_text(field.getName()));
}

std::vector<std::optional<std::string>> readable_field_names(capnp::List<Field>::Reader fields) {
  std::vector<std::optional<std::string>> names(fields.size());
  for (uint32_t i = 0; i < fields.size(); ++i) {
    capture_errors([&] { names[i] = get_field_name(fields[i]); });
  }
  return names;
}

std::string get_enumerant_name(Enumerant::Reader enumerant) {
  for (auto annotation : enumerant.getAnnotations()) {
    if (annotation.getId() == NAME_ANNOTATION_ID) return name_annotation_value(annotation);
  }
  return std::string(read_text(enumerant.getName()));
}

std::vector<std::string> get_parent_module(Annotation::Reader annotation) {
  auto value = text_value_or_fail(annotation, "expected rust.parentModule annotation value to be of type Text");
  std::string_view text = read_text(value.getText());
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    // Stops splitting as soon as the path is too long: the annotation's text
    // may hold millions of segments.
    check_segment_count(segments.size() + 1, "in rust.parentModule annotation");
    size_t separator = text.find("::", start);
    if (separator == std::string_view::npos) {
      segments.emplace_back(text.substr(start));
      return segments;
    }
    segments.emplace_back(text.substr(start, separator - start));
    start = separator + 2;
  }
}

bool is_option_field(Field::Reader field) {
  bool marked = false;
  for (auto annotation : field.getAnnotations()) {
    if (annotation.getId() == OPTION_ANNOTATION_ID) marked = true;
  }
  if (!marked) return false;
  bool supported = false;
  if (field_kind(field) == Field::SLOT) {
    switch (type_kind(field.getSlot().getType())) {
      case Type::TEXT:
      case Type::DATA:
      case Type::LIST:
      case Type::STRUCT:
      case Type::ANY_POINTER:
        supported = true;
        break;
      default:
        break;
    }
  }
  if (!supported) {
    fail(
        "$Rust.option annotation only supported on pointer fields (support for optional interfaces isn't "
        "implemented yet)");
  }
  return true;
}

}  // namespace velmic
