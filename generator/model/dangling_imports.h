// Imports the generated modules name but nothing defines: a requested file
// whose code refers to crate::common_capnp, where common.capnp is neither
// requested nor provided by a crate, gives modules that compile only once
// the user adds that module. The run still writes them, since a crate may
// define such a module by hand, but says so at once instead of leaving it to
// rustc.
#pragma once

#include <capnp/common.h>
#include <kj/common.h>

#include <string>
#include <vector>

#include "generator/model/output_plan.h"

namespace velmic {

// One warning per schema file that the planned modules refer to, that no
// module of the run is written for and that no crate provides, in the order
// the request lists the files that refer to it: its module, its name, the
// files that refer to it and the two ways out. Every name in it is quoted
// and escaped, so the text holds no control character. A reference the
// request does not resolve gives no warning: generation reports it.
// `words` are the request's, read again through a reader of its own, so
// that the look takes nothing from generation's budget of reads.
std::vector<std::string> dangling_import_warnings(const CodeGenerationCommand& command, const GeneratorContext& ctx,
                                                  const OutputPlan& plan, kj::ArrayPtr<const capnp::word> words);

}  // namespace velmic
