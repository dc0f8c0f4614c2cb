// Byte-level helpers of URL parsing: percent-encoding and -decoding, and
// repair of invalid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace brevlon::url {

// Which bytes a percent-encoding step escapes. Every set escapes the C0
// controls and every byte above 0x7E (so each non-ASCII code point becomes
// the escapes of its UTF-8 bytes); the others add a few ASCII characters.
enum class EncodeSet {
  kC0Control,     // C0 controls and bytes above 0x7E
  kFragment,      // kC0Control plus space, ", <, > and `
  kQuery,         // kC0Control plus space, ", #, < and >
  kSpecialQuery,  // kQuery plus ' (for the special schemes)
  kPath,          // kQuery plus ?, `, { and }
  kUserinfo,      // kPath plus /, :, ;, =, @, [, \, ], ^ and |
};

// Appends `bytes` to `out`, writing each byte of `set` as "%" and two
// upper-case hex digits.
void percent_encode(std::string_view bytes, EncodeSet set, std::string& out);

// Replaces every "%" followed by two hex digits with the byte they name;
// any other "%" stays as it is.
std::string percent_decode(std::string_view bytes);

// Decodes bytes as UTF-8 and encodes them again: each maximal invalid
// subsequence becomes U+FFFD, so the result is always valid UTF-8. A leading
// byte order mark is kept.
std::string repair_utf8(std::string_view bytes);

}  // namespace brevlon::url
