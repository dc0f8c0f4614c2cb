// UTF-8: decoding and encoding of one code point. Every reader of UTF-8 in
// the project (JSON texts, URL form decoding, the string hash, C strings
// from the host) decodes with decode(), so they agree on what is well formed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace brevlon::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;

// One decoded sequence.
struct Decoded {
  // The code point, or U+FFFD for an ill-formed sequence.
  char32_t code_point;
  // The bytes taken: the whole sequence, or for an ill-formed one its
  // longest well-formed beginning (at least one byte), as lossy decoders
  // replace it.
  std::size_t length;
  bool valid;
  // Ill-formed only because the bytes end inside the sequence.
  bool truncated;
};

// Decodes the sequence at the start of `bytes` (not empty). Well formed
// means no overlong form, no surrogate and nothing above U+10FFFF; nothing
// past the end of `bytes` is read.
constexpr Decoded decode(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1, true, false};
  std::size_t continuation_bytes = 0;
  char32_t code_point = 0;
  // The range of the first continuation byte, narrowed after some leads to
  // rule out overlong forms, surrogates and values above U+10FFFF.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_bytes = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_bytes = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_bytes = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {replacement_character, 1, false, false};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < continuation_bytes; ++i, ++length) {
    if (length == bytes.size()) return {replacement_character, length, false, true};
    const auto byte = static_cast<unsigned char>(bytes[length]);
    // A byte that does not continue the sequence starts the next one.
    if (byte < lower || byte > upper) return {replacement_character, length, false, false};
    code_point = (code_point << 6) | (byte & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  return {code_point, length, true, false};
}

// The length of the run of ASCII bytes that `bytes` starts with, counted a
// word at a time: long texts are mostly ASCII.
inline std::size_t ascii_run(std::string_view bytes) {
  std::size_t at = 0;
  for (; at + sizeof(std::uint64_t) <= bytes.size(); at += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

// Whether all of `bytes` is well-formed UTF-8.
constexpr bool is_valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded decoded = decode(bytes.substr(at));
    if (!decoded.valid) return false;
    at += decoded.length;
  }
  return true;
}

// Appends the code point (at most U+10FFFF) as one to four UTF-8 bytes.
inline void append(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace brevlon::utf8
