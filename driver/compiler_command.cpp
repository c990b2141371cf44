#include "driver/compiler_command.h"

#include "generator/error.h"

namespace velmic {

Status CompilerCommand::run() const { return Error::unimplemented("not yet"); }

}  // namespace velmic
