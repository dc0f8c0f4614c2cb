// Decimal texts of doubles: the shortest digits that read back to the same
// double, laid out in the forms the system prints.
#pragma once

#include <string>

namespace brevlon::number_text {

// Plain positional notation, never an exponent, no fractional part for an
// integral value: "5", "-0", "0.00000015", 1e21 as "1" followed by 21 zeros.
// Non-finite values give "NaN", "inf" and "-inf".
std::string positional(double value);

// positional() with ".0" appended to a finite value that has no point, as
// error messages show floats: "5.0", "-0.0", "0.0000001".
std::string with_decimal_point(double value);

// The JSON writer's form: shortest digits, positional for magnitudes from
// 1e-5 up to below 1e16 with integral values ending in ".0" ("1.0",
// "1000000000000000.0", "0.00001"), scientific outside that range with a
// bare exponent ("1e16", "1.5e-7", "-1.2345e300"). Non-finite values give
// the texts of positional(); the JSON writer writes them as null instead.
std::string json(double value);

}  // namespace brevlon::number_text
