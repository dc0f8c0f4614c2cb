// Decoding bytes into UTF-8 by the encodings and labels of the WHATWG
// Encoding Standard. UTF-8, UTF-16, windows-1252, gb18030 and GBK,
// x-user-defined and the replacement encoding are decoded here, exactly as
// the standard says; the other legacy single- and multi-byte encodings go to
// the system's converter (iconv on Linux, the code pages of
// MultiByteToWideChar on Windows).
#pragma once

#include <string>
#include <string_view>

namespace brevlon::text_encoding {

// How an encoding is decoded.
enum class Decoder : unsigned char {
  Utf8,
  Utf16Le,
  Utf16Be,
  Windows1252,
  UserDefined,  // x-user-defined: bytes 0x80 to 0xFF become U+F780 to U+F7FF
  Gb18030,      // gb18030, and GBK, which the standard decodes the same way
  Replacement,  // any input is one U+FFFD
  System,       // the system's converter
};

struct Encoding {
  std::string_view name;        // the standard's name
  Decoder decoder;
  std::string_view iconv_name;  // for Decoder::System on Linux
  unsigned code_page;           // for Decoder::System on Windows
};

// The encoding a label names (ASCII case and surrounding ASCII whitespace
// ignored); null for a label the standard does not know.
const Encoding* for_label(std::string_view label);

// `bytes` decoded into UTF-8; malformed sequences become U+FFFD. A byte
// order mark is not removed here.
std::string decode(const Encoding& encoding, std::string_view bytes);

// The system's decoding of `bytes` from a Decoder::System encoding, with
// malformed sequences as U+FFFD (on Windows: as the code page's own default
// character); read as UTF-8 when the system cannot convert from that
// encoding. Implemented per platform.
std::string decode_with_system(const Encoding& encoding, std::string_view bytes);

}  // namespace brevlon::text_encoding
