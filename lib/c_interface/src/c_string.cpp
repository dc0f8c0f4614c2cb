#include "c_interface/c_string.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace brevlon::c_string {

namespace {

// The length of the UTF-8 sequence that starts with `lead`, and the range
// its second byte must lie in (which rules out overlong forms, surrogates
// and code points above U+10FFFF); 0 for a byte that starts no sequence.
struct Lead {
  std::size_t length;
  unsigned char second_min;
  unsigned char second_max;
};

Lead classify(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

Error invalid_at(std::size_t index) { return Error{"invalid UTF-8 sequence at byte " + std::to_string(index)}; }
Error incomplete_at(std::size_t index) { return Error{"incomplete UTF-8 sequence at byte " + std::to_string(index)}; }

}  // namespace

Result<std::string_view> decode_utf8(const char* text) {
  const std::string_view bytes(text, std::strlen(text));
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const Lead expected = classify(lead);
    if (expected.length == 0) return invalid_at(i);
    for (std::size_t k = 1; k < expected.length; ++k) {
      if (i + k == bytes.size()) return incomplete_at(i);
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char min = k == 1 ? expected.second_min : 0x80;
      const unsigned char max = k == 1 ? expected.second_max : 0xBF;
      if (next < min || next > max) return invalid_at(i);
    }
    i += expected.length;
  }
  return bytes;
}

Result<std::string_view> read_argument(const char* text, std::string_view name) {
  if (text == nullptr) return Error{"the " + std::string(name) + " argument is a null pointer"};
  return decode_utf8(text);
}

}  // namespace brevlon::c_string
