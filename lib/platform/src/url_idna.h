// IDNA for URL hosts: the one piece of URL parsing that depends on a system
// library (libidn2 here).
#pragma once

#include <optional>
#include <string>

namespace brevlon::url {

// UTS #46 ToASCII of a UTF-8 domain, non-transitional and without the STD3
// rules: labels mapped (case folded, compatibility forms replaced, ignored
// code points dropped), normalised and Punycode-encoded where not ASCII,
// with bidi and joiner checks. Nothing when a label is rejected. The domain
// must not contain NUL.
std::optional<std::string> idna_to_ascii(const std::string& domain);

}  // namespace brevlon::url
