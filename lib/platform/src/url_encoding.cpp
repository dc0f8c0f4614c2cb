/*
 * Converts URL text at the byte level: percent-encodes bytes that fall in a chosen encode set,
 * percent-decodes escapes, and replaces invalid UTF-8 sequences with the replacement character.
 * Decoding and repair can be chained, decoding first, so that escaped bytes are also checked as
 * UTF-8.
 */
#include "platform/url_encoding.h"

#include "platform/utf8.h"

namespace brevlon::url {
namespace {

bool in_set(unsigned char byte, EncodeSet set) {
  // Control bytes, DEL and every non-ASCII byte are encoded in every set, so kC0Control encodes
  // only these.
  if (byte < 0x20 || byte > 0x7E) return true;
  const auto is_query_byte = [byte] { return byte == ' ' || byte == '"' || byte == '#' || byte == '<' || byte == '>'; };
  const auto is_path_byte = [&] { return is_query_byte() || byte == '?' || byte == '`' || byte == '{' || byte == '}'; };
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`';
    case EncodeSet::kQuery:
      return is_query_byte();
    case EncodeSet::kSpecialQuery:
      return is_query_byte() || byte == '\'';
    case EncodeSet::kPath:
      return is_path_byte();
    case EncodeSet::kUserinfo:
      // The range '[' to '^' covers '[', '\\', ']' and '^'.
      return is_path_byte() || byte == '/' || byte == ':' || byte == ';' || byte == '=' || byte == '@' ||
             (byte >= '[' && byte <= '^') || byte == '|';
  }
  // Reached only for a value outside the enumeration, which is then encoded.
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";


}  // namespace

void percent_encode(std::string_view bytes, EncodeSet set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (in_set(byte, set)) {
      out += '%';
      // High nibble, then low nibble, in upper case: '<' (0x3C) becomes "%3C".
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A '%' without two hex digits after it, such as a trailing "%4", is copied as it stands.
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 && hex_value(bytes[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2]));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const utf8::Decoded decoded = utf8::decode(bytes);
    if (decoded.valid) {
      out.append(bytes.substr(0, decoded.length));
    } else {
      out.append(kReplacementCharacter);
    }
    // Each invalid sequence, whatever its length, becomes one replacement character.
    bytes.remove_prefix(decoded.length);
  }
  return out;
}

}  // namespace brevlon::url
