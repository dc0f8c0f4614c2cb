/*
 * Tests three text forms of a double: positional digits, positional with a forced ".0", and the
 * JSON form that switches to an exponent outside [1e-5, 1e16). Table tests fix the exact text,
 * including non-finite values. Round-trip tests parse each form back with std::from_chars and
 * demand identical bits, over hand-picked edge values and 5000 random finite bit patterns.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace brevlon::number_text {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();
// The smallest positive subnormal, 2^-1074, printed shortest as 5e-324.
constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();
// 2^53 + 1 is not a double: it becomes 2^53.
const double kTwoPow53PlusOne = static_cast<double>(std::uint64_t{9007199254740993});
// 2^64 exactly, one past the largest u64.
constexpr double kTwoPow64 = 18446744073709551616.0;

// Long runs of zeros in the expectations are built here rather than typed out.
std::string zeros(std::size_t count) { return std::string(count, '0'); }

struct Case {
  double value;
  std::string expected;
};

// A plain function pointer fits all three formatters, which share the signature
// std::string(double).
void expect_table(std::string (*format)(double), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(format(c.value), c.expected) << "value " << c.value;
  }
}

// Uses the shortest digits that read back to the same double, written out without an exponent.
// 2^64 = 18446744073709551616 needs only 17 significant digits, so it prints as
// 18446744073709552000. A negative NaN still prints as "NaN".
TEST(NumberTextTest, Positional) {
  expect_table(positional, {
                               {0.0, "0"},
                               {-0.0, "-0"},
                               {5.0, "5"},
                               {-2.5, "-2.5"},
                               {0.1, "0.1"},
                               {0.1 + 0.2, "0.30000000000000004"},
                               {123.456, "123.456"},
                               {1.5e-7, "0.00000015"},
                               {1e21, "1" + zeros(21)},
                               // The shortest digits of 1e23 are "1", not those of its binary value.
                               {1e23, "1" + zeros(23)},
                               {kTwoPow53PlusOne, "9007199254740992"},
                               {kTwoPow64, "18446744073709552000"},
                               {kMax, "17976931348623157" + zeros(292)},
                               {-kMax, "-17976931348623157" + zeros(292)},
                               {kMinNormal, "0." + zeros(307) + "22250738585072014"},
                               {kMinSubnormal, "0." + zeros(323) + "5"},
                               {kNaN, "NaN"},
                               {-kNaN, "NaN"},
                               {kInf, "inf"},
                               {-kInf, "-inf"},
                           });
}

// Same digits as positional, plus ".0" whenever the text has no fractional part; non-finite values
// stay unchanged.
TEST(NumberTextTest, WithDecimalPoint) {
  expect_table(with_decimal_point, {
                                       {5.0, "5.0"},
                                       {1000.0, "1000.0"},
                                       {0.0, "0.0"},
                                       {-0.0, "-0.0"},
                                       {2.5, "2.5"},
                                       {-1.25, "-1.25"},
                                       {1e-7, "0.0000001"},
                                       {kTwoPow64, "18446744073709552000.0"},
                                       {1e23, "1" + zeros(23) + ".0"},
                                       {kNaN, "NaN"},
                                       {kInf, "inf"},
                                       {-kInf, "-inf"},
                                   });
}

// The boundaries are sharp: 9999999999999998.0 is still positional while 1e16 is not. 0.000009,
// just under 1e-5, becomes 9e-6. The exponent carries no "+" and no padding.
TEST(NumberTextTest, Json) {
  expect_table(json, {
                         // Integral and below 1e16: positional with ".0".
                         {0.0, "0.0"},
                         {-0.0, "-0.0"},
                         {1.0, "1.0"},
                         {123.0, "123.0"},
                         {1e15, "1000000000000000.0"},
                         {9999999999999998.0, "9999999999999998.0"},
                         {kTwoPow53PlusOne, "9007199254740992.0"},
                         // Fractional, at least 1e-5: positional.
                         {12.34, "12.34"},
                         {-0.1, "-0.1"},
                         {0.001234, "0.001234"},
                         {1e-5, "0.00001"},
                         {0.000012345, "0.000012345"},
                         // Outside [1e-5, 1e16): scientific with a bare exponent.
                         {1e16, "1e16"},
                         {1.5e16, "1.5e16"},
                         {1e23, "1e23"},
                         {12345678901234567890.0, "1.2345678901234567e19"},
                         {1e300, "1e300"},
                         {-1.2345e300, "-1.2345e300"},
                         {kMax, "1.7976931348623157e308"},
                         {0.000009, "9e-6"},
                         {1e-7, "1e-7"},
                         {1.5e-7, "1.5e-7"},
                         {kMinNormal, "2.2250738585072014e-308"},
                         {kMinSubnormal, "5e-324"},
                         {-kMinSubnormal, "-5e-324"},
                         {kNaN, "NaN"},
                         {kInf, "inf"},
                         {-kInf, "-inf"},
                     });
}

// Every finite double must read back bit for bit (the sign of zero
// included) from each of the three forms.
void expect_round_trip(double value) {
  // from_chars must succeed, consume the whole text and give back the same value.
  for (auto format : {positional, with_decimal_point, json}) {
    const std::string text = format(value);
    double back = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(error, std::errc()) << text;
    ASSERT_EQ(end, text.data() + text.size()) << text;
    // Bits are compared because -0.0 == 0.0 would hide a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
  }
}

// Values on the edges: subnormal and normal boundaries, the largest doubles, neighbours of 2^53
// and 2^64, and both sides of the 1e-5 and 1e16 switch points of the JSON form.
TEST(NumberTextTest, RoundTripsHardCases) {
  const double cases[] = {
      0.0, -0.0, 0.1, 0.2, 0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0, 5e-324, 1e-323, 2.2250738585072009e-308,
      kMinNormal, 2.2250738585072011e-308, kMax, -kMax, 1.7976931348623155e308, 1e22, 1e23, 9e15,
      kTwoPow53PlusOne, 9007199254740991.0, kTwoPow64, 18446744073709549568.0, 5e-310, 1e-5,
      9.999999999999999e-6, 1e16, 9999999999999998.0, 123456789012345678.0, 4.35, 0.3,
      7.4109846876186982e-323, 8.41e21, 1.7e308 / 3,
  };
  // expect_round_trip's ASSERTs only leave the helper, so ASSERT_NO_FATAL_FAILURE ends the test at
  // the first value that fails.
  for (double value : cases) ASSERT_NO_FATAL_FAILURE(expect_round_trip(value));
}

// Raw 64-bit patterns spread over every exponent, subnormals included. The fixed seed makes
// failures repeatable. Infinities and NaNs are skipped without being counted, so exactly 5000
// finite values are checked.
TEST(NumberTextTest, RoundTripsRandomBitPatterns) {
  std::mt19937_64 generator(20240611);
  int checked = 0;
  while (checked < 5000) {
    const double value = std::bit_cast<double>(generator());
    if (!std::isfinite(value)) continue;
    ASSERT_NO_FATAL_FAILURE(expect_round_trip(value));
    ++checked;
  }
}

}  // namespace
}  // namespace brevlon::number_text
