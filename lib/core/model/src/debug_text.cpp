/*
 * Writes the pieces of debug text: quoted strings with their escapes, decimal integers of either
 * sign, floats wrapped in f64(...), and JSON values and numbers as the JSON writer writes them.
 */
#include "core/model/debug_text.h"

#include <charconv>

#include "platform/json_writer.h"
#include "platform/number_text.h"

namespace brevlon::debug_text {

namespace {

template <class Integer>
void append_decimal(std::string& out, Integer value) {
  // to_chars writes no terminator; the digits run from text to end.
  char text[24];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  (void)error;  // 24 bytes hold any 64-bit integer
  out.append(text, end);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Compared as unsigned so that bytes of 0x80 and above, as in UTF-8 text, are not taken for
    // control bytes and pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\u{";
      if (byte >= 0x10) out += hex[byte >> 4];
      out += hex[byte & 0xF];
      out += '}';
    } else {
      out += c;
    }
  }
  out += '"';
}

void append_integer(std::string& out, std::int64_t value) { append_decimal(out, value); }

void append_integer(std::string& out, std::uint64_t value) { append_decimal(out, value); }

void append_float(std::string& out, double value) {
  // The f64(...) wrapper tells a float apart from an integer in the text.
  out += "f64(";
  out += number_text::with_decimal_point(value);
  out += ')';
}

void append_json(std::string& out, const json::Value& value) { json::write_to(value, out); }

void append_json(std::string& out, const json::Number& number) { json::write_number(number, out); }

}  // namespace brevlon::debug_text
