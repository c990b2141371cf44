#include "generator/text/float_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "generator/text/template.h"

namespace velmic {

namespace {

// A finite nonzero float's magnitude as odd · 2^exponent.
struct Dyadic {
  uint64_t odd;
  int exponent;
};

template <class F>
Dyadic dyadic(F value) {
  using Bits = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
  constexpr int fraction_bits = std::numeric_limits<F>::digits - 1;
  // The exponent of the smallest subnormal, the unit of the lowest binade.
  constexpr int unit_exponent = std::numeric_limits<F>::min_exponent - 1 - fraction_bits;
  auto bits = std::bit_cast<Bits>(value);
  uint64_t fraction = bits & ((Bits{1} << fraction_bits) - 1);
  int biased = static_cast<int>((bits << 1) >> (fraction_bits + 1));
  uint64_t mantissa = biased == 0 ? fraction : fraction | uint64_t{1} << fraction_bits;
  int exponent = unit_exponent + (biased == 0 ? 0 : biased - 1);
  int zeros = std::countr_zero(mantissa);
  return {mantissa >> zeros, exponent + zeros};
}

// 5^n, for n up to 27, the largest power of five in 64 bits.
uint64_t power_of_five(int n) {
  uint64_t power = 1;
  while (n-- > 0) power *= 5;
  return power;
}

// Whether the value lies exactly halfway between the digits `mantissa`
// ("d" or "d.ddd", times 10^exponent) and the digits one larger in the last
// place, with the last digit even, as to_chars leaves a tie. With D the digits
// without the point and p the power of ten of the last place, that is
// 2·odd·2^e = (2D + 1)·5^p·2^p: both sides are an odd number times a power of
// two, so the powers of two must agree first, which almost no value passes.
template <class F>
bool even_below_halfway(F value, std::string_view mantissa, int exponent) {
  if (value == 0 || (mantissa.back() - '0') % 2 != 0) return false;
  int count = static_cast<int>(mantissa.size() > 1 ? mantissa.size() - 1 : 1);
  int last_place = exponent - (count - 1);
  Dyadic magnitude = dyadic(value);
  if (magnitude.exponent + 1 != last_place) return false;

  uint64_t digits = 0;
  for (char c : mantissa) {
    if (c != '.') digits = digits * 10 + static_cast<uint64_t>(c - '0');
  }
  uint64_t twice_plus_one = 2 * digits + 1;
  if (last_place >= 0) {
    if (last_place > 27) return false;
    uint64_t five = power_of_five(last_place);
    return magnitude.odd % five == 0 && magnitude.odd / five == twice_plus_one;
  }
  if (last_place < -27) return false;
  uint64_t five = power_of_five(-last_place);
  return twice_plus_one % five == 0 && twice_plus_one / five == magnitude.odd;
}

// to_chars gives the shortest digits that read back, nearest to the value,
// as "d.ddde+XX". When two digit strings of that length are equally near, it
// takes the even one and Rust the one larger in magnitude; the even one is
// then the lower, so its last digit goes up by one (never a carry). Rust
// writes the exponent bare: no plus sign, no leading zeros.
template <class F>
std::string float_text(F value, std::string_view rust_type) {
  if (std::isnan(value)) return fmt("{}::NAN", {rust_type});
  if (std::isinf(value)) return fmt(value > 0 ? "{}::INFINITY" : "{}::NEG_INFINITY", {rust_type});

  char buffer[32];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  // The exponent is a sign and two or three digits.
  char* e = end[-5] == 'e' ? end - 5 : end - 4;
  int exponent = 0;
  for (char* c = e + 2; c < end; ++c) exponent = exponent * 10 + (*c - '0');
  if (e[1] == '-') exponent = -exponent;

  std::string_view mantissa(buffer + (buffer[0] == '-'), e);
  if (even_below_halfway(value, mantissa, exponent)) ++e[-1];
  end = std::to_chars(e + 1, buffer + sizeof buffer, exponent).ptr;
  return std::string(buffer, end);
}

}  // namespace

std::string float32_text(float value) { return float_text(value, "f32"); }
std::string float64_text(double value) { return float_text(value, "f64"); }

}  // namespace velmic
