#include "generator/model/dangling_imports.h"

#include <velmic/code_generation_command.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "generator/error.h"
#include "generator/model/context.h"
#include "generator/request/id_map.h"
#include "generator/request/request_reader.h"
#include "generator/request/schema.h"
#include "generator/request/thread_reader.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

constexpr std::string_view WARNING =
    "{} {} {}, the module of {}, which this run does not write and no crate provides: add {3} to the schema "
    "files, or name the crate that provides it (file id 0x{})";

// The nodes whose items a node's generated code names by their paths: the
// types of its fields, constants and annotations, with the bindings of
// their brands, its superclasses and its methods' parameter and result
// structs (but a streaming method's), and the generic annotations its
// introspection names. The same as the generators reach through the scope
// map, and no more, so that an import used only for its annotations, as
// the Rust annotations are, gives no warning.
class References {
 public:
  explicit References(const GeneratorContext& ctx) : ctx_(ctx) {}

  // Replaces the references by those of `node`.
  const std::vector<uint64_t>& of(Node::Reader node) {
    ids_.clear();
    switch (node_kind(node)) {
      case Node::STRUCT:
        for (auto field : node.getStruct().getFields()) {
          if (field_kind(field) == Field::SLOT) add_type(field.getSlot().getType());
          add_annotations(field.getAnnotations());
        }
        add_annotations(node.getAnnotations());
        break;
      case Node::ENUM:
        for (auto enumerant : node.getEnum().getEnumerants()) add_annotations(enumerant.getAnnotations());
        add_annotations(node.getAnnotations());
        break;
      case Node::INTERFACE:
        for (auto superclass : node.getInterface().getSuperclasses()) add(superclass.getId(), superclass.getBrand());
        for (auto method : node.getInterface().getMethods()) {
          add(method.getParamStructType(), method.getParamBrand());
          if (method.getResultStructType() != STREAM_RESULT_ID) {
            add(method.getResultStructType(), method.getResultBrand());
          }
        }
        break;
      case Node::CONST:
        add_type(node.getConst().getType());
        break;
      case Node::ANNOTATION:
        add_type(node.getAnnotation().getType());
        break;
      default:
        break;
    }
    return ids_;
  }

 private:
  void add(uint64_t id, Brand::Reader brand) {
    ids_.push_back(id);
    for (auto scope : brand.getScopes()) {
      if (scope_kind(scope) != Brand::Scope::BIND) continue;
      for (auto binding : scope.getBind()) {
        if (binding_kind(binding) == Brand::Binding::TYPE) add_type(binding.getType());
      }
    }
  }

  // The reader's nesting limit bounds the recursion through list elements
  // and brand bindings.
  void add_type(Type::Reader type) {
    switch (type_kind(type)) {
      case Type::LIST:
        add_type(type.getList().getElementType());
        break;
      case Type::ENUM:
        ids_.push_back(type.getEnum().getTypeId());
        break;
      case Type::STRUCT:
        add(type.getStruct().getTypeId(), type.getStruct().getBrand());
        break;
      case Type::INTERFACE:
        add(type.getInterface().getTypeId(), type.getInterface().getBrand());
        break;
      default:
        break;
    }
  }

  // A generic annotation is named by its declaration's path; any other by
  // its value's type.
  void add_annotations(capnp::List<Annotation>::Reader annotations) {
    for (auto annotation : annotations) {
      std::optional<Node::Reader> declaration = ctx_.find_node(annotation.getId());
      if (!declaration || node_kind(*declaration) != Node::ANNOTATION) continue;
      if (declaration->getIsGeneric()) {
        add(annotation.getId(), annotation.getBrand());
      } else {
        add_type(declaration->getAnnotation().getType());
      }
    }
  }

  const GeneratorContext& ctx_;
  std::vector<uint64_t> ids_;
};

// The file node each node lies in, by its chain of parents, remembered; 0
// when the chain breaks, loops or runs too deep.
class FileOf {
 public:
  explicit FileOf(const GeneratorContext& ctx) : ctx_(ctx) {}

  uint64_t operator()(uint64_t id) {
    if (auto* known = files_.find(id)) return known->second;
    uint64_t file = 0;
    chain_.clear();
    for (uint64_t at = id; at != 0 && chain_.size() <= MAX_NESTING_DEPTH;) {
      if (auto* known = files_.find(at)) {
        file = known->second;
        break;
      }
      chain_.push_back(at);
      std::optional<Node::Reader> node = ctx_.find_node(at);
      if (!node) break;
      if (node_kind(*node) == Node::FILE) {
        file = at;
        break;
      }
      auto parent = ctx_.node_parents.find(at);
      at = parent == ctx_.node_parents.end() ? 0 : parent->second;
    }
    for (uint64_t link : chain_) files_[link] = file;
    return file;
  }

 private:
  const GeneratorContext& ctx_;
  IdMap<uint64_t> files_;
  std::vector<uint64_t> chain_;  // kept between calls, as its room is
};

// A file the modules refer to, and the planned modules that do, by their
// places in the plan.
struct Dangling {
  uint64_t file_id = 0;
  std::vector<size_t> referrers;
};

std::string warning_text(const GeneratorContext& ctx, const OutputPlan& plan, const Dangling& dangling) {
  std::string referrers = rust_debug_string(plan.modules[dangling.referrers[0]].file_name);
  size_t others = dangling.referrers.size() - 1;
  if (others > 0) referrers += fmt(" and {} other file{}", {others, others == 1 ? "" : "s"});
  std::string_view name = read_text(ctx.node(dangling.file_id).getDisplayName());
  return fmt(WARNING, {referrers, others == 0 ? "refers to" : "refer to", ctx.qualified_module(dangling.file_id),
                       rust_debug_string(name), hex_text(dangling.file_id)});
}

// Whether the request lists a file that the run does not write and no crate
// provides: only such a file can dangle, and most runs have none.
static bool lists_unwritten_file(const GeneratorContext& ctx, const IdMap<size_t>& planned,
                          const std::map<uint64_t, std::string>& provided) {
  bool listed = false;
  auto nodes = ctx.request.getNodes();
  for (uint32_t index = 0; index < nodes.size() && !listed; ++index) {
    capture_errors([&] {
      Node::Reader node = ctx.listed_node(index);
      if (node_kind(node) != Node::FILE) return;
      uint64_t id = node.getId();
      listed = planned.find(id) == nullptr && provided.count(id) == 0 && ctx.has_scope(id);
    });
  }
  return listed;
}

// The files the planned modules refer to that the run does not write and
// no crate provides, in the order of the first module that refers to each.
std::vector<Dangling> dangling_files(const CodeGenerationCommand& command, const GeneratorContext& ctx,
                                     const OutputPlan& plan) {
  IdMap<size_t> planned;
  for (size_t i = plan.modules.size(); i-- > 0;) planned[plan.modules[i].file_id] = i;
  const auto& provided = command.get_crates_provide_map();
  if (!lists_unwritten_file(ctx, planned, provided)) return {};
  FileOf file_of(ctx);
  References references(ctx);
  std::vector<Dangling> found;
  IdMap<size_t> found_at;
  IdSet looked_at;
  auto nodes = ctx.request.getNodes();
  for (uint32_t index = 0; index < nodes.size(); ++index) {
    // A node the generators would fail on is theirs to report.
    capture_errors([&] {
      uint64_t id = ctx.listed_node(index).getId();
      if (!looked_at.insert(id)) return;
      auto* referrer = planned.find(file_of(id));
      if (referrer == nullptr) return;
      for (uint64_t target : references.of(ctx.node(id))) {
        uint64_t file = file_of(target);
        if (file == 0 || planned.find(file) != nullptr || provided.count(file) != 0 || !ctx.has_scope(file)) continue;
        if (found_at.find(file) == nullptr) {
          found_at[file] = found.size();
          found.push_back({file, {}});
        }
        // A file's nodes come together, so a repeat is mostly the last one;
        // the others go when the list is sorted.
        auto& referrers = found[found_at.at(file)].referrers;
        if (referrers.empty() || referrers.back() != referrer->second) referrers.push_back(referrer->second);
      }
    });
  }
  for (auto& dangling : found) {
    auto& referrers = dangling.referrers;
    std::sort(referrers.begin(), referrers.end());
    referrers.erase(std::unique(referrers.begin(), referrers.end()), referrers.end());
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Dangling& a, const Dangling& b) { return a.referrers[0] < b.referrers[0]; });
  return found;
}

}  // namespace

std::vector<std::string> dangling_import_warnings(const CodeGenerationCommand& command, const GeneratorContext& ctx,
                                                  const OutputPlan& plan, kj::ArrayPtr<const capnp::word> words) {
  // Generation's reads are counted against a budget; this look has its own.
  ThreadReader own(words, request_reader_options(words.size()));
  GeneratorContext reading = ctx.reading_through(own);
  std::vector<std::string> warnings;
  for (const auto& dangling : dangling_files(command, reading, plan)) {
    capture_errors([&] { warnings.push_back(warning_text(reading, plan, dangling)); });
  }
  return warnings;
}

}  // namespace velmic
