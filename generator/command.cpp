#include "generator/command.h"

#include <capnp/serialize.h>
#include <errno.h>
#include <fcntl.h>
#include <kj/exception.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "generator/context.h"
#include "generator/error.h"
#include "generator/id_map.h"
#include "generator/include_file.h"
#include "generator/io.h"
#include "generator/node.h"
#include "generator/output_file.h"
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

CodeGenerationCommand& CodeGenerationCommand::include_file(std::filesystem::path name) {
  include_file_ = std::move(name);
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

// The error of an operation on a file, naming it: "could not open request
// \"r.bin\": No such file or directory (os error 2)".
Error named_io_error(std::string_view operation, std::string_view path, const IoError& error) {
  Error converted = convert_io_err(error);
  converted.extra = fmt("{} {}: {}", {operation, rust_debug_string(path), converted.extra});
  return converted;
}

// Creates the directory a file at `path` goes into, naming it on failure.
void create_parent_directory(std::string_view path, const LastComponent& last) {
  IoError error;
  auto directory = path.substr(0, last.parent_length);
  if (!create_dir_all(directory, error)) raise(named_io_error("could not create directory", directory, error));
}

// A module's text is rendered, compared and written in pieces of about
// this size.
constexpr size_t PIECE_BYTES = 256 * 1024;

constexpr uint64_t MAX_MESSAGE_WORDS = 8 * 1024 * 1024;
constexpr uint64_t MAX_SEGMENTS = 512;
// What a stream that ends inside the message is reported as.
constexpr std::string_view PREMATURE_EOF = "premature EOF";
// The buffer for a message's segments starts at this size (or the declared
// size, when smaller) and doubles as bytes arrive, so a stream that declares
// far more than it sends costs little more memory than it sent, and most
// requests are read into their buffer at once.
constexpr size_t FIRST_READ_WORDS = size_t{1} << 20;

// Unmaps the memory of an array made by word_buffer.
class UnmapDisposer : public kj::ArrayDisposer {
 public:
  void disposeImpl(void* first, size_t element_size, size_t element_count, size_t capacity,
                   void (*destroy_element)(void*)) const override {
    unmap_huge_pages(first, element_size * capacity);
  }
};
const UnmapDisposer UNMAP_DISPOSER;

// Room for `count` words. A buffer of megabytes comes in huge pages where
// the system has them, so that filling it takes a few page faults instead of
// one for every 4 KiB; a smaller one, from the heap.
kj::Array<capnp::word> word_buffer(size_t count) {
  if (count * sizeof(capnp::word) < HUGE_PAGE_BYTES) return kj::heapArray<capnp::word>(count);
  void* words = map_huge_pages(count * sizeof(capnp::word));
  return kj::Array<capnp::word>(static_cast<capnp::word*>(words), count, UNMAP_DISPOSER);
}

uint32_t little_endian_u32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads one message in the stream framing (segment count minus one, segment
// sizes, padding to a word, segments) and closes the stream right after it.
// The result holds the bytes exactly as read. The declared size is checked
// against the size limit before any of the segments is read.
kj::Array<capnp::word> read_message(Fd& input) {
  unsigned char first[8];
  if (!read_exact(input, first, sizeof first)) fail(std::string(PREMATURE_EOF));
  uint64_t segment_count = uint64_t{little_endian_u32(first)} + 1;
  if (segment_count >= MAX_SEGMENTS) {
    fail(fmt("the request is not a valid Cap'n Proto message: it declares {} segments, more than {}",
             {segment_count, MAX_SEGMENTS - 1}));
  }
  // Four bytes for the count and four per size, padded to whole words.
  size_t table_words = static_cast<size_t>((segment_count + 2) / 2);
  auto words = kj::heapArray<capnp::word>(table_words);
  auto* table_bytes = reinterpret_cast<unsigned char*>(words.begin());
  std::memcpy(table_bytes, first, sizeof first);
  if (!read_exact(input, table_bytes + sizeof first, table_words * 8 - sizeof first)) {
    fail(std::string(PREMATURE_EOF));
  }
  uint64_t total_words = 0;
  for (uint64_t i = 0; i < segment_count; ++i) total_words += little_endian_u32(table_bytes + 4 + 4 * i);
  if (total_words > MAX_MESSAGE_WORDS) {
    fail(
        fmt("the request is too large: it declares {} words, more than {} (64 MiB)", {total_words, MAX_MESSAGE_WORDS}));
  }
  size_t end = table_words + static_cast<size_t>(total_words);
  while (words.size() < end) {
    size_t filled = words.size();
    auto grown = word_buffer(std::min(end, std::max(2 * filled, FIRST_READ_WORDS)));
    std::memcpy(grown.begin(), words.begin(), filled * sizeof(capnp::word));
    words = std::move(grown);
    if (!read_exact(input, words.begin() + filled, (words.size() - filled) * 8)) fail(std::string(PREMATURE_EOF));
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
// be written. Returns the module's path.
std::string write_requested_file(const CodeGenerationCommand& command, const GeneratorContext& ctx,
                                 CodeGeneratorRequest::RequestedFile::Reader file,
                                 std::vector<std::filesystem::path>* changed) {
  uint64_t id = file.getId();
  std::string output = push_path(command.get_output_directory().native(), read_text(file.getFilename()));
  LastComponent last = last_component(output);
  if (has_parent(last) && changed == nullptr) create_parent_directory(output, last);
  std::string root = path_to_stem_string(output);
  for (char& c : root) {
    if (c == '-') c = '_';
  }
  // The stem exists, so the path has a last component to replace.
  output = push_path(std::string_view(output).substr(0, last.parent_length), fmt("{}_capnp.rs", {root}));
  std::string version = version_text(ctx.request);

  // The header, then each top-level declaration, rendered as soon as it is
  // generated and its tree let go of; the text goes on in pieces.
  OutputFile module(output, changed != nullptr ? OutputFile::Mode::CheckOnly : OutputFile::Mode::Write);
  TextStream text(PIECE_BYTES, [&](std::string_view piece) {
    module.add(piece);
    return true;
  });
  text.write(seq({
      line("// @generated by the velmic-rust plugin to the Cap'n Proto schema compiler."),
      line("// DO NOT EDIT."),
      line("// source: {}", {read_text(file.getFilename())}),
      line("// capnp binary version: {}", {version}),
      line("// velmic crate version: 0.26.0"),
      blank_line(),
  }));
  generate_node_in_parts(ctx, id, root, [&](FormattedText part) { text.write(std::move(part)); });
  text.finish();
  if (module.finish() && changed != nullptr) changed->emplace_back(output);
  return output;
}

// The include file must lie under the output directory, like the modules.
void check_include_file_name(const std::filesystem::path& name) {
  bool below = name.is_relative() && !name.filename().empty() && name.filename() != ".";
  for (const auto& part : name) below = below && part != "..";
  if (!below) {
    fail(fmt("the include file must be a relative path below the output directory, not {}",
             {rust_debug_string(name.native())}));
  }
}

// Writes the include file of `modules`, each with the path its file was
// written to, unless it is unchanged; with `changed` set, as
// write_requested_file does.
void write_include_file(const CodeGenerationCommand& command, const GeneratorContext& ctx,
                        std::vector<IncludedModule> modules, std::vector<std::filesystem::path>* changed) {
  std::string output = push_path(command.get_output_directory().native(), command.get_include_file()->native());
  LastComponent last = last_component(output);
  std::string_view directory = std::string_view(output).substr(0, last.parent_length);
  if (changed == nullptr) create_parent_directory(output, last);
  // include! resolves a relative path against the file it is written in,
  // so the include file works wherever the output directory is.
  for (auto& module : modules) {
    std::filesystem::path relative = std::filesystem::path(module.path).lexically_relative(directory);
    if (!relative.empty()) module.path = relative.generic_string();
  }
  OutputFile include(output, changed != nullptr ? OutputFile::Mode::CheckOnly : OutputFile::Mode::Write);
  include.add(stringify(generate_include_file(ctx, modules)));
  if (include.finish() && changed != nullptr) changed->emplace_back(output);
}

// The names of the requested files and their imports, and of every file node.
void record_names(const GeneratorContext& ctx, SchemaFileNames& names) {
  auto text = [](capnp::Text::Reader name) { return std::string(name.cStr(), name.size()); };
  for (auto file : ctx.request.getRequestedFiles()) {
    auto& requested = names.requested.emplace_back();
    requested.file = {file.getId(), text(file.getFilename())};
    for (auto import : file.getImports()) requested.imports.push_back({import.getId(), text(import.getName())});
  }
  // A request may list one node many times; each file once.
  IdSet seen;
  for (auto node : ctx.request.getNodes()) {
    if (node.which() == Node::FILE && seen.insert(node.getId())) {
      names.files.push_back({node.getId(), text(node.getDisplayName())});
    }
  }
}

// Reads the request from `fd` and generates every file; with `changed` set,
// as a check that writes nothing.
Status generate_all(const CodeGenerationCommand& command, int fd, std::vector<std::filesystem::path>* changed,
                    SchemaFileNames* names) {
  Fd input(fd);
  // The message's words outlive the reader and the context pointing into them.
  kj::Array<capnp::word> words;
  return capture_errors([&] {
    if (command.get_include_file()) check_include_file_name(*command.get_include_file());
    words = read_message(input);
    capnp::FlatArrayMessageReader message(words, request_reader_options(words.size()));
    GeneratorContext ctx = GeneratorContext::new_from_code_generation_command(command, message);

    std::vector<IncludedModule> modules;
    for (auto file : ctx.request.getRequestedFiles()) {
      modules.push_back({file.getId(), write_requested_file(command, ctx, file, changed)});
    }
    if (command.get_include_file()) write_include_file(command, ctx, std::move(modules), changed);
    if (names != nullptr) record_names(ctx, *names);

    const auto& raw_request_path = command.get_raw_request_path();
    if (raw_request_path && changed == nullptr) {
      IoError error;
      Fd out = create_file(raw_request_path->native(), error);
      if (out.get() < 0) raise(convert_io_err(error));
      auto bytes = words.asBytes();
      write_all(out, std::string_view(reinterpret_cast<const char*>(bytes.begin()), bytes.size()));
    }
  });
}

// Opens a stored request; the error names the file.
// A directory opens but cannot be read: it is refused here, by name.
int open_request(const std::filesystem::path& request, Status& status) {
  IoError error;
  if (!check_no_nul(request.native(), error)) {
    status = named_io_error("could not open request", request.native(), error);
    return -1;
  }
  int fd = ::open(request.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    status = named_io_error("could not open request", request.native(), IoError::from_errno(errno));
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    status = named_io_error("could not read request", request.native(), IoError::from_errno(EISDIR));
    return -1;
  }
  return fd;
}

// A stored request that ends too soon is named, like one that cannot be
// opened; a stream from the compiler has no name to give.
Status name_truncated_request(Status status, const std::filesystem::path& request) {
  if (status && status->extra == PREMATURE_EOF) {
    status->extra = fmt("could not read request {}: {}", {rust_debug_string(request.native()), PREMATURE_EOF});
  }
  return status;
}

}  // namespace

capnp::ReaderOptions request_reader_options(size_t message_words) {
  constexpr uint64_t SLACK_WORDS = 4096;
  capnp::ReaderOptions options;
  options.traversalLimitInWords = REQUEST_READS_PER_WORD * message_words + SLACK_WORDS;
  options.nestingLimit = REQUEST_NESTING_LIMIT;
  return options;
}

Status generate_files(const CodeGenerationCommand& command, int fd, std::vector<std::filesystem::path>* changed,
                      SchemaFileNames* names) {
  return generate_all(command, fd, changed, names);
}

Status CodeGenerationCommand::run(int fd) const { return generate_all(*this, fd, nullptr, nullptr); }

Status CodeGenerationCommand::check(int fd, std::vector<std::filesystem::path>& changed) const {
  return generate_all(*this, fd, &changed, nullptr);
}

Status CodeGenerationCommand::run_file(const std::filesystem::path& request) const {
  Status status;
  int fd = open_request(request, status);
  return fd < 0 ? status : name_truncated_request(run(fd), request);
}

Status CodeGenerationCommand::check_file(const std::filesystem::path& request,
                                         std::vector<std::filesystem::path>& changed) const {
  Status status;
  int fd = open_request(request, status);
  return fd < 0 ? status : name_truncated_request(check(fd, changed), request);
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
