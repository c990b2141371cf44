/*
 * Copies file ids and names out of a request into strings of their own, so the result stays usable
 * after the message is gone.
 */
#include "generator/request/schema_file_names.h"

#include "generator/request/id_map.h"

namespace velmic {

SchemaFileNames schema_file_names(CodeGeneratorRequest::Reader request) {
  SchemaFileNames names;
  auto text = [](capnp::Text::Reader name) { return std::string(name.cStr(), name.size()); };
  for (auto file : request.getRequestedFiles()) {
    auto& requested = names.requested.emplace_back();
    requested.file = {file.getId(), text(file.getFilename())};
    for (auto import : file.getImports()) requested.imports.push_back({import.getId(), text(import.getName())});
  }
  // A request may list one node many times; each file once.
  IdSet seen;
  for (auto node : request.getNodes()) {
    // The kind is tested first, so that only file ids enter the set; a repeated node keeps its
    // first position.
    if (node.which() == Node::FILE && seen.insert(node.getId())) {
      names.files.push_back({node.getId(), text(node.getDisplayName())});
    }
  }
  return names;
}

}  // namespace velmic
