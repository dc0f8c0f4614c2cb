// Math on doubles that the standard library lacks or leaves undefined.
#pragma once

#include <cstdint>

namespace brevlon::float_math {

// The nearest integral value, halfway cases away from zero: 2.5 gives 3.0,
// -2.5 gives -3.0. NaN and infinities come back unchanged.
double round_half_away_from_zero(double value);

// The value truncated toward zero to a signed 64-bit integer, saturating at
// the limits: at or above 2^63 gives the largest integer, below -2^63 the
// smallest, and NaN gives 0. Defined for every double (a plain cast is not).
std::int64_t saturating_to_i64(double value);

}  // namespace brevlon::float_math
