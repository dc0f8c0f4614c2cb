#include "core/eval/hash.h"

#include <cstddef>

namespace brevlon::hash {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Decodes the code point that starts at text[at] and moves `at` past it. An
// ill-formed sequence gives U+FFFD for its longest valid beginning (at least
// one byte), as lossy UTF-8 decoders do; nothing past the text is read.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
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
    return replacement_character;
  }
  for (std::size_t i = 0; i < continuation_bytes; ++i) {
    if (at == text.size()) return replacement_character;
    const auto byte = static_cast<unsigned char>(text[at]);
    // A byte that does not continue the sequence starts the next one.
    if (byte < lower || byte > upper) return replacement_character;
    code_point = (code_point << 6) | (byte & 0x3F);
    lower = 0x80;
    upper = 0xBF;
    ++at;
  }
  return code_point;
}

}  // namespace

std::uint64_t hash(std::string_view text, std::uint32_t seed) {
  std::uint32_t h1 = 0xDEADBEEFu ^ seed;
  std::uint32_t h2 = 0x41C6CE57u ^ seed;
  const auto add_unit = [&](std::uint32_t unit) {
    h1 = (h1 ^ unit) * 0x9E3779B1u;
    h2 = (h2 ^ unit) * 0x5F356495u;
  };
  for (std::size_t at = 0; at < text.size();) {
    const char32_t code_point = next_code_point(text, at);
    if (code_point > 0xFFFF) {
      add_unit(0xD800u + ((code_point - 0x10000u) >> 10));
      add_unit(0xDC00u + (code_point & 0x3FFu));
    } else {
      add_unit(code_point);
    }
  }
  h1 = ((h1 ^ (h1 >> 16)) * 0x85EBCA6Bu) ^ ((h2 ^ (h2 >> 13)) * 0xC2B2AE35u);
  h2 = ((h2 ^ (h2 >> 16)) * 0x85EBCA6Bu) ^ ((h1 ^ (h1 >> 13)) * 0xC2B2AE35u);
  return (static_cast<std::uint64_t>(h2 & 0x1FFFFFu) << 32) | h1;
}

}  // namespace brevlon::hash
