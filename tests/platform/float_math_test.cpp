/*
 * Checks two float_math conversions against tables of inputs: rounding with halfway cases away
 * from zero, and converting a double to int64 by truncating toward zero. The conversion clamps
 * values beyond the int64 range to its limits and turns NaN of either sign into zero.
 */
#include "platform/float_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace brevlon {
namespace {

constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(FloatMath, RoundsHalfwayCasesAwayFromZero) {
  const struct {
    double value;
    double expected;
  } cases[] = {
      {2.5, 3.0},
      {-2.5, -3.0},
      {2.4, 2.0},
      {-2.6, -3.0},
      {0.5, 1.0},
      {-0.5, -1.0},
      // The largest double below 0.5: adding 0.5 and flooring would give 1.
      {0.49999999999999994, 0.0},
      // Above 2^52 every double is whole; adding 0.5 would round it up.
      {4503599627370497.0, 4503599627370497.0},
      {1e300, 1e300},
  };
  for (const auto& c : cases) {
    // Names the input in any failure message, since the loop checks many cases with one
    // expectation.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(float_math::round_half_away_from_zero(c.value), c.expected);
  }
  // -0.4 must round to -0.0. EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is checked on
  // its own.
  EXPECT_TRUE(std::signbit(float_math::round_half_away_from_zero(-0.4)));
  EXPECT_TRUE(std::isnan(float_math::round_half_away_from_zero(std::nan(""))));
  EXPECT_EQ(float_math::round_half_away_from_zero(-infinity), -infinity);
}

TEST(FloatMath, ConvertsToSignedIntegerWithSaturation) {
  const struct {
    double value;
    std::int64_t expected;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.9, 2},  // truncates toward zero
      {-2.9, -2},
      {9007199254740993.0, 9007199254740992},  // 2^53 + 1 is already 2^53 as a double
      {0x1p62, std::int64_t{1} << 62},
      {0x1.fffffffffffffp62, 9223372036854774784},  // the largest double below 2^63
      {0x1p63, i64_max},
      {1e300, i64_max},
      {infinity, i64_max},
      {-0x1p63, i64_min},  // exactly representable
      {-0x1.0000000000001p63, i64_min},
      {-1e300, i64_min},
      {-infinity, i64_min},
      {std::nan(""), 0},
      {-std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The largest double below 2^63 is 2^63 - 1024, which fits. 2^63 itself is one more than
    // i64_max and clamps, while -2^63 is exactly i64_min.
    EXPECT_EQ(float_math::saturating_to_i64(c.value), c.expected);
  }
}

}  // namespace
}  // namespace brevlon
