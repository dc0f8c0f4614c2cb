// The UTC wall clock and the time text of uploaded records.
#pragma once

#include <chrono>
#include <string>

namespace brevlon::clock {

// A UTC instant with nanosecond resolution (the platform clock may be coarser).
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// The current UTC time from the system clock.
Time now();

// RFC 3339 text in UTC: "2024-03-05T09:08:07.120Z". The fraction of the
// second is left out when it is zero, otherwise written with 3, 6 or 9
// digits, the fewest that show it exactly. Years outside 0000-9999 cannot
// occur: the nanosecond range of Time spans the years 1677 to 2262.
std::string format_rfc3339(Time time);

}  // namespace brevlon::clock
