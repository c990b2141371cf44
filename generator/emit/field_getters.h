// Field getters of Reader and Builder, and the small helpers other
// generators share: get_params, prim_default, format_u64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/model/context.h"
#include "generator/text/template.h"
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

GetterText getter_text(const GeneratorContext& ctx, Field::Reader field, bool is_reader, bool is_fn);

// The read expression of an integer field (floats pass their bit pattern).
template <class T>
std::string primitive_case(std::string_view type, std::string_view member, uint32_t offset, T default_value, T zero) {
  if (default_value == zero) {
    return fmt("self.{}.get_data_field::<{}>({})", {member, type, offset});
  }
  return fmt("self.{}.get_data_field_mask::<{}>({}, {})", {member, type, offset, default_value});
}

// Generic parameter names visible at a node, outermost scope first.
std::vector<std::string> get_params(const GeneratorContext& ctx, uint64_t node_id);
// The mask text of a primitive default: nothing for zero.
std::optional<std::string> prim_default(Value::Reader value);
// 0x1_0000: lower-case hex grouped by fours from the right.
std::string format_u64(uint64_t value);

}  // namespace velmic
