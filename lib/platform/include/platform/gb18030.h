// The gb18030 decoder of the WHATWG Encoding Standard, which it also uses
// for GBK: ASCII bytes, the byte 0x80 as U+20AC, two-byte sequences through
// the standard's index and four-byte sequences through its ranges. Kept here
// rather than given to the system's converter, whose tables refuse 0x80 and,
// for GBK, every four-byte sequence.
#pragma once

#include <string>
#include <string_view>

namespace brevlon::gb18030 {

// `bytes` decoded into UTF-8; each error of the standard's decoder (an
// invalid byte, a sequence cut short or naming no code point) becomes
// U+FFFD, and the bytes it did not use are read again.
std::string decode(std::string_view bytes);

}  // namespace brevlon::gb18030
