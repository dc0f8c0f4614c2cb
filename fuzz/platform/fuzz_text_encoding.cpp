// Decodes arbitrary bytes with the decoders the library implements itself;
// the first byte picks the encoding. Every result is valid UTF-8 with at
// most one code point per input byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"
#include "platform/url_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view labels[] = {"gb18030", "gbk", "utf-8", "utf-16le", "utf-16be", "windows-1252",
                                                "x-user-defined"};
  if (size == 0) return 0;
  const std::string_view label = labels[data[0] % std::size(labels)];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = brevlon::text_encoding::decode(*brevlon::text_encoding::for_label(label), bytes);
  if (brevlon::url::repair_utf8(text) != text) std::abort();
  std::size_t code_points = 0;
  for (const char c : text) code_points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (code_points > bytes.size()) std::abort();
  return 0;
}
