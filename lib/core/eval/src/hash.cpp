/*
 * Hashes text by decoding it as UTF-8 and feeding each code point, as UTF-16 code units, into two
 * seeded 32-bit multiplicative accumulators, which are then cross-mixed into a 53-bit result.
 */
#include "core/eval/hash.h"

#include <cstddef>

#include "platform/utf8.h"

namespace brevlon::hash {

std::uint64_t hash(std::string_view text, std::uint32_t seed) {
  std::uint32_t h1 = 0xDEADBEEFu ^ seed;
  std::uint32_t h2 = 0x41C6CE57u ^ seed;
  const auto add_unit = [&](std::uint32_t unit) {
    h1 = (h1 ^ unit) * 0x9E3779B1u;
    h2 = (h2 ^ unit) * 0x5F356495u;
  };
  for (std::size_t at = 0; at < text.size();) {
    // An ill-formed sequence counts as U+FFFD for its longest well-formed
    // beginning, as lossy UTF-8 decoders do.
    const utf8::Decoded decoded = utf8::decode(text.substr(at));
    const char32_t code_point = decoded.code_point;
    at += decoded.length;
    if (code_point > 0xFFFF) {
      // Code points above U+FFFF go in as a surrogate pair: U+1F600 gives 0xD83D (0xF600 >> 10 is
      // 0x3D), then 0xDE00 (0x1F600 & 0x3FF is 0x200).
      add_unit(0xD800u + ((code_point - 0x10000u) >> 10));
      add_unit(0xDC00u + (code_point & 0x3FFu));
    } else {
      add_unit(code_point);
    }
  }
  h1 = ((h1 ^ (h1 >> 16)) * 0x85EBCA6Bu) ^ ((h2 ^ (h2 >> 13)) * 0xC2B2AE35u);
  // Reads the h1 just mixed above, so these two lines cannot swap.
  h2 = ((h2 ^ (h2 >> 16)) * 0x85EBCA6Bu) ^ ((h1 ^ (h1 >> 13)) * 0xC2B2AE35u);
  // Keeps 21 bits of h2 above all 32 of h1, so the result stays below 2^53.
  return (static_cast<std::uint64_t>(h2 & 0x1FFFFFu) << 32) | h1;
}

}  // namespace brevlon::hash
