#include <windows.h>

#include <climits>
#include <string>

#include "platform/text_encoding.h"
#include "platform/url_encoding.h"
#include "platform/windows/wide_text.h"

namespace brevlon::text_encoding {

std::string decode_with_system(const Encoding& encoding, std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > INT_MAX) return url::repair_utf8(bytes);
  const int size = static_cast<int>(bytes.size());
  // No flags: several code pages (ISO-2022-JP's among them) accept none, and
  // without MB_ERR_INVALID_CHARS malformed input becomes the default character.
  const int wide_size = MultiByteToWideChar(encoding.code_page, 0, bytes.data(), size, nullptr, 0);
  if (wide_size <= 0) return url::repair_utf8(bytes);  // a code page the system lacks
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  if (MultiByteToWideChar(encoding.code_page, 0, bytes.data(), size, wide.data(), wide_size) != wide_size) {
    return url::repair_utf8(bytes);
  }
  return wide_text::to_utf8(wide);
}

}  // namespace brevlon::text_encoding
