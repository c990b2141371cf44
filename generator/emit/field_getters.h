// Field getters of Reader and Builder.
#pragma once

#include <optional>
#include <string>

#include "generator/emit/side.h"
#include "generator/model/context.h"
#include "generator/model/type_mapping.h"
#include "generator/text/text.h"

namespace velmic {

// What a getter's text is for: a method of its own, or the payload of a
// Which variant.
enum class GetterUse { Method, WhichPayload };

struct GetterText {
  // For a method: "-> T" or empty; for a Which payload: the bare type.
  std::string return_type;
  FormattedText body;
  // The word array of an explicit pointer default, made by the reader side
  // only: the builder side reads the same declaration.
  std::optional<FormattedText> default_decl;
};

// The getter of `field` on one side of its struct, for `use`; `name` is the
// field's name (get_field_name) and `types` are those of its type
// (field_type_texts).
GetterText getter_text(const GeneratorContext& ctx, Field::Reader field, std::string_view name, const TypeTexts& types,
                       Side side, GetterUse use);

}  // namespace velmic
