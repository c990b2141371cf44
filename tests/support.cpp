#include "tests/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velmic/version.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "generator/emit/node.h"
#include "generator/files/rust_path.h"

namespace velmic::testing {

namespace fs = std::filesystem;

namespace {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Runs a shell command and returns its standard output; sets `status`.
std::string run_capture(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = pclose(pipe);
  return out;
}

}  // namespace

kj::Array<capnp::word> to_words(std::string_view bytes) {
  auto words = kj::heapArray<capnp::word>((bytes.size() + 7) / 8);
  if (words.size() > 0) {
    std::memset(words.begin(), 0, words.size() * sizeof(capnp::word));
    std::memcpy(words.begin(), bytes.data(), bytes.size());
  }
  return words;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "velmic-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them removable.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void write_import_chain(const fs::path& root) {
  write_file(root / "schemas/top.capnp",
             "@0xb1b2b3b4b5b6b7b1;\nusing M = import \"mid part.capnp\";\n"
             "struct Top {\n  # The top of the chain.\n  mid @0 :M.Mid;\n}\n");
  write_file(root / "schemas/mid part.capnp",
             "@0xb1b2b3b4b5b6b7b2;\nusing D = import \"/deep$1.capnp\";\nstruct Mid { deep @0 :D.Deep; }\n");
  write_file(root / "imports/deep$1.capnp",
             "@0xb1b2b3b4b5b6b7b3;\nstruct Deep { x @0 :Int32; }\nconst blob :Data = embed \"blob#1.bin\";\n");
  write_file(root / "imports/blob#1.bin", "v1");
  write_file(root / "imports/unrelated.capnp", "@0xb1b2b3b4b5b6b7b4;\n");
}

const ChainChange IMPORT_CHAIN_CHANGES[5] = {
    {"imports/deep$1.capnp", true},      // two imports down, through the import path
    {"imports/blob#1.bin", true},        // embedded there
    {"schemas/mid part.capnp", true},    // imported by a name with a space
    {"imports/unrelated.capnp", false},  // read by nothing
    {"schemas/top.capnp", true},
};

void touch(const fs::path& path) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0) << path;
}

std::string compile_request(const SchemaFiles& files, std::vector<std::string> requested) {
  TempDir dir;
  for (const auto& [name, text] : files) write_file(dir / name, text);
  if (requested.empty()) {
    for (const auto& [name, text] : files) requested.push_back(name);
  }
  std::string command = "capnp compile -o - --src-prefix=" + shell_quote(dir.path().string()) +
                        " --import-path=" + shell_quote(std::string(VELMIC_SOURCE_DIR) + "/capnp");
  for (const auto& name : requested) command += " " + shell_quote((dir / name).string());
  int status = 0;
  std::string bytes = run_capture(command, status);
  EXPECT_EQ(status, 0) << "capnp failed on " << command;
  return bytes;
}

Status context_error(std::string_view request_bytes, const CodeGenerationCommand& command) {
  auto words = to_words(request_bytes);
  return capture_errors([&] {
    capnp::FlatArrayMessageReader reader(words.asPtr());
    GeneratorContext::new_from_code_generation_command(command, reader);
  });
}

Fixture::Fixture(const SchemaFiles& files, std::vector<std::string> requested, const CodeGenerationCommand& command) {
  load(compile_request(files, std::move(requested)), command);
}

std::unique_ptr<Fixture> Fixture::from_request(std::string_view bytes, const CodeGenerationCommand& command) {
  std::unique_ptr<Fixture> fixture(new Fixture());
  fixture->load(bytes, command);
  return fixture;
}

void Fixture::load(std::string_view bytes, const CodeGenerationCommand& command) {
  bytes_ = std::string(bytes);
  words_ = to_words(bytes);
  reader_ = std::make_unique<capnp::FlatArrayMessageReader>(words_.asPtr());
  auto status = capture_errors([&] {
    ctx_ = std::make_unique<GeneratorContext>(GeneratorContext::new_from_code_generation_command(command, *reader_));
  });
  if (status) ADD_FAILURE() << "context: " << status->display();
}

uint64_t Fixture::id(std::string_view name) const {
  for (auto node : ctx_->request.getNodes()) {
    std::string_view display(node.getDisplayName().cStr(), node.getDisplayName().size());
    auto colon = display.find(':');
    if (colon != std::string_view::npos && display.substr(colon + 1) == name) return node.getId();
  }
  ADD_FAILURE() << "no node named " << name;
  return 0;
}

Node::Reader Fixture::node(std::string_view name) const { return ctx_->node(id(name)); }

Field::Reader Fixture::field(std::string_view struct_name, std::string_view field_name) const {
  for (auto field : node(struct_name).getStruct().getFields()) {
    if (std::string_view(field.getName().cStr()) == field_name) return field;
  }
  ADD_FAILURE() << "no field " << field_name << " in " << struct_name;
  return node(struct_name).getStruct().getFields()[0];
}

std::string Fixture::generate(std::string_view file_name) const {
  for (auto file : ctx_->request.getRequestedFiles()) {
    std::string name = file.getFilename();
    if (!file_name.empty() && name != file_name) continue;
    std::string root = path_to_stem_string(name);
    for (auto& c : root) {
      if (c == '-') c = '_';
    }
    std::string text;
    auto status = capture_errors([&] { text = stringify(generate_node(*ctx_, file.getId(), root)); });
    if (status) ADD_FAILURE() << "generate " << name << ": " << status->display();
    return text;
  }
  ADD_FAILURE() << "no requested file " << file_name;
  return {};
}

std::string generated_header(std::string_view source, std::string_view version) {
  return "// @generated by the velmic-rust plugin to the Cap'n Proto schema compiler.\n"
         "// DO NOT EDIT.\n"
         "// source: " +
         std::string(source) + "\n" + "// capnp binary version: " + std::string(version) + "\n" +
         "// velmic crate version: " VELMIC_VERSION
         "\n"
         "\n";
}

bool rust_parses(const std::string& code, std::string_view edition, std::string* diagnostics) {
  TempDir dir;
  write_file(dir / "module.rs", code);
  const char* rustfmt = std::getenv("RUSTFMT");
  std::string program = rustfmt != nullptr ? rustfmt : "rustfmt";
  if (program == "rustfmt" && fs::exists("/root/.cargo/bin/rustfmt")) program = "/root/.cargo/bin/rustfmt";
  std::string command = shell_quote(program) + " --edition " + std::string(edition) + " --emit stdout " +
                        shell_quote((dir / "module.rs").string()) + " 2>&1 >/dev/null";
  int status = 0;
  std::string messages = run_capture(command, status);
  if (diagnostics != nullptr) *diagnostics = messages;
  return status == 0;
}

bool rust_parses_2021_and_2024(const std::string& code, std::string* diagnostics) {
  for (std::string_view edition : {"2021", "2024"}) {
    std::string messages;
    if (!rust_parses(code, edition, &messages)) {
      if (diagnostics != nullptr) *diagnostics = "edition " + std::string(edition) + ": " + messages;
      return false;
    }
  }
  return true;
}

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// The first place at or after `from` where `block` starts in `text`, or
// text.size(); `nearest` gets the start and length of the longest partial
// match, for the message.
size_t find_block(const std::vector<std::string_view>& text, const std::vector<std::string>& block, size_t from,
                  std::pair<size_t, size_t>& nearest) {
  nearest = {text.size(), 0};
  for (size_t start = from; start < text.size(); ++start) {
    size_t matched = 0;
    while (matched < block.size() && start + matched < text.size() && text[start + matched] == block[matched]) {
      ++matched;
    }
    if (matched == block.size()) return start;
    if (matched > nearest.second) nearest = {start, matched};
  }
  return text.size();
}

::testing::AssertionResult missing_block(const std::vector<std::string_view>& text,
                                         const std::vector<std::string>& block, size_t from,
                                         std::pair<size_t, size_t> nearest) {
  auto failure = ::testing::AssertionFailure();
  failure << "these lines are not in the text, one after the other";
  if (from > 0) failure << " after line " << from;
  failure << ":\n";
  for (const auto& line : block) failure << "  > " << line << "\n";
  if (nearest.second == 0) {
    failure << "no line is `" << block.front() << "`";
    // Lines that hold it with other text, most often the reason.
    std::string_view bare = block.front();
    bare.remove_prefix(std::min(bare.find_first_not_of(' '), bare.size()));
    for (size_t i = 0; i < text.size(); ++i) {
      if (!bare.empty() && text[i].find(bare) != std::string_view::npos) {
        failure << "\nline " << i + 1 << " holds it: `" << text[i] << "`";
      }
    }
  } else {
    size_t broken = nearest.first + nearest.second;
    failure << "the nearest match, at line " << nearest.first + 1 << ", breaks off at line " << broken + 1 << ": `"
            << (broken < text.size() ? text[broken] : "(the end)") << "` where `" << block[nearest.second]
            << "` was expected";
  }
  // The text around the nearest match, or its beginning.
  size_t first = nearest.second == 0 ? 0 : nearest.first - std::min<size_t>(nearest.first, 5);
  failure << "\nthe text from line " << first + 1 << ":\n";
  for (size_t i = first; i < std::min(text.size(), first + 40); ++i) failure << "  | " << text[i] << "\n";
  return failure;
}

}  // namespace

::testing::AssertionResult has_lines(std::string_view text, const std::vector<std::string>& lines) {
  return has_lines_in_order(text, {lines});
}

::testing::AssertionResult has_lines_in_order(std::string_view text,
                                              const std::vector<std::vector<std::string>>& blocks) {
  const std::vector<std::string_view> all = lines_of(text);
  size_t from = 0;
  for (const auto& block : blocks) {
    std::pair<size_t, size_t> nearest;
    size_t at = find_block(all, block, from, nearest);
    if (at == all.size()) return missing_block(all, block, from, nearest);
    from = at + block.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace velmic::testing
