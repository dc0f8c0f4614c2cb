#include "platform/float_math.h"

#include <cmath>
#include <limits>

namespace brevlon::float_math {

// Not std::round: some C runtimes (Windows') add 0.5 and floor, which turns
// the largest double below 0.5 into 1. The fractional part value - trunc(value)
// is exact, so comparing it with 0.5 is too. NaN and infinities fall through
// unchanged (their comparison is false), and -0.4 keeps its sign.
double round_half_away_from_zero(double value) {
  const double whole = std::trunc(value);
  return std::fabs(value - whole) >= 0.5 ? whole + std::copysign(1.0, value) : whole;
}

std::int64_t saturating_to_i64(double value) {
  constexpr double two_to_63 = 0x1p63;
  if (std::isnan(value)) return 0;
  if (value >= two_to_63) return std::numeric_limits<std::int64_t>::max();
  if (value < -two_to_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace brevlon::float_math
