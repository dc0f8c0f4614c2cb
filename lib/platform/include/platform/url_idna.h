// IDNA for URL hosts, through ICU (Debian's libicu on Linux, the same
// version's sources built into the Windows DLL), so that both give the
// same hosts.
#pragma once

#include <optional>
#include <string>

namespace brevlon::url {

// UTS #46 ToASCII of a UTF-8 domain as the URL Standard asks for it:
// non-transitional (deviation characters such as "ß" stay), with the bidi
// and joiner checks, without the hyphen checks, the STD3 rules or the DNS
// length limits. Labels are mapped (case folded, compatibility forms
// replaced, ignored code points dropped), normalised and Punycode-encoded
// where not ASCII; "xn--" labels must be Punycode of a valid label, and
// empty labels stay. Nothing when a label is rejected. The domain must not
// contain NUL. Throws std::bad_alloc when out of memory, also when the
// process's converter could not be set up for lack of it (the next call
// tries again).
std::optional<std::string> idna_to_ascii(const std::string& domain);

}  // namespace brevlon::url
