// The host of a URL: IPv6 addresses in brackets, opaque hosts of the
// non-special schemes, and for the special schemes domains (non-ASCII ones
// through IDNA) and IPv4 addresses in their number forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevlon::url {

// Parses the host text of a URL (already cut out of the authority, not
// empty for a special scheme) and returns the host in its canonical text:
// a lower-case ASCII domain, dotted-decimal IPv4, compressed IPv6 in
// brackets, or the percent-encoded opaque host. Nothing when the text is
// not a valid host.
std::optional<std::string> parse_host(std::string_view input, bool special);

}  // namespace brevlon::url
