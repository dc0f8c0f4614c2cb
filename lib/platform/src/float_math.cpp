#include "float_math.h"

#include <cmath>
#include <limits>

namespace brevlon::float_math {

double round_half_away_from_zero(double value) { return std::round(value); }

std::int64_t saturating_to_i64(double value) {
  constexpr double two_to_63 = 0x1p63;
  if (std::isnan(value)) return 0;
  if (value >= two_to_63) return std::numeric_limits<std::int64_t>::max();
  if (value < -two_to_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace brevlon::float_math
