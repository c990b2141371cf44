// Test fixtures: schemas compiled by the real capnp into requests, a
// generator context over them, and a check that generated Rust parses.
#pragma once

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/command.h"
#include "generator/error.h"
#include "generator/model/context.h"
#include "generator/request/request_reader.h"
#include "generator/text/text.h"

namespace velmic::testing {

// A fresh directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// The lines of `text`, sorted: for logs that processes running at the same
// time write in either order.
std::vector<std::string> sorted_lines(const std::string& text);

// Schema files by name (relative path) and text. Every file can import the
// annotation schema as "/rust.capnp".
using SchemaFiles = std::map<std::string, std::string>;

// Compiles `requested` (every file when empty) with `capnp compile -o -` and
// returns the request bytes. Fails the test when capnp reports an error.
std::string compile_request(const SchemaFiles& files, std::vector<std::string> requested = {});

// Bytes copied into aligned words, as the message reader wants them.
kj::Array<capnp::word> to_words(std::string_view bytes);

// The error of building a generator context over `request_bytes`, if any.
Status context_error(std::string_view request_bytes, const CodeGenerationCommand& command = CodeGenerationCommand());

// A request read into a message, and the generator context built over it.
class Fixture {
 public:
  explicit Fixture(const SchemaFiles& files, std::vector<std::string> requested = {},
                   const CodeGenerationCommand& command = CodeGenerationCommand());
  // Fixture fx({{"a.capnp", "..."}}): files written in place.
  explicit Fixture(std::initializer_list<SchemaFiles::value_type> files, std::vector<std::string> requested = {},
                   const CodeGenerationCommand& command = CodeGenerationCommand())
      : Fixture(SchemaFiles(files), std::move(requested), command) {}
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  // A request given as bytes, for example one built by hand.
  static std::unique_ptr<Fixture> from_request(std::string_view bytes,
                                               const CodeGenerationCommand& command = CodeGenerationCommand());

  const GeneratorContext& ctx() const { return *ctx_; }
  CodeGeneratorRequest::Reader request() const { return ctx_->request; }
  const std::string& request_bytes() const { return bytes_; }
  // The words the context reads.
  kj::ArrayPtr<const capnp::word> words() const { return words_; }

  // The node whose display name is `name` after the file prefix, as
  // "Person", "Person.Kind" or "Person.address" (a group).
  uint64_t id(std::string_view name) const;
  Node::Reader node(std::string_view name) const;
  Field::Reader field(std::string_view struct_name, std::string_view field_name) const;

  // The rendered body of a requested file (generate_node with its root
  // name), without the header lines.
  std::string generate(std::string_view file_name = {}) const;

 private:
  Fixture() = default;
  void load(std::string_view bytes, const CodeGenerationCommand& command);

  std::string bytes_;
  kj::Array<capnp::word> words_;
  std::unique_ptr<capnp::FlatArrayMessageReader> reader_;
  std::unique_ptr<GeneratorContext> ctx_;
};

// A copy of a fixture's context in which changed copies of some nodes stand
// in for the originals: requests that the schema compiler never produces.
class EditedContext {
 public:
  explicit EditedContext(const GeneratorContext& ctx) : ctx_(ctx) {}
  EditedContext(const EditedContext&) = delete;
  EditedContext& operator=(const EditedContext&) = delete;

  Node::Builder edit(uint64_t id) {
    auto& message = messages_.emplace_back();
    message.setRoot(ctx_.node(id));
    ctx_.node_map[id] = message.getRoot<Node>().asReader();
    return message.getRoot<Node>();
  }
  const GeneratorContext& ctx() const { return ctx_; }

 private:
  GeneratorContext ctx_;
  std::list<capnp::MallocMessageBuilder> messages_;
};

// The field called `name` of a struct node, read or edited.
template <class N>
auto field_named(N node, std::string_view name) {
  auto fields = node.getStruct().getFields();
  for (auto field : fields) {
    if (std::string_view(field.getName().cStr()) == name) return field;
  }
  ADD_FAILURE() << "no field " << name;
  return fields[0];
}

// The line velmic --check prints before the files it lists.
inline constexpr std::string_view CHECK_HEADING = "velmic --check: these files are missing or out of date:\n";

// The lines the generator writes at the top of the module of schema file
// `source`, compiled by capnp version `version`.
std::string generated_header(std::string_view source, std::string_view version);

// Whether `lines` are lines of `text` one right after the other, each whole
// (indentation included) and in order: a search for a fragment would miss a
// line too many between them, one out of place or one that only ends as
// expected. On failure, says where the nearest match breaks off.
::testing::AssertionResult has_lines(std::string_view text, const std::vector<std::string>& lines);
// Whether each block of `blocks` is in `text` as has_lines finds it, each
// after the one before.
::testing::AssertionResult has_lines_in_order(std::string_view text,
                                              const std::vector<std::vector<std::string>>& blocks);

// Runs rustfmt on `code` in the given edition; true when it parses. On
// failure, `diagnostics` receives rustfmt's messages.
bool rust_parses(const std::string& code, std::string_view edition = "2021", std::string* diagnostics = nullptr);
// rust_parses in edition 2021 and in edition 2024; `diagnostics` receives the
// messages of the first that fails, after its edition.
bool rust_parses_2021_and_2024(const std::string& code, std::string* diagnostics = nullptr);

// The schemas a build tool's rule compiles, under `root`: schemas/top.capnp
// imports "mid part.capnp", which imports "/deep$1.capnp" from imports/ (the
// import path), which embeds "blob#1.bin"; nothing reads
// imports/unrelated.capnp. Every name that holds a space, '$' or '#' must
// survive the depfile.
void write_import_chain(const std::filesystem::path& root);
// The changes to the chain's files in the order a test makes them, and
// whether each must rerun velmic: every file it read does, the unrelated
// file does not.
struct ChainChange {
  const char* file;
  bool reruns;
};
extern const ChainChange IMPORT_CHAIN_CHANGES[5];

// Marks `path` changed: a modification time after every file written so far,
// on the clock the file system stamps writes with, as a build tool compares.
void touch(const std::filesystem::path& path);

}  // namespace velmic::testing

// The tests live in namespace velmic and name these helpers unqualified.
namespace velmic {

namespace fs = std::filesystem;
using testing::EditedContext;
using testing::field_named;
using testing::generated_header;
using testing::has_lines;
using testing::has_lines_in_order;
using testing::read_file;
using testing::sorted_lines;
using testing::TempDir;
using testing::touch;
using testing::write_file;
using testing::write_import_chain;

}  // namespace velmic
