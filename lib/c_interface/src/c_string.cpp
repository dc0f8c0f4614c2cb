/*
 * Checks a host text as UTF-8, skipping ASCII runs in bulk and decoding each other character
 * whole, and returns a view over the same bytes or an error at the byte where the offending
 * sequence starts; read_argument puts a null check in front of it.
 */
#include "c_interface/c_string.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/utf8.h"

namespace brevlon::c_string {

namespace {

Error invalid_at(std::size_t index) { return Error{"invalid UTF-8 sequence at byte " + std::to_string(index)}; }
Error incomplete_at(std::size_t index) { return Error{"incomplete UTF-8 sequence at byte " + std::to_string(index)}; }

}  // namespace

Result<std::string_view> decode_utf8(const char* text) {
  const std::string_view bytes(text, std::strlen(text));
  for (std::size_t i = 0; i < bytes.size();) {
    i += utf8::ascii_run(bytes.substr(i));
    if (i == bytes.size()) break;
    const utf8::Decoded decoded = utf8::decode(bytes.substr(i));
    // Truncation is tested before validity, so a text cut off inside a character is reported as
    // incomplete rather than invalid.
    if (decoded.truncated) return incomplete_at(i);
    if (!decoded.valid) return invalid_at(i);
    i += decoded.length;
  }
  return bytes;
}

Result<std::string_view> read_argument(const char* text, std::string_view name) {
  if (text == nullptr) return Error{"the " + std::string(name) + " argument is a null pointer"};
  return decode_utf8(text);
}

}  // namespace brevlon::c_string
