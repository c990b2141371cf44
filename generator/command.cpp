#include "generator/command.h"

#include <capnp/serialize.h>
#include <errno.h>
#include <fcntl.h>
#include <kj/exception.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "generator/io.h"
#include "generator/context.h"
#include "generator/error.h"
#include "generator/node.h"
#include "generator/rust_text.h"
#include "generator/schema.h"
#include "generator/template.h"
#include "generator/text.h"

namespace velmic {

CodeGenerationCommand& CodeGenerationCommand::output_directory(std::filesystem::path dir) {
  output_directory_ = std::move(dir);
  return *this;
}

CodeGenerationCommand& CodeGenerationCommand::default_parent_module(std::vector<std::string> segments) {
  default_parent_module_ = std::move(segments);
  return *this;
}

CodeGenerationCommand& CodeGenerationCommand::raw_code_generator_request_path(std::filesystem::path path) {
  raw_request_path_ = std::move(path);
  return *this;
}

CodeGenerationCommand& CodeGenerationCommand::crates_provide_map(std::map<uint64_t, std::string> map) {
  crates_provide_map_ = std::move(map);
  return *this;
}

namespace {

// Paths are handled by Rust's rules for Unix paths, not std::filesystem's:
// an optional root "/", a "." component kept only at the very start, then
// body components separated by "/" in which empty and "." parts vanish, so
// "a/./b/" has the components a and b.
enum class Component { None, RootDir, CurDir, ParentDir, Normal };

struct LastComponent {
  Component kind = Component::None;
  std::string_view name;
  // Length of the path that remains without the last component and the
  // separators and "." parts before it: the parent, for every kind but
  // RootDir and None.
  size_t parent_length = 0;
};

size_t body_start(std::string_view path) {
  if (!path.empty() && path[0] == '/') return 1;
  if (!path.empty() && path[0] == '.' && (path.size() == 1 || path[1] == '/')) return 1;
  return 0;
}

// Splits the body part path[start, end) at its last separator: the text after
// it, and where that part begins including its separator.
std::string_view last_part(std::string_view path, size_t start, size_t end, size_t& part_begin) {
  auto body = path.substr(start, end - start);
  auto sep = body.rfind('/');
  if (sep == std::string_view::npos) {
    part_begin = start;
    return body;
  }
  part_begin = start + sep;
  return body.substr(sep + 1);
}

bool vanishes(std::string_view part) { return part.empty() || part == "."; }

LastComponent last_component(std::string_view path) {
  size_t start = body_start(path);
  size_t end = path.size();
  while (end > start) {
    size_t begin = 0;
    auto part = last_part(path, start, end, begin);
    end = begin;
    if (vanishes(part)) continue;
    LastComponent last{part == ".." ? Component::ParentDir : Component::Normal, part, end};
    while (last.parent_length > start) {
      size_t parent_begin = 0;
      if (!vanishes(last_part(path, start, last.parent_length, parent_begin))) break;
      last.parent_length = parent_begin;
    }
    return last;
  }
  if (start == 0) return {};
  if (path[0] == '/') return {Component::RootDir, path.substr(0, 1), 0};
  return {Component::CurDir, path.substr(0, 1), 0};
}

bool has_parent(const LastComponent& last) {
  return last.kind != Component::None && last.kind != Component::RootDir;
}

// Appends `name` as Rust's PathBuf::push does: an absolute name replaces the
// path, otherwise a separator goes between them unless the path is empty or
// already ends in one.
std::string push_path(std::string_view base, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool check_no_nul(std::string_view path, IoError& error) {
  if (path.find('\0') == std::string_view::npos) return true;
  error = IoError::invalid_input("file name contained an unexpected NUL byte");
  return false;
}

bool is_dir(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates `path` and its missing ancestors the way Rust's create_dir_all
// does: an empty path needs nothing, an existing directory is fine, and a
// parent is created only when the directory itself reports it missing.
bool create_dir_all(std::string_view path, IoError& error) {
  LastComponent last = last_component(path);
  if (last.kind == Component::None) return true;
  if (!check_no_nul(path, error)) return false;
  std::string text(path);
  if (::mkdir(text.c_str(), 0777) == 0) return true;
  if (errno != ENOENT) {
    if (is_dir(text)) return true;
    error = IoError::from_errno(errno);
    return false;
  }
  if (!has_parent(last)) {
    error = IoError::invalid_input("failed to create whole tree");
    return false;
  }
  if (!create_dir_all(path.substr(0, last.parent_length), error)) return false;
  if (::mkdir(text.c_str(), 0777) == 0 || is_dir(text)) return true;
  error = IoError::from_errno(errno);
  return false;
}

// Whether the file at `path` can be read and holds exactly `text`. Reads no
// more of it than `text` is long, plus one byte.
bool file_holds(const std::string& path, std::string_view text) {
  IoError ignored;
  if (!check_no_nul(path, ignored)) return false;
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  char buffer[65536];
  size_t offset = 0;
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return offset == text.size();
    auto count = static_cast<size_t>(n);
    if (count > text.size() - offset || std::memcmp(buffer, text.data() + offset, count) != 0) return false;
    offset += count;
  }
}

// Creates or truncates the file; a negative descriptor with `error` set on
// failure.
Fd create_file(const std::string& path, IoError& error) {
  if (!check_no_nul(path, error)) return Fd();
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) error = IoError::from_errno(errno);
  return file;
}

void write_all(const Fd& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise_errno();
    if (n == 0) raise(convert_io_err(IoError::invalid_input("failed to write whole buffer")));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Fills `size` bytes; false when the stream ends first.
bool read_exact(const Fd& input, void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::read(input.get(), out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise_errno();
    if (n == 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

constexpr uint64_t MAX_MESSAGE_WORDS = 8 * 1024 * 1024;
constexpr unsigned NESTING_LIMIT = 64;
constexpr uint64_t MAX_SEGMENTS = 512;
// The buffer for a message's segments starts at this size and doubles as
// bytes arrive, so a stream that declares far more than it sends costs no
// more memory than it sent.
constexpr size_t FIRST_READ_WORDS = 8192;

uint32_t little_endian_u32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads one message in the stream framing (segment count minus one, segment
// sizes, padding to a word, segments) and closes the stream right after it.
// The result holds the bytes exactly as read. The declared size is checked
// against the size limit before any of the segments is read.
std::vector<capnp::word> read_message(Fd& input) {
  unsigned char first[8];
  if (!read_exact(input, first, sizeof first)) fail("premature EOF");
  uint64_t segment_count = uint64_t{little_endian_u32(first)} + 1;
  if (segment_count >= MAX_SEGMENTS) fail("Message has too many segments.");
  // Four bytes for the count and four per size, padded to whole words.
  size_t table_words = static_cast<size_t>((segment_count + 2) / 2);
  std::vector<capnp::word> words(table_words);
  auto* table_bytes = reinterpret_cast<unsigned char*>(words.data());
  std::memcpy(table_bytes, first, sizeof first);
  if (!read_exact(input, table_bytes + sizeof first, table_words * 8 - sizeof first)) fail("premature EOF");
  uint64_t total_words = 0;
  for (uint64_t i = 0; i < segment_count; ++i) total_words += little_endian_u32(table_bytes + 4 + 4 * i);
  if (total_words > MAX_MESSAGE_WORDS) {
    fail("Message is too large.  To increase the limit on the receiving end, see capnp::ReaderOptions.");
  }
  size_t end = table_words + static_cast<size_t>(total_words);
  while (words.size() < end) {
    size_t filled = words.size();
    words.resize(std::min(end, std::max(2 * filled, FIRST_READ_WORDS)));
    if (!read_exact(input, words.data() + filled, (words.size() - filled) * 8)) fail("premature EOF");
  }
  input.reset();
  return words;
}

std::string version_text(CodeGeneratorRequest::Reader request) {
  try {
    auto version = request.getCapnpVersion();
    return fmt("{}.{}.{}", {version.getMajor(), version.getMinor(), version.getMicro()});
  } catch (const kj::Exception&) {
    return "<unknown>";
  }
}

// Generates one requested file and writes it unless it is unchanged. With
// `changed` set, writes nothing and records the file instead when it would
// be written.
void write_requested_file(const CodeGenerationCommand& command, const GeneratorContext& ctx,
                          CodeGeneratorRequest::RequestedFile::Reader file,
                          std::vector<std::filesystem::path>* changed) {
  uint64_t id = file.getId();
  std::string output = push_path(command.get_output_directory().native(), read_text(file.getFilename()));
  LastComponent last = last_component(output);
  if (has_parent(last) && changed == nullptr) {
    IoError error;
    if (!create_dir_all(std::string_view(output).substr(0, last.parent_length), error)) raise(convert_io_err(error));
  }
  std::string root = path_to_stem_string(output);
  for (char& c : root) {
    if (c == '-') c = '_';
  }
  // The stem exists, so the path has a last component to replace.
  output = push_path(std::string_view(output).substr(0, last.parent_length), fmt("{}_capnp.rs", {root}));
  std::string version = version_text(ctx.request);

  // The header, then each top-level declaration rendered as soon as it is
  // generated and its tree let go of, so that only the text is held whole.
  std::string text;
  render_into(text, seq({
      line("// @generated by the velmic-rust plugin to the Cap'n Proto schema compiler."),
      line("// DO NOT EDIT."),
      line(fmt("// source: {}", {read_text(file.getFilename())})),
      line(fmt("// capnp binary version: {}", {version})),
      line("// velmic crate version: 0.26.0"),
      blank_line(),
  }), 0);
  generate_node_in_parts(ctx, id, root, [&](FormattedText part) { render_into(text, part, 0); });
  if (file_holds(output, text)) return;
  if (changed != nullptr) {
    changed->emplace_back(output);
    return;
  }

  IoError error;
  Fd out = create_file(output, error);
  if (out.get() < 0) {
    std::string message = fmt("could not open file {} for writing: {}\n", {rust_debug_string(output), error.message});
    std::fwrite(message.data(), 1, message.size(), stderr);
    raise(convert_io_err(error));
  }
  write_all(out, text);
}

// Reads the request from `fd` and generates every file; with `changed` set,
// as a check that writes nothing.
Status generate_all(const CodeGenerationCommand& command, int fd, std::vector<std::filesystem::path>* changed) {
  Fd input(fd);
  // The message's words outlive the reader and the context pointing into them.
  std::vector<capnp::word> words;
  return capture_errors([&] {
    words = read_message(input);
    capnp::FlatArrayMessageReader message(kj::arrayPtr(words.data(), words.size()),
                                          request_reader_options(words.size()));
    GeneratorContext ctx = GeneratorContext::new_from_code_generation_command(command, message);

    for (auto file : ctx.request.getRequestedFiles()) write_requested_file(command, ctx, file, changed);

    const auto& raw_request_path = command.get_raw_request_path();
    if (raw_request_path && changed == nullptr) {
      IoError error;
      Fd out = create_file(raw_request_path->native(), error);
      if (out.get() < 0) raise(convert_io_err(error));
      write_all(out, std::string_view(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(capnp::word)));
    }
  });
}

// Opens a stored request; the error names the file.
int open_request(const std::filesystem::path& request, Status& status) {
  IoError error;
  if (check_no_nul(request.native(), error)) {
    int fd = ::open(request.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    error = IoError::from_errno(errno);
  }
  Error converted = convert_io_err(error);
  converted.extra = fmt("could not open request {}: {}", {rust_debug_string(request.native()), converted.extra});
  status = converted;
  return -1;
}

}  // namespace

capnp::ReaderOptions request_reader_options(size_t message_words) {
  constexpr uint64_t READS_PER_WORD = 64;
  constexpr uint64_t SLACK_WORDS = 4096;
  capnp::ReaderOptions options;
  options.traversalLimitInWords = READS_PER_WORD * message_words + SLACK_WORDS;
  options.nestingLimit = NESTING_LIMIT;
  return options;
}

Status CodeGenerationCommand::run(int fd) const { return generate_all(*this, fd, nullptr); }

Status CodeGenerationCommand::check(int fd, std::vector<std::filesystem::path>& changed) const {
  return generate_all(*this, fd, &changed);
}

Status CodeGenerationCommand::run_file(const std::filesystem::path& request) const {
  Status status;
  int fd = open_request(request, status);
  return fd < 0 ? status : run(fd);
}

Status CodeGenerationCommand::check_file(const std::filesystem::path& request,
                                         std::vector<std::filesystem::path>& changed) const {
  Status status;
  int fd = open_request(request, status);
  return fd < 0 ? status : check(fd, changed);
}

std::string path_to_stem_string(const std::filesystem::path& path) {
  std::string_view text = path.native();
  LastComponent last = last_component(text);
  if (last.kind != Component::Normal) fail(fmt("file has no stem: {}", {rust_debug_string(text)}));
  // The part before the last ".", unless that "." starts the name.
  std::string_view stem = last.name;
  auto dot = stem.rfind('.');
  if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  if (!is_valid_utf8(stem)) fail(fmt("bad filename: {}", {rust_debug_string(stem)}));
  return std::string(stem);
}

}  // namespace velmic
