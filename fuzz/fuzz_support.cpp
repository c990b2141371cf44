#include "fuzz/fuzz_support.h"

#include <capnp/serialize.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "generator/command.h"
#include "generator/emit/node.h"
#include "generator/error.h"
#include "generator/files/rust_path.h"
#include "generator/model/context.h"
#include "generator/request/request_reader.h"
#include "generator/request/schema.h"
#include "generator/text/text.h"
#include "generator/text/text_arena.h"

namespace velmic::fuzz {

namespace fs = std::filesystem;

namespace {

// The largest message the command reads.
constexpr uint64_t MAX_MESSAGE_WORDS = 8 * 1024 * 1024;


// A path that, appended to a directory, stays inside it: relative, without
// "..", and with at least one component that is not "" or ".".
bool stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  bool has_name = false;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part == "..") return false;
    if (!part.empty() && part != ".") has_name = true;
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  }
  return has_name;
}

uint32_t little_endian_u32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// How the command's reading of the stream framing (segment count minus one,
// segment sizes, padding, segments) will end.
enum class Framing {
  // The whole message is there.
  Complete,
  // Reading fails before anything is generated or written.
  Fails,
};

Framing framing(const uint8_t* data, size_t size) {
  if (size < 8) return Framing::Fails;
  uint64_t segment_count = uint64_t{little_endian_u32(data)} + 1;
  size_t table_bytes = static_cast<size_t>((segment_count + 2) / 2) * 8;
  if (segment_count >= 512 || table_bytes > size) return Framing::Fails;
  uint64_t declared_words = 0;
  for (uint64_t i = 0; i < segment_count; ++i) declared_words += little_endian_u32(data + 4 + 4 * i);
  uint64_t held_words = (size - table_bytes) / 8;
  if (declared_words > MAX_MESSAGE_WORDS) return Framing::Fails;
  return declared_words <= held_words ? Framing::Complete : Framing::Fails;
}


}  // namespace

OutputDirectory::OutputDirectory() {
  std::string pattern = (fs::temp_directory_path() / "velmic-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root_ = pattern;
  output_ = root_ / "out";
}

OutputDirectory::~OutputDirectory() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void OutputDirectory::clear() const {
  std::error_code ignored;
  fs::remove_all(output_, ignored);
}

void OutputDirectory::empty() const {
  std::error_code ignored;
  if (!fs::is_directory(output_, ignored)) {
    clear();
    fs::create_directory(output_);
    return;
  }
  for (const auto& entry : fs::directory_iterator(output_)) fs::remove_all(entry.path(), ignored);
}

bool OutputDirectory::holds_only_output() const {
  for (const auto& entry : fs::directory_iterator(root_)) {
    if (entry.path() != output_) return false;
  }
  return true;
}

kj::Array<capnp::word> to_words(const uint8_t* data, size_t size) {
  auto words = kj::heapArray<capnp::word>((size + 7) / 8);
  if (words.size() > 0) {
    std::memset(words.begin(), 0, words.size() * sizeof(capnp::word));
    std::memcpy(words.begin(), data, size);
  }
  return words;
}

int memory_file(const uint8_t* data, size_t size) {
  int fd = memfd_create("request", MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

bool frames_whole_message(const uint8_t* data, size_t size) { return framing(data, size) == Framing::Complete; }

void run_command(const uint8_t* data, size_t size) {
  static OutputDirectory directory;
  Generation generation = Generation::Clean;
  switch (framing(data, size)) {
    case Framing::Fails:
      break;
    case Framing::Complete:
      generation = generate_in_memory(data, size);
      if (generation == Generation::Amplifies) return;
      break;
  }

  int fd = memory_file(data, size);

  CodeGenerationCommand command;
  command.output_directory(directory.output());
  // The command takes the descriptor over and closes it.
  Status status = command.run(fd);
  if (status && status->display().empty()) std::abort();
  // A name outside the output directory must be refused, and nothing may
  // appear outside it.
  if (generation == Generation::NamesOutside && !status) std::abort();
  if (!directory.holds_only_output()) std::abort();
  directory.clear();
}

namespace {

[[noreturn]] void render_paths_differ(const char* what) {
  std::fprintf(stderr, "\n==== velmic render check failed: %s\n", what);
  std::abort();
}

// Generating a file twice gives equal trees, and every way the text layer
// renders a tree gives the same bytes: whole, line by line, in pieces of
// any size, and of a copy of the tree.
void check_render_paths(const FormattedText& tree, const FormattedText& again, uint64_t hash) {
  if (!(tree == again)) render_paths_differ("generating a file twice gave different trees");
  const std::string whole = stringify(tree);
  if (whole.empty() || whole.back() != '\n') render_paths_differ("the rendered text does not end a line");
  std::string joined;
  for (const std::string& line : to_lines(tree, 0)) {
    joined += line;
    joined += '\n';
  }
  if (joined.empty()) joined = "\n";
  if (joined != whole) render_paths_differ("the text's lines differ from its text");
  const size_t piece_sizes[] = {1, 7, 100, 4096};
  const size_t piece_bytes = piece_sizes[hash % 4];
  std::string streamed;
  auto collect = [&](std::string_view piece) {
    streamed.append(piece);
    return true;
  };
  if (!render_pieces(tree, piece_bytes, collect) || streamed != whole) render_paths_differ("the text in pieces");
  streamed.clear();
  FormattedText copy;
  copy = again;
  if (!render_pieces(copy, piece_bytes, collect) || streamed != whole) {
    render_paths_differ("the text in pieces, of a copy of the tree");
  }
}

}  // namespace

Generation generate_in_memory(const uint8_t* data, size_t size, bool check_rendering) {
  auto words = to_words(data, size);
  bool names_inside = true;
  // The text of every input goes with it, as a run's does.
  TextArena arena;
  TextInArena in_arena(arena);
  Status status = capture_errors([&] {
    capnp::FlatArrayMessageReader message(words, request_reader_options(words.size()));
    GeneratorContext ctx = GeneratorContext::new_from_code_generation_command(CodeGenerationCommand(), message);
    for (auto file : ctx.request.getRequestedFiles()) {
      // The name counts even when its generation fails.
      std::string_view name = read_text(file.getFilename());
      if (!stays_inside(name)) names_inside = false;
      std::string root = path_to_stem_string(std::string(name));
      for (char& c : root) {
        if (c == '-') c = '_';
      }
      FormattedText tree = generate_node(ctx, file.getId(), root);
      if (check_rendering) {
        check_render_paths(tree, generate_node(ctx, file.getId(), root), input_hash(data, size));
        continue;
      }
      std::string text = stringify(tree);
      // The rendered text always ends a line.
      if (text.empty() || text.back() != '\n') std::abort();
    }
  });
  if (status && status->display().empty()) std::abort();
  if (status && status->extra.find("Exceeded message traversal limit") != std::string::npos) {
    return Generation::Amplifies;
  }
  return names_inside ? Generation::Clean : Generation::NamesOutside;
}

uint64_t input_hash(const uint8_t* data, size_t size) {
  // FNV-1a.
  uint64_t hash = 0xcbf29ce484222325u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3u;
  }
  return hash;
}

}  // namespace velmic::fuzz
