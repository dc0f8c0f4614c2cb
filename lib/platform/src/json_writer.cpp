/*
 * Serialises a json::Value to compact JSON text with no whitespace, appending to a string the
 * caller supplies. write_to recurses through arrays and objects. write_string escapes quotes,
 * backslashes and control bytes. write_number prints integers exactly and finite floats through
 * number_text. write wraps write_to for a new string.
 */
#include "platform/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

#include "platform/number_text.h"

namespace brevlon::json {

namespace {

// The escape text of a byte, or nullptr when the byte is written as it is.
// Control bytes without a short escape use \u00XX and are handled apart.
const char* short_escape(unsigned char byte) {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
  }
}

// Bytes 0x80 and above pass through unchanged, so UTF-8 sequences are copied byte for byte.
bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

template <typename Integer>
void append_integer(Integer value, std::string& out) {
  char text[24];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  (void)error;  // 24 bytes hold any 64-bit integer
  out.append(text, end);
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!needs_escape(byte)) continue;
    // Copies the run of plain bytes since the last escape in one append, rather than one byte at a
    // time.
    out.append(text, plain_start, i - plain_start);
    plain_start = i + 1;
    if (const char* escape = short_escape(byte)) {
      out += escape;
    } else {
      const char unicode[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
      out.append(unicode, sizeof unicode);
    }
  }
  // Appends the plain run after the last escaped byte, or the whole text when nothing needed
  // escaping.
  out.append(text, plain_start);
  out += '"';
}

void write_number(const Number& number, std::string& out) {
  switch (number.kind()) {
    case Number::Kind::U64: return append_integer(number.u64(), out);
    case Number::Kind::I64: return append_integer(number.i64(), out);
    case Number::Kind::F64: break;
  }
  // JSON has no NaN or infinity, so those floats are written as null.
  if (std::isfinite(number.f64())) {
    out += number_text::json(number.f64());
  } else {
    out += "null";
  }
}

void write_to(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Value::Kind::Number: write_number(value.as_number(), out); return;
    case Value::Kind::String: write_string(value.as_string(), out); return;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write_to(element, out);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      // Keys go through write_string, so they are escaped the same way as string values.
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(key, out);
        out += ':';
        write_to(member, out);
      }
      out += '}';
      return;
    }
  }
}

std::string write(const Value& value) {
  std::string out;
  write_to(value, out);
  return out;
}

}  // namespace brevlon::json
