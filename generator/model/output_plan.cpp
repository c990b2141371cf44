#include "generator/model/output_plan.h"

#include <sys/stat.h>
#include <uninorm.h>
#include <velmic/code_generation_command.h>

#include <cstdlib>
#include <map>
#include <system_error>

#include "generator/error.h"
#include "generator/files/rust_path.h"
#include "generator/model/context.h"
#include "generator/request/id_map.h"
#include "generator/request/schema.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"
#include "generator/text/unicode.h"

namespace velmic {

namespace {

std::string debug(std::string_view text) { return rust_debug_string(text); }

// Characters a schema file name may not hold: it is written into a module's
// header comment, and a line break or a bidirectional control there would
// turn the rest of the name into code or hide it from a reader.
bool is_refused_in_file_name(char32_t c) { return is_control(c) || is_bidi_control(c); }

// A requested file's name says where its module goes below the output
// directory; the compiler names every file relative to a directory, so an
// absolute name or one that climbs out with ".." is refused.
void check_file_name(std::string_view name) {
  auto chars = decode_utf8(name);
  if (!chars) fail(fmt("the schema file name {} is not valid UTF-8", {debug(name)}));
  for (char32_t c : *chars) {
    if (is_refused_in_file_name(c)) fail(fmt("the schema file name {} holds a control character", {debug(name)}));
  }
  if (!name.empty() && name[0] == '/') {
    fail(fmt("the schema file name {} is absolute: its module would be written outside the output directory",
             {debug(name)}));
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") {
      fail(
          fmt("the schema file name {} has a \"..\" component: its module would be written outside the output "
              "directory",
              {debug(name)}));
    }
    start = end + 1;
  }
}

// Two module paths are one to Rust when their identifiers are: rustc
// compares identifiers in Unicode normalization form C. The key only decides
// whether two paths collide; it never reaches the output.
std::string module_key(std::string_view path) {
  size_t length = 0;
  uint8_t* normal =
      u8_normalize(UNINORM_NFC, reinterpret_cast<const uint8_t*>(path.data()), path.size(), nullptr, &length);
  if (normal == nullptr) throw std::bad_alloc();
  std::string key(reinterpret_cast<const char*>(normal), length);
  std::free(normal);
  return key;
}

// A path by its parts, "." and ".." resolved by name, so that "o/./a.rs"
// and "o/a.rs" compare equal.
std::string lexical_key(std::string_view path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) absolute = std::filesystem::path(path);
  return absolute.lexically_normal().native();
}

// Whether two paths name one file: by name, or as the same file on disk
// (through a link, say).
bool same_file(std::string_view a, std::string_view b) {
  if (lexical_key(a) == lexical_key(b)) return true;
  struct stat first, second;
  return ::stat(std::string(a).c_str(), &first) == 0 && ::stat(std::string(b).c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

PlannedModule plan_module(const CodeGenerationCommand& command, uint64_t id, std::string_view file_name) {
  PlannedModule module;
  module.file_id = id;
  module.file_name = file_name;
  std::string output = push_path(command.get_output_directory().native(), file_name);
  LastComponent last = last_component(output);
  module.file_node_name = path_to_stem_string(output);
  for (char& c : module.file_node_name) {
    if (c == '-') c = '_';
  }
  // The stem exists, so the path has a last component to replace.
  module.parent_length = last.parent_length;
  module.path =
      push_path(std::string_view(output).substr(0, last.parent_length), fmt("{}_capnp.rs", {module.file_node_name}));
  return module;
}

// The first planned module written at `path`, or nullptr.
const PlannedModule* module_at(const OutputPlan& plan, std::string_view path) {
  for (const auto& module : plan.modules) {
    if (same_file(module.path, path)) return &module;
  }
  return nullptr;
}

void check_include_path(const OutputPlan& plan, const std::filesystem::path& name) {
  if (const PlannedModule* module = module_at(plan, *plan.include_path)) {
    fail(fmt("the include file {} would replace the module of {}", {debug(name.native()), debug(module->file_name)}));
  }
}

// A file the run writes besides the modules, named `what` in the error.
void check_side_file(const OutputPlan& plan, std::string_view what, const std::filesystem::path& path) {
  if (const PlannedModule* module = module_at(plan, path.native())) {
    fail(fmt("{} {} would replace the module of {}", {what, debug(path.native()), debug(module->file_name)}));
  }
  if (plan.include_path && same_file(*plan.include_path, path.native())) {
    fail(fmt("{} {} would replace the include file", {what, debug(path.native())}));
  }
}

}  // namespace

void check_requested_file_names(CodeGeneratorRequest::Reader request) {
  for (auto file : request.getRequestedFiles()) {
    auto name = file.getFilename();
    check_file_name(std::string_view(name.cStr(), name.size()));
  }
}

OutputPlan plan_outputs(const CodeGenerationCommand& command, const GeneratorContext& ctx) {
  OutputPlan plan;
  IdMap<std::string_view> names_by_id;
  std::map<std::string, size_t> by_path;
  std::map<std::string, size_t> by_module;
  for (auto file : ctx.request.getRequestedFiles()) {
    uint64_t id = file.getId();
    auto text = file.getFilename();
    std::string_view name(text.cStr(), text.size());
    if (auto* named = names_by_id.find(id)) {
      // The compiler lists a file given twice twice; it is written once.
      if (named->second == name) continue;
      fail(fmt("{} names one schema file (@0x{}) both {} and {}",
               {ctx.request_name.subject(), hex_text(id), debug(named->second), debug(name)}));
    }
    names_by_id[id] = name;
    PlannedModule module = plan_module(command, id, name);
    ctx.scope_of(id);  // a requested file without a node fails here, before anything is written
    auto [same_path, new_path] = by_path.try_emplace(lexical_key(module.path), plan.modules.size());
    if (!new_path) {
      fail(fmt("the schema files {} and {} would both be written to {}",
               {debug(plan.modules[same_path->second].file_name), debug(name), debug(module.path)}));
    }
    auto [same_module, new_module] = by_module.try_emplace(module_key(ctx.qualified_module(id)), plan.modules.size());
    if (!new_module) {
      fail(fmt("the schema files {} and {} would both be the Rust module {}",
               {debug(plan.modules[same_module->second].file_name), debug(name), ctx.qualified_module(id)}));
    }
    plan.modules.push_back(std::move(module));
  }
  if (const auto& include = command.get_include_file()) {
    plan.include_path = push_path(command.get_output_directory().native(), include->native());
    check_include_path(plan, *include);
  }
  const auto& raw = command.get_raw_request_path();
  if (raw) check_side_file(plan, "the raw request file", *raw);
  if (const auto& depfile = command.get_depfile()) {
    check_side_file(plan, "the depfile", *depfile);
    if (raw && same_file(raw->native(), depfile->native())) {
      fail(fmt("the depfile {} would replace the raw request file", {debug(depfile->native())}));
    }
  }
  return plan;
}

void check_include_file_name(const std::filesystem::path& name) {
  bool below = name.is_relative() && !name.filename().empty() && name.filename() != ".";
  for (const auto& part : name) below = below && part != "..";
  if (!below) {
    fail(fmt("the include file must be a relative path below the output directory, not {}",
             {rust_debug_string(name.native())}));
  }
}

}  // namespace velmic
