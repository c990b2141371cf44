#include "generator/text/float_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "generator/emit/constants.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

namespace fs = std::filesystem;
using testing::Fixture;

// Two digit strings of the shortest length read back as each of these
// values, equally near it: Rust takes the one larger in magnitude.
TEST(FloatText, ExactTiesTakeTheDigitsLargerInMagnitude) {
  struct F32Case {
    float value;
    const char* text;
  };
  const F32Case f32_cases[] = {
      {-3027929.25f, "-3.0279293e6"},
      // The even candidate is already the larger one.
      {3027929.75f, "3.0279298e6"},
      // Halfway in the sixth decimal place.
      {38.6953125f, "3.8695313e1"},
  };
  for (const auto& c : f32_cases) EXPECT_EQ(float32_text(c.value), c.text) << c.text;

  struct F64Case {
    double value;
    const char* text;
  };
  const F64Case f64_cases[] = {
      {1059438285926254.25, "1.0594382859262543e15"},
      {-1125899906842624.25, "-1.1258999068426243e15"},
      {2461323261.70703125, "2.4613232617070313e9"},
  };
  for (const auto& c : f64_cases) EXPECT_EQ(float64_text(c.value), c.text) << c.text;
}

TEST(FloatText, ConstantsWithTiesAsRustPrintsThem) {
  Fixture fx({{"test.capnp", R"(
    @0xe1e2e3e4e5e6e7e8;
    const child :Float32 = -3027929.25;
    const wide :Float64 = 1059438285926254.25;
  )"}});
  EXPECT_EQ(stringify(generate_const(fx.ctx(), fx.node("child"))), "pub const CHILD: f32 = -3.0279293e6;\n");
  EXPECT_EQ(stringify(generate_const(fx.ctx(), fx.node("wide"))), "pub const WIDE: f64 = 1.0594382859262543e15;\n");
}

// The Rust program that prints `{:e}` of bit patterns, compiled once into the
// build directory and again whenever its source is newer.
fs::path reference_program(const std::string& rustc) {
  fs::path source = fs::path(VELMIC_SOURCE_DIR) / "tests/rust/float_reference.rs";
  fs::path program = fs::path(VELMIC_BINARY_DIR) / "tests/float_reference";
  if (fs::exists(program) && fs::last_write_time(program) >= fs::last_write_time(source)) return program;
  // Built beside it and renamed, so that a run never finds half a program.
  fs::path building = program.string() + ".building." + std::to_string(getpid());
  auto result =
      shell(quote(rustc) + " --edition 2021 -O -o " + quote(building.string()) + " " + quote(source.string()));
  EXPECT_EQ(result.status, 0) << result.err;
  if (result.status != 0) return {};
  fs::rename(building, program);
  return program;
}

struct Pattern {
  bool is_f32;
  uint64_t bits;
};

template <class F>
using BitsOf = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;

template <class F>
void add(std::vector<Pattern>& patterns, F value) {
  if (std::isfinite(value)) patterns.push_back({sizeof(F) == 4, std::bit_cast<BitsOf<F>>(value)});
}

// A value and the floats on either side of it, with both signs.
template <class F>
void add_with_neighbours(std::vector<Pattern>& patterns, F value) {
  for (F v : {value, -value}) {
    add(patterns, v);
    add(patterns, std::nextafter(v, std::numeric_limits<F>::infinity()));
    add(patterns, std::nextafter(v, -std::numeric_limits<F>::infinity()));
  }
}

// The float nearest to 10^e.
template <class F>
F power_of_ten(int e) {
  std::string decimal = "1e" + std::to_string(e);
  if constexpr (sizeof(F) == 4) {
    return std::strtof(decimal.c_str(), nullptr);
  } else {
    return std::strtod(decimal.c_str(), nullptr);
  }
}

// Zero, the extremes, every power of two and of ten in range, each with its
// neighbours; then full-width integers scaled by 2^-1 … 2^-32, whose shortest
// digits often end exactly halfway between two candidates; then random bit
// patterns.
template <class F>
void add_cases(std::vector<Pattern>& patterns, std::mt19937_64& random, size_t random_count) {
  using limits = std::numeric_limits<F>;
  add_with_neighbours(patterns, F(0));
  for (F v : {limits::denorm_min(), limits::min(), limits::max()}) add_with_neighbours(patterns, v);
  add_with_neighbours(patterns, std::nextafter(limits::min(), F(0)));  // the largest subnormal
  for (int e = limits::min_exponent - limits::digits; e < limits::max_exponent; ++e) {
    add_with_neighbours(patterns, std::ldexp(F(1), e));
  }
  for (int e = limits::min_exponent10 - limits::digits10 - 2; e <= limits::max_exponent10; ++e) {
    add_with_neighbours(patterns, power_of_ten<F>(e));
  }
  constexpr int shift = 64 - limits::digits;
  for (int i = 0; i < 100000; ++i) {
    uint64_t integer = (random() >> shift) | uint64_t{1} << (limits::digits - 1);
    F value = std::ldexp(static_cast<F>(integer), -1 - static_cast<int>(random() % 32));
    add(patterns, value);
    add(patterns, -value);
  }
  for (size_t added = 0; added < random_count;) {
    F value = std::bit_cast<F>(static_cast<BitsOf<F>>(random()));
    if (std::isfinite(value)) add(patterns, value), ++added;
  }
}

std::string velmic_text(const Pattern& p) {
  return p.is_f32 ? float32_text(std::bit_cast<float>(static_cast<uint32_t>(p.bits)))
                  : float64_text(std::bit_cast<double>(p.bits));
}

TEST(FloatText, MatchesRustOverEdgesTiesAndRandomBitPatterns) {
  std::string rustc = find_rust_tool("rustc");
  if (rustc.empty()) GTEST_SKIP() << "no rustc that runs";
  fs::path program = reference_program(rustc);
  ASSERT_FALSE(program.empty());

  std::mt19937_64 random(20240917);
  std::vector<Pattern> patterns;
  add_cases<float>(patterns, random, 1000000);
  add_cases<double>(patterns, random, 1000000);

  TempDir dir;
  std::string input;
  input.reserve(patterns.size() * 21);
  char line[32];
  for (const auto& p : patterns) {
    int n = std::snprintf(line, sizeof line, "%s %llx\n", p.is_f32 ? "f32" : "f64",
                          static_cast<unsigned long long>(p.bits));
    input.append(line, static_cast<size_t>(n));
  }
  testing::write_file(dir / "in", input);
  auto result =
      shell(quote(program.string()) + " < " + quote((dir / "in").string()) + " > " + quote((dir / "out").string()));
  ASSERT_EQ(result.status, 0) << result.err;
  std::string rust = testing::read_file(dir / "out");

  size_t start = 0, mismatches = 0, index = 0;
  for (; index < patterns.size() && start < rust.size(); ++index) {
    size_t end = rust.find('\n', start);
    if (end == std::string::npos) end = rust.size();
    std::string_view expected(rust.data() + start, end - start);
    start = end + 1;
    std::string text = velmic_text(patterns[index]);
    if (text != expected && ++mismatches <= 10) {
      ADD_FAILURE() << (patterns[index].is_f32 ? "f32" : "f64") << " bits " << std::hex << patterns[index].bits
                    << ": velmic " << text << ", Rust " << expected;
    }
  }
  EXPECT_EQ(index, patterns.size()) << "Rust printed fewer lines than it was given";
  EXPECT_EQ(mismatches, 0u) << "of " << patterns.size() << " values";
}

}  // namespace
}  // namespace velmic
