/*
 * Runs one table of values through both forms of hex_text, bare digits by default and a prefixed,
 * grouped literal on request.
 */
#include "generator/text/template.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velmic {
namespace {

TEST(Template, HexTextInBothForms) {
  struct Case {
    uint64_t value;
    const char* digits;
    const char* literal;
  };
  // Literal groups count four digits from the right, so 0x12345 gives 0x1_2345; 0xffff and 0x10000
  // straddle the first underscore.
  const Case cases[] = {
      {0, "0", "0x0"},
      {0xf, "f", "0xf"},
      {0xffff, "ffff", "0xffff"},
      {0x10000, "10000", "0x1_0000"},
      {0x12345, "12345", "0x1_2345"},
      {uint64_t{1} << 32, "100000000", "0x1_0000_0000"},
      {0xe1a2b3c4d5e6f708, "e1a2b3c4d5e6f708", "0xe1a2_b3c4_d5e6_f708"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_text(c.value), c.digits);
    EXPECT_EQ(hex_text(c.value, HexForm::Literal), c.literal);
  }
}

}  // namespace
}  // namespace velmic
