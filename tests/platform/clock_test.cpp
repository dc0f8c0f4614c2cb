// The time text of uploaded records: the fewest of 0, 3, 6 or 9 fraction
// digits that show the instant exactly, always in UTC with "Z".
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace brevlon::clock::testing {
namespace {

using namespace std::chrono;

// at adds a day, its hours, minutes, seconds and an optional fraction into one Time, so a case
// without a fraction needs no trailing argument and expects no fraction digits.
Time at(sys_days day, hours h, minutes m, seconds s, nanoseconds fraction = {}) { return day + h + m + s + fraction; }

TEST(ClockRfc3339, WritesTheFewestFractionDigitsThatAreExact) {
  // One day and time of day, with only the fraction changing between cases: 120ms is 120000000ns
  // and needs three digits (.120), 120us needs six (.000120), and 100000010ns keeps all nine
  // because its last nonzero digit is the ninth.
  const sys_days day = 2024y / March / 5;
  const struct {
    Time time;
    const char* text;
  } cases[] = {
      {at(day, 9h, 8min, 7s), "2024-03-05T09:08:07Z"},
      {at(day, 9h, 8min, 7s, 120ms), "2024-03-05T09:08:07.120Z"},
      {at(day, 9h, 8min, 7s, 1ms), "2024-03-05T09:08:07.001Z"},
      {at(day, 9h, 8min, 7s, 123456us), "2024-03-05T09:08:07.123456Z"},
      {at(day, 9h, 8min, 7s, 120us), "2024-03-05T09:08:07.000120Z"},
      {at(day, 9h, 8min, 7s, 1ns), "2024-03-05T09:08:07.000000001Z"},
      {at(day, 9h, 8min, 7s, 999999999ns), "2024-03-05T09:08:07.999999999Z"},
      {at(day, 9h, 8min, 7s, 100000010ns), "2024-03-05T09:08:07.100000010Z"},
      {at(2024y / February / 29, 23h, 59min, 59s, 500ms), "2024-02-29T23:59:59.500Z"},
      {Time{}, "1970-01-01T00:00:00Z"},
      {Time{} - 1ns, "1969-12-31T23:59:59.999999999Z"},
      {Time::max(), "2262-04-11T23:47:16.854775807Z"},
      {Time::min(), "1677-09-21T00:12:43.145224192Z"},
  };
  // The range ends follow a signed 64-bit count of nanoseconds: 854775807 are the last digits of
  // 2^63 - 1. Before 1970 the fraction stays positive after an earlier second, as Time{} - 1ns
  // shows.
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.time), c.text);
}

}  // namespace
}  // namespace brevlon::clock::testing
