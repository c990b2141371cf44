// Float literals written as Rust's `{:e}` prints them.
#pragma once

#include <string>

namespace velmic {

// The shortest digits that read back as the value at its own width, in
// exponent form (1.5e0, 1e2, 1e-3, -0e0), or f32::NAN / f64::INFINITY and the
// like. Of two equally short digit strings the nearer to the value is taken,
// and on an exact tie the one larger in magnitude, as Rust does.
std::string float32_text(float value);
std::string float64_text(double value);

}  // namespace velmic
