// Field getters of Reader and Builder.
#pragma once

#include <optional>
#include <string>

#include "generator/model/context.h"
#include "generator/text/text.h"

namespace velmic {

struct GetterText {
  // With the function flag: "-> T" or empty; without it: the bare type.
  std::string return_type;
  FormattedText body;
  // The word array of an explicit pointer default, made by the reader side
  // only: the builder side reads the same declaration.
  std::optional<FormattedText> default_decl;
};

// The getter of `field` on the Reader side, or else on the Builder side; as
// a function (`is_fn`), or as a Which variant's payload type.
GetterText getter_text(const GeneratorContext& ctx, Field::Reader field, bool is_reader, bool is_fn);

}  // namespace velmic
