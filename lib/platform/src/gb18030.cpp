#include "platform/gb18030.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/utf8.h"

namespace brevlon::gb18030 {

namespace {

struct FourByteRun {
  std::uint32_t pointer;
  char32_t code_point;
};

#include "gb18030_index.inc"

bool in_range(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// The code point of a four-byte pointer; none for the pointers past the
// Basic Multilingual Plane's runs and before U+10000, and past U+10FFFF.
std::optional<char32_t> four_byte_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
  if (pointer == 7457) return 0xE7C7;  // the one pointer the runs do not give
  const auto after = std::upper_bound(four_byte_runs.begin(), four_byte_runs.end(), pointer,
                                      [](std::uint32_t p, const FourByteRun& run) { return p < run.pointer; });
  const FourByteRun& run = *(after - 1);  // the first run starts at pointer 0
  return run.code_point + (pointer - run.pointer);
}

}  // namespace

std::string decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto at = [bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char first = at(i);
    if (first < 0x80) {
      out += static_cast<char>(first);
      ++i;
      continue;
    }
    if (first == 0x80 || first == 0xFF) {
      utf8::append(out, first == 0x80 ? 0x20AC : utf8::replacement_character);
      ++i;
      continue;
    }
    // A lead byte. Input that ends inside a sequence is one error.
    if (i + 1 == bytes.size()) {
      utf8::append(out, utf8::replacement_character);
      break;
    }
    const unsigned char second = at(i + 1);
    if (in_range(second, 0x30, 0x39)) {
      if (i + 2 == bytes.size() || (in_range(at(i + 2), 0x81, 0xFE) && i + 3 == bytes.size())) {
        utf8::append(out, utf8::replacement_character);
        break;
      }
      const unsigned char third = at(i + 2);
      if (!in_range(third, 0x81, 0xFE) || !in_range(at(i + 3), 0x30, 0x39)) {
        // Only the lead byte is used up: the bytes after it are read again.
        utf8::append(out, utf8::replacement_character);
        ++i;
        continue;
      }
      const std::uint32_t pointer = (first - 0x81u) * 12600 + (second - 0x30u) * 1260 + (third - 0x81u) * 10 +
                                    (at(i + 3) - 0x30u);
      utf8::append(out, four_byte_code_point(pointer).value_or(utf8::replacement_character));
      i += 4;
      continue;
    }
    if (in_range(second, 0x40, 0x7E) || in_range(second, 0x80, 0xFE)) {
      const unsigned offset = second < 0x7F ? 0x40 : 0x41;
      utf8::append(out, two_byte_index[(first - 0x81u) * 190 + (second - offset)]);
      i += 2;
      continue;
    }
    // Not a trail byte: an ASCII one is read again, any other is used up.
    utf8::append(out, utf8::replacement_character);
    i += second < 0x80 ? 1 : 2;
  }
  return out;
}

}  // namespace brevlon::gb18030
