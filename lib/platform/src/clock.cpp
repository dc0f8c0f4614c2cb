/*
 * Reads the system clock as a nanosecond time point and writes a time as RFC 3339 UTC text, giving
 * fractional seconds only when nonzero and trimmed to 3, 6 or 9 digits.
 */
#include "platform/clock.h"

#include <cstdio>

namespace brevlon::clock {

Time now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::string format_rfc3339(Time time) {
  using namespace std::chrono;
  // Split into whole seconds and nanoseconds by integer division rounded
  // down: converting whole seconds back to nanoseconds can overflow near the
  // ends of the range.
  const auto count = time.time_since_epoch().count();
  auto whole_seconds = count / 1'000'000'000;
  long long fraction = count % 1'000'000'000;
  // C++ division truncates toward zero, so a negative remainder is moved up into [0, 1e9): −1 ns
  // becomes whole −1 and fraction 999999999, i.e. 1969-12-31T23:59:59.999999999Z.
  if (fraction < 0) {
    fraction += 1'000'000'000;
    whole_seconds -= 1;
  }
  const sys_seconds second{seconds(whole_seconds)};
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock_time{second - day};
  char text[48];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock_time.hours().count()),
                             static_cast<int>(clock_time.minutes().count()),
                             static_cast<int>(clock_time.seconds().count()));
  if (fraction != 0) {
    int digits = 9;
    // Drops trailing zeros three digits at a time: 500000000 becomes 500 with 3 digits (".500"),
    // while 1500 keeps all 9 (".000001500").
    while (digits > 3 && fraction % 1000 == 0) {
      fraction /= 1000;
      digits -= 3;
    }
    length += std::snprintf(text + length, sizeof text - length, ".%0*lld", digits, fraction);
  }
  std::string result(text, static_cast<std::size_t>(length));
  result += 'Z';
  return result;
}

}  // namespace brevlon::clock
