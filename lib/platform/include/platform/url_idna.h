// IDNA for URL hosts: the one piece of URL parsing that depends on a system
// library (libidn2 on Linux, the IDN API on Windows).
#pragma once

#include <optional>
#include <string>

namespace brevlon::url {

// UTS #46 ToASCII of a UTF-8 domain, non-transitional and without the STD3
// rules: labels mapped (case folded, compatibility forms replaced, ignored
// code points dropped), normalised and Punycode-encoded where not ASCII,
// with the hyphen, bidi and joiner checks; "xn--" labels must be Punycode
// of a valid label, and empty labels stay. Nothing when a label is rejected.
// The domain must not contain NUL.
//
// On Windows, mapping and validity beyond the hyphen and "xn--" rules are
// the system IDN API's. One that follows IDNA2003, as wine's does, maps ß
// and final sigma transitionally ("ss", "σ"), drops joiners instead of
// checking them, and accepts what only the bidi rules, IDNA2008's
// exclusions (symbols, emoji) or its contextual rules would reject.
std::optional<std::string> idna_to_ascii(const std::string& domain);

}  // namespace brevlon::url
