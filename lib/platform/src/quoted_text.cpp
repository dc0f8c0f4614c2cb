/*
 * Writes text between double quotes as a literal: quotes, backslashes, newline, carriage return,
 * tab and NUL get letter escapes, other C0 controls, DEL and UTF-8 encoded U+0080 to U+009F get
 * hex escapes in braces, and every other byte is copied unchanged.
 */
#include "platform/quoted_text.h"

namespace brevlon::quoted_text {

namespace {

void append_code_escape(std::string& out, unsigned code) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u{";
  if (code >= 0x10) out += hex[code >> 4];
  out += hex[code & 0xF];
  out += '}';
}

}  // namespace

void append(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      append_code_escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      // U+0080 to U+009F: C2 followed by the code's own byte.
      append_code_escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  out += '"';
}

}  // namespace brevlon::quoted_text
