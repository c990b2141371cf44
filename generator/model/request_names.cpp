/*
 * Walks the nodes of a request and raises at the first declared name that is not a Rust
 * identifier, with an error that gives the node and the kind of name. Nothing is returned or
 * changed, so coming back normally is the whole result. Keywords pass, since the conversions in
 * names.cpp escape them later.
 */
#include "generator/model/request_names.h"

#include "generator/error.h"
#include "generator/model/context.h"
#include "generator/model/names.h"
#include "generator/request/id_map.h"
#include "generator/request/schema.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// Accepts a subset of what is_identifier accepts, so trying it first saves decoding without
// changing the verdict: "foo_1" passes here, while "1foo", "é" and an empty name go on to the full
// check, which refuses the first and last.
bool is_ascii_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

// `what` is the kind of name ("field"), for the message.
void check_name(const RequestName& request, Node::Reader node, std::string_view what, capnp::Text::Reader text) {
  // Taking the size from the reader keeps a NUL inside the name in view, so "a\0b" is refused
  // rather than read as "a".
  std::string_view name(text.cStr(), text.size());
  // Nearly every name is ASCII; only the others are decoded.
  if (is_ascii_identifier(name) || is_identifier(name)) return;
  auto display = node.getDisplayName();
  fail(fmt("{} is malformed: node {} (@0x{}) declares a {} named {}, which is not an identifier",
           {request.subject(), rust_debug_string(std::string_view(display.cStr(), display.size())),
            hex_text(node.getId()), what, rust_debug_string(name)}));
}

void check_node(const RequestName& request, Node::Reader node) {
  for (auto nested : node.getNestedNodes()) check_name(request, node, "nested node", nested.getName());
  for (auto parameter : node.getParameters()) check_name(request, node, "generic parameter", parameter.getName());
  switch (node.which()) {
    case Node::STRUCT:
      // This is the name as declared, checked even where a rust.name annotation replaces it.
      for (auto field : node.getStruct().getFields()) check_name(request, node, "field", field.getName());
      break;
    case Node::ENUM:
      for (auto enumerant : node.getEnum().getEnumerants()) check_name(request, node, "enumerant", enumerant.getName());
      break;
    case Node::INTERFACE:
      for (auto method : node.getInterface().getMethods()) {
        check_name(request, node, "method", method.getName());
        for (auto parameter : method.getImplicitParameters()) {
          check_name(request, node, "method generic parameter", parameter.getName());
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace

void check_declared_names(const GeneratorContext& ctx) {
  // Each id once: a list may repeat one node many times.
  IdSet seen;
  for (auto node : ctx.request.getNodes()) {
    if (seen.insert(node.getId())) check_node(ctx.request_name, node);
  }
}

}  // namespace velmic
