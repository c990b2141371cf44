#include "generator/emit/node.h"

#include "generator/emit/constants.h"
#include "generator/emit/enum.h"
#include "generator/emit/interface.h"
#include "generator/emit/struct.h"
#include "generator/error.h"
#include "generator/model/doc_comment.h"

namespace velmic {

namespace {

// The state of one outermost generate_node call (one requested file): the
// nodes generated so far and the depth of the current one. The implicit
// structs of methods are generated inside their interface but never walked
// by the scope map, so a hostile request can use them to nest nodes in a
// cycle, deeper than the stack allows, or many times over.
struct GenerationWalk {
  IdSet generated;
  size_t depth = 0;
};

thread_local GenerationWalk* current_walk = nullptr;

// One node's step in the walk, for as long as it lives: joins the walk of
// the outermost call, or starts one.
class WalkStep {
 public:
  WalkStep() : outer_(current_walk), walk_(outer_ != nullptr ? *outer_ : own_) {
    current_walk = &walk_;
    ++walk_.depth;
  }
  // Restores the walk on every exit, also when an error unwinds it.
  ~WalkStep() {
    --walk_.depth;
    current_walk = outer_;
  }
  WalkStep(const WalkStep&) = delete;
  WalkStep& operator=(const WalkStep&) = delete;

  // Raises when the node is nested too deep or was generated before.
  void visit(uint64_t node_id) {
    check_nesting_depth(walk_.depth, node_id);
    if (!walk_.generated.insert(node_id)) {
      fail("node " + std::to_string(node_id) + " is generated more than once");
    }
  }

 private:
  GenerationWalk own_;
  GenerationWalk* outer_;
  GenerationWalk& walk_;
};

// The text of a node that has had its step in the walk.
FormattedText node_text(const GeneratorContext& ctx, uint64_t node_id, std::string_view name, Node::Reader node) {
  Lines nested_output;
  Lines output;

  // Depth first: every nested node is generated before the node's own arm,
  // which decides where their texts go.
  for (auto nested : node.getNestedNodes()) {
    uint64_t id = nested.getId();
    const std::string& nested_name = ctx.get_last_name(id);
    nested_output.push_back(generate_node(ctx, id, nested_name));
  }

  switch (node_kind(node)) {
    case Node::FILE:
      output.push_back(seq(std::move(nested_output)));
      break;
    case Node::STRUCT:
      generate_struct(ctx, node_id, name, node, output, nested_output);
      break;
    case Node::ENUM:
      generate_enum(ctx, node_id, node, output);
      break;
    case Node::INTERFACE:
      generate_interface(ctx, node_id, name, node, output, nested_output);
      break;
    case Node::CONST:
      push_documented(output, ctx.doc_comments.node(node_id), generate_const(ctx, node));
      break;
    case Node::ANNOTATION:
      output.push_back(generate_annotation(ctx, node));
      break;
  }
  return seq(std::move(output));
}

}  // namespace

FormattedText generate_node(const GeneratorContext& ctx, uint64_t node_id, std::string_view name) {
  WalkStep step;
  step.visit(node_id);
  return node_text(ctx, node_id, name, ctx.node(node_id));
}

void generate_node_in_parts(const GeneratorContext& ctx, uint64_t node_id, std::string_view name,
                            const std::function<void(FormattedText)>& emit) {
  WalkStep step;
  step.visit(node_id);
  Node::Reader node = ctx.node(node_id);
  // The file arm's text is its nested nodes' texts one after another, so a
  // file's nested nodes go one by one, within the file's walk. Any other
  // node, also one of a kind the schema does not define, goes whole.
  if (node.which() != Node::FILE) {
    emit(node_text(ctx, node_id, name, node));
    return;
  }
  for (auto nested : node.getNestedNodes()) {
    uint64_t id = nested.getId();
    emit(generate_node(ctx, id, ctx.get_last_name(id)));
  }
}

}  // namespace velmic
