#include "generator/command.h"

#include <capnp/serialize.h>
#include <errno.h>
#include <fcntl.h>
#include <kj/exception.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velmic/version.h>

#include <algorithm>
#include <cstring>

#include "generator/context.h"
#include "generator/error.h"
#include "generator/id_map.h"
#include "generator/include_file.h"
#include "generator/io.h"
#include "generator/node.h"
#include "generator/output_budget.h"
#include "generator/output_file.h"
#include "generator/output_plan.h"
#include "generator/request_names.h"
#include "generator/rust_path.h"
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

CodeGenerationCommand& CodeGenerationCommand::doc_comments(bool on) {
  doc_comments_ = on;
  return *this;
}

namespace {

// The error of an operation on a file, naming it: "could not open request
// \"r.bin\": No such file or directory (os error 2)".
Error named_io_error(std::string_view operation, std::string_view path, const IoError& error) {
  Error converted = convert_io_err(error);
  converted.extra = fmt("{} {}: {}", {operation, rust_debug_string(path), converted.extra});
  return converted;
}

// The directories one file needs, created on demand and removed again
// unless the file is written: a run that stops leaves no empty directories
// behind for the file it stopped at.
class ParentDirectory {
 public:
  // Creates the directory path[0, length), naming it on failure.
  ParentDirectory(std::string_view path, size_t length) {
    IoError error;
    auto directory = path.substr(0, length);
    if (!create_dir_all(directory, created_, error)) {
      remove();
      raise(named_io_error("could not create directory", directory, error));
    }
  }
  ParentDirectory(const ParentDirectory&) = delete;
  ParentDirectory& operator=(const ParentDirectory&) = delete;
  ~ParentDirectory() { remove(); }
  void keep() { created_.clear(); }

 private:
  void remove() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
    created_.clear();
  }
  std::vector<std::string> created_;
};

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

OutputFile::Mode mode_of(const std::vector<std::filesystem::path>* changed) {
  return changed != nullptr ? OutputFile::Mode::CheckOnly : OutputFile::Mode::Write;
}

// Generates one requested file and writes it unless it is unchanged. With
// `changed` set, writes nothing and records the file instead when it would
// be written.
void write_requested_file(const GeneratorContext& ctx, const PlannedModule& planned,
                          std::vector<std::filesystem::path>* changed) {
  std::optional<ParentDirectory> directory;
  if (changed == nullptr) directory.emplace(planned.path, planned.parent_length);
  std::string version = version_text(ctx.request);

  // The header, then each top-level declaration, rendered as soon as it is
  // generated and its tree let go of; the text goes on in pieces.
  OutputFile module(planned.path, mode_of(changed));
  TextStream text(PIECE_BYTES, [&](std::string_view piece) {
    module.add(piece);
    return true;
  });
  text.write(seq({
      line("// @generated by the velmic-rust plugin to the Cap'n Proto schema compiler."),
      line("// DO NOT EDIT."),
      line("// source: {}", {planned.file_name}),
      line("// capnp binary version: {}", {version}),
      line("// velmic crate version: {}", {VELMIC_VERSION}),
      blank_line(),
  }));
  generate_node_in_parts(ctx, planned.file_id, planned.root, [&](FormattedText part) { text.write(std::move(part)); });
  text.finish();
  if (module.finish() && changed != nullptr) changed->emplace_back(planned.path);
  if (directory) directory->keep();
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

// Writes the include file at `output` declaring the planned modules, unless
// it is unchanged; with `changed` set, as write_requested_file does.
void write_include_file(const GeneratorContext& ctx, const std::string& output, const OutputPlan& plan,
                        std::vector<std::filesystem::path>* changed) {
  LastComponent last = last_component(output);
  std::string_view directory = std::string_view(output).substr(0, last.parent_length);
  std::optional<ParentDirectory> parent;
  if (changed == nullptr) parent.emplace(output, last.parent_length);
  // include! resolves a relative path against the file it is written in,
  // so the include file works wherever the output directory is.
  std::vector<IncludedModule> modules;
  modules.reserve(plan.modules.size());
  for (const auto& planned : plan.modules) {
    std::filesystem::path relative = std::filesystem::path(planned.path).lexically_relative(directory);
    modules.push_back({planned.file_id, relative.empty() ? planned.path : relative.generic_string()});
  }
  OutputFile include(output, mode_of(changed));
  include.add(stringify(generate_include_file(ctx, modules)));
  if (include.finish() && changed != nullptr) changed->emplace_back(output);
  if (parent) parent->keep();
}

// Something at the raw request's path that is not a regular file, or a
// directory for it that is missing and that no module creates, is refused
// before any module is written: a FIFO there cannot block the run.
void check_raw_request_file(const std::filesystem::path& path, const std::filesystem::path& output_directory) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) return;
    IoError error = S_ISDIR(info.st_mode) ? IoError::from_errno(EISDIR) : IoError::invalid_input("not a regular file");
    raise(named_io_error("could not store the raw request in", path.native(), error));
  }
  if (errno != ENOENT) return;  // the write reports it, named
  std::error_code ignored;
  auto directory = std::filesystem::absolute(path, ignored).lexically_normal().parent_path();
  auto output = std::filesystem::absolute(output_directory, ignored).lexically_normal();
  auto inside = directory.lexically_relative(output);
  bool made_by_modules = !inside.empty() && *inside.begin() != "..";
  if (!made_by_modules && ::stat(directory.c_str(), &info) != 0) {
    raise(named_io_error("could not store the raw request in", path.native(), IoError::from_errno(errno)));
  }
}

// Stores the request as read, unless the file already holds it.
void write_raw_request(const std::filesystem::path& path, const kj::Array<capnp::word>& words) {
  auto bytes = words.asBytes();
  Status status = capture_errors([&] {
    OutputFile raw(path.native(), OutputFile::Mode::Write);
    raw.add(std::string_view(reinterpret_cast<const char*>(bytes.begin()), bytes.size()));
    raw.finish();
  });
  if (status) {
    status->extra = fmt("could not store the raw request in {}: {}", {rust_debug_string(path.native()), status->extra});
    raise(*status);
  }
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
    // Every module and the include file count against one budget.
    OutputBudget budget(words.size() * sizeof(capnp::word));
    capnp::FlatArrayMessageReader message(words, request_reader_options(words.size()));
    check_requested_file_names(message.getRoot<CodeGeneratorRequest>());
    GeneratorContext ctx = GeneratorContext::new_from_code_generation_command(command, message);

    check_declared_names(ctx);
    OutputPlan plan = plan_outputs(command, ctx);
    const auto& raw_request_path = command.get_raw_request_path();
    if (raw_request_path && changed == nullptr)
      check_raw_request_file(*raw_request_path, command.get_output_directory());

    for (const auto& planned : plan.modules) write_requested_file(ctx, planned, changed);
    if (plan.include_path) write_include_file(ctx, *plan.include_path, plan, changed);
    if (names != nullptr) record_names(ctx, *names);
    if (raw_request_path && changed == nullptr) write_raw_request(*raw_request_path, words);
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

// What is wrong with a stored request names the file, as an error opening it
// does; a stream from the compiler has no name to give.
Status name_request(Status status, const std::filesystem::path& request) {
  if (!status) return status;
  constexpr std::string_view THE_REQUEST = "the request ";
  std::string name = rust_debug_string(request.native());
  if (status->extra == PREMATURE_EOF) {
    status->extra = fmt("could not read request {}: {}", {name, PREMATURE_EOF});
  } else if (std::string_view(status->extra).substr(0, THE_REQUEST.size()) == THE_REQUEST) {
    status->extra.insert(THE_REQUEST.size(), name + " ");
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
  return fd < 0 ? status : name_request(run(fd), request);
}

Status CodeGenerationCommand::check_file(const std::filesystem::path& request,
                                         std::vector<std::filesystem::path>& changed) const {
  Status status;
  int fd = open_request(request, status);
  return fd < 0 ? status : name_request(check(fd, changed), request);
}

}  // namespace velmic
