// The server side of an interface module: the Server trait, ServerDispatch
// and dispatch by interface id (including every transitive superclass).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "generator/model/context.h"
#include "generator/model/type_mapping.h"
#include "generator/text/text.h"

namespace velmic {

// Texts of the interface being generated, shared with the interface arm.
struct InterfaceNames {
  std::string name;  // the interface's module name
  TypeParameterTexts params;
  std::string bracketed;  // "" or "<PARAMS>"
  bool generic = false;
};

// Texts of one method, shared with the interface arm.
struct MethodNames {
  size_t index = 0;
  std::string mod;  // module_name of the method name
  std::string cap;  // capitalize_first_letter of the method name
  std::string ptp;  // type-parameter text of the parameter struct
  std::string rtp;  // type-parameter text of the result struct
};

struct SuperclassTexts {
  Lines base_arms;
  std::vector<std::string> base_traits;
  std::string base;  // ": 'static" or ": A + B + 'static"
};

// The longest superclass list accepted; chains of diamonds would otherwise
// grow the list exponentially.
inline constexpr size_t MAX_SUPERCLASSES = 65536;

// Appends every superclass reached from the interface `interface_id`, depth
// first, each after its own ancestors; a base reached along two paths is
// listed twice. Raises when an interface reaches itself.
void find_super_interfaces(const GeneratorContext& ctx, uint64_t interface_id, Node::Interface::Reader interface,
                           std::vector<Superclass::Reader>& list);
// The dispatch arm and Server path of every superclass, and the bound list
// of the Server trait.
SuperclassTexts generate_superclass_texts(const GeneratorContext& ctx, uint64_t interface_id,
                                          Node::Interface::Reader interface);

// A method either answers with results or, declared `-> stream`, takes a
// stream of calls.
enum class MethodKind { Call, Streaming };

FormattedText generate_dispatch_arm(const GeneratorContext& ctx, const InterfaceNames& names, const MethodNames& method,
                                    MethodKind kind);
FormattedText generate_server_method(const GeneratorContext& ctx, const InterfaceNames& names,
                                     const MethodNames& method, MethodKind kind);

// The seven server items, in module order.
Lines generate_server_items(const GeneratorContext& ctx, const InterfaceNames& names, const SuperclassTexts& supers,
                            Lines server_methods, Lines dispatch_arms);

}  // namespace velmic
