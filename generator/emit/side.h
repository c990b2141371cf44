// The two sides of a struct in the generated code, Reader and Builder, and
// the names that differ between them.
#pragma once

#include <string_view>

namespace velmic {

enum class Side { Reader, Builder };

struct SideNames {
  std::string_view type;    // "Reader" or "Builder"
  std::string_view member;  // the field holding the layout view
  std::string_view layout;  // the layout view's type
};

constexpr SideNames side_names(Side side) {
  return side == Side::Reader ? SideNames{"Reader", "reader", "StructReader"}
                              : SideNames{"Builder", "builder", "StructBuilder"};
}

}  // namespace velmic
