#include "generator/text/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tests/page_mappings.h"

namespace velmic {
namespace {

using testing::mapping_at;
using testing::transparent_huge_pages;

// Where the kernel has transparent huge pages, a buffer for huge pages is
// advised into them and one in ordinary pages out of them, under every
// setting; where the setting lets the advice count, the kernel takes it.
TEST(HugePages, MappingsAreAdvisedForTheirPages) {
  const auto setting = transparent_huge_pages();
  if (!setting) GTEST_SKIP() << "the kernel has no transparent huge pages";

  const size_t huge_bytes = 3 * HUGE_PAGE_BYTES / 2 + 1;  // two huge pages
  auto* huge = static_cast<char*>(map_huge_pages(huge_bytes));
  const size_t ordinary_bytes = size_t{1} << 20;
  auto* ordinary = static_cast<char*>(map_aligned_pages(ordinary_bytes, size_t{256} << 10));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(huge) % HUGE_PAGE_BYTES, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ordinary) % (size_t{256} << 10), 0u);
  // Zeroed, and every page can be written.
  for (size_t at = 0; at < 2 * HUGE_PAGE_BYTES; at += 4096) {
    EXPECT_EQ(huge[at], 0);
    huge[at] = 1;
  }
  for (size_t at = 0; at < ordinary_bytes; at += 4096) {
    EXPECT_EQ(ordinary[at], 0);
    ordinary[at] = 1;
  }

  const auto huge_mapping = mapping_at(huge);
  const auto ordinary_mapping = mapping_at(ordinary);
  ASSERT_TRUE(huge_mapping && ordinary_mapping);
  EXPECT_GE(huge_mapping->end, reinterpret_cast<uintptr_t>(huge) + 2 * HUGE_PAGE_BYTES);
  EXPECT_TRUE(huge_mapping->has_flag("hg")) << huge_mapping->flags;
  EXPECT_FALSE(huge_mapping->has_flag("nh")) << huge_mapping->flags;
  EXPECT_TRUE(ordinary_mapping->has_flag("nh")) << ordinary_mapping->flags;
  EXPECT_FALSE(ordinary_mapping->has_flag("hg")) << ordinary_mapping->flags;
  // Refused, ordinary pages stay ordinary even where every mapping would
  // otherwise get huge ones.
  EXPECT_FALSE(ordinary_mapping->huge_page_eligible.value_or(false));
  EXPECT_EQ(ordinary_mapping->huge_page_kilobytes, 0u);

  unmap_huge_pages(huge, huge_bytes);
  unmap_pages(ordinary, ordinary_bytes);
  if (*setting == "never") {
    GTEST_SKIP() << "transparent huge pages are \"never\": the system gives none, advised or not";
  }
  if (!huge_mapping->huge_page_eligible) GTEST_SKIP() << "the kernel does not say which mappings may get huge pages";
  // Under "madvise" only the advice makes a mapping eligible. (Whether the
  // kernel finds free huge pages to fill it with is not checked: that
  // depends on the machine's memory.)
  EXPECT_TRUE(*huge_mapping->huge_page_eligible) << *setting;
}

}  // namespace
}  // namespace velmic
