// The modules written from their parts, in order: each module's directory,
// file and header, then the text of each of its top-level declarations, with
// the checks that one walk over the whole module makes at the same points,
// so that the bytes and the first error are the same however the parts were
// generated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/emit/node.h"
#include "generator/files/output_file.h"
#include "generator/files/parent_directory.h"
#include "generator/model/context.h"
#include "generator/model/output_plan.h"
#include "generator/request/id_map.h"
#include "generator/run_mode.h"

namespace velmic {

// One part of one module: a top-level declaration.
struct Part {
  size_t module = 0;
  NodePart node;
  // Set instead of `node` when listing the module's parts stopped here.
  Status listing_error;

  // Set by the thread that generates the part, before it counts the part
  // done: where its text ends in its job's text, the text counted against
  // the output budget, the nodes it reached and its error.
  uint64_t text_end = 0;
  uint64_t rendered = 0;
  std::vector<uint64_t> reached;
  Status error;
};

// Every part of every module, in output order.
std::vector<Part> list_parts(const GeneratorContext& ctx, const std::vector<PlannedModule>& modules);

// The header of every module, made before any part is: a header reads the
// request too, and a request that runs out of reading later in the run
// must not change the header of a module written before that.
std::vector<std::string> module_headers(const GeneratorContext& ctx, const std::vector<PlannedModule>& modules);

// Writes the modules from their parts' texts. The parts come in order,
// each begun, given its text in pieces and ended; anything may raise, and
// after that the stream is not used again.
class ModuleStream {
 public:
  // The parts' rendered text counts against the output budget in force
  // where they end. In a check nothing is written.
  ModuleStream(const std::vector<PlannedModule>& modules, std::vector<std::string> headers, std::vector<Part>& parts,
               RunMode mode);
  ModuleStream(const ModuleStream&) = delete;
  ModuleStream& operator=(const ModuleStream&) = delete;

  // Before the text of part `part`: the modules before its own are
  // finished, and its own is opened unless it is already.
  void begin(size_t part);
  // Text of the parts begun, in order.
  void add(std::string_view text);
  // After the text of part `part`: raises the first of a node it reached
  // that an earlier part of the module reached too, its errors and the
  // output budget's; its list of nodes reached goes. (Raising after its
  // text changes nothing: a module is only written when it is finished.)
  void end(size_t part);
  // After the last part: the modules left.
  void finish();
  // The modules finished that differed from their files, in order.
  const std::vector<std::filesystem::path>& changed() const { return changed_; }

 private:
  void open_next();
  void close();
  void flush();

  const std::vector<PlannedModule>& modules_;
  std::vector<std::string> headers_;
  std::vector<Part>& parts_;
  RunMode mode_;
  std::vector<std::filesystem::path> changed_;

  size_t next_module_ = 0;  // the module opened next
  std::optional<ParentDirectory> directory_;
  std::optional<OutputFile> file_;
  IdSet reached_;  // by the module's parts so far
  // Small pieces gathered before they go to the file, so that it sees few;
  // large ones go as they are.
  std::string small_pieces_;
};

}  // namespace velmic
