#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace brevlon::number_text {

namespace {

// A finite double as sign, shortest round-trip digits d1..dn (never with
// trailing zeros: they would not be shortest) and point, so that
// |value| = 0.d1..dn * 10^point.
struct Decimal {
  bool negative = false;
  int point = 0;
  int count = 0;
  char storage[20] = {};  // a double needs at most 17 digits

  std::string_view digits() const { return {storage, static_cast<std::size_t>(count)}; }
};

// to_chars without a precision gives the shortest digits that read back to
// the same double; the scientific layout ("-d.ddde+XX") makes them easy to
// take apart. The fixed layout is no substitute: for large integral values
// it prints the exact binary value (1e23 as "99999999999999991611392").
Decimal decompose(double value) {
  Decimal out;
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  (void)error;  // 32 bytes hold any double's shortest scientific text
  const char* p = text;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p) {
    if (*p != '.') out.storage[out.count++] = *p;
  }
  ++p;  // 'e'
  if (*p == '+') ++p;
  int exponent = 0;
  std::from_chars(p, end, exponent);
  out.point = exponent + 1;
  return out;
}

bool append_non_finite(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

bool is_integral(const Decimal& d) { return d.point >= d.count; }

void append_positional(const Decimal& d, std::string& out) {
  const std::string_view digits = d.digits();
  if (d.negative) out += '-';
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += digits;
  } else if (is_integral(d)) {
    out += digits;
    out.append(static_cast<std::size_t>(d.point - d.count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(d.point));
  }
}

void append_with_decimal_point(const Decimal& d, std::string& out) {
  append_positional(d, out);
  if (is_integral(d)) out += ".0";
}

// d1[.d2..dn]e<point-1>, the exponent without '+' or leading zeros.
void append_scientific(const Decimal& d, std::string& out) {
  const std::string_view digits = d.digits();
  if (d.negative) out += '-';
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  char exponent[8];
  auto [end, error] = std::to_chars(exponent, exponent + sizeof exponent, d.point - 1);
  (void)error;
  out.append(exponent, end);
}

// Runs one layout over the decomposition of a finite value; non-finite
// values get their fixed names.
template <void (*layout)(const Decimal&, std::string&)>
std::string format(double value) {
  std::string out;
  if (append_non_finite(value, out)) return out;
  layout(decompose(value), out);
  return out;
}

// Positional with ".0" for magnitudes in [1e-5, 1e16), scientific outside.
void append_json(const Decimal& d, std::string& out) {
  if (d.point > -5 && d.point <= 16) {
    append_with_decimal_point(d, out);
  } else {
    append_scientific(d, out);
  }
}

}  // namespace

std::string positional(double value) { return format<append_positional>(value); }

std::string with_decimal_point(double value) { return format<append_with_decimal_point>(value); }

std::string json(double value) { return format<append_json>(value); }

}  // namespace brevlon::number_text
