#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brevlon::url {
namespace {

struct HostCase {
  std::string host;
  std::optional<std::string> expected;
};

// Hosts as a browser reads them: symbols and emoji, hyphens anywhere,
// deviation characters kept, joiner and bidi rules, empty and long labels,
// Punycode labels, and what maps into IPv4 addresses.
const HostCase kHostCases[] = {
#include "platform/url_host_cases.inc"
};

TEST(UrlHostTest, HostsParseAsBrowsersParseThem) {
  for (const HostCase& c : kHostCases) {
    const std::string input = "http://" + c.host + "/?a=1";
    SCOPED_TRACE("input: " + input);
    const auto url = parse(input);
    EXPECT_EQ(url ? url->host : std::nullopt, c.expected);
    EXPECT_EQ(query_parameter(input, "a"), c.expected ? "1" : "");
  }
}

}  // namespace
}  // namespace brevlon::url
