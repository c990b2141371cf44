/*
 * Raises an Unimplemented error from each function, whatever the interface or method. No texts or
 * lines come back, so a caller has nothing to combine into further output.
 */
#include "generator/server.h"

#include "generator/error.h"

namespace velmic {

// Fails before touching `list`, so entries the caller had already collected stay as they were.
void find_super_interfaces(const GeneratorContext& ctx, Node::Interface::Reader interface, std::vector<Superclass::Reader>& list) { fail(ErrorKind::Unimplemented, "not yet generated"); }
SuperclassTexts generate_superclass_texts(const GeneratorContext& ctx, Node::Interface::Reader interface) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText generate_dispatch_arm(const GeneratorContext& ctx, const InterfaceNames& names, const MethodNames& method, bool streaming) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText generate_server_method(const GeneratorContext& ctx, const InterfaceNames& names, const MethodNames& method, bool streaming) { fail(ErrorKind::Unimplemented, "not yet generated"); }
// The two Lines arguments are taken by value: lines moved into them are gone once the error is
// raised.
Lines generate_server_items(const GeneratorContext& ctx, const InterfaceNames& names, const SuperclassTexts& supers, Lines server_methods, Lines dispatch_arms) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
