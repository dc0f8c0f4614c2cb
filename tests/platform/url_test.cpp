#include "platform/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevlon::url {
namespace {

using namespace std::string_literals;

// U+FFFD as UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

struct ParseCase {
  std::string input;
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> query;
};

void expect_parses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->query, c.query);
  }
}

void expect_fails(const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    EXPECT_FALSE(parse(input).has_value()) << "input: " << input;
  }
}

TEST(UrlParseTest, TrimsEdgesAndDropsTabsAndNewlines) {
  expect_parses({
      {"  \t http://example.com/?q=1 \n ", "http", "example.com", {}, "q=1"},
      {"\x01\x1fhttp://h/?a\x1f\x00"s, "http", "h", {}, "a"},
      {"ht\ttp://exa\nmple.com:8\r0/p?a\n=1", "http", "example.com", {}, "a=1"},
      // Only the edges are trimmed: a control inside the query is escaped.
      {"http://h/?a\x01 b\x7f", "http", "h", {}, "a%01%20b%7F"},
  });
}

TEST(UrlParseTest, SpecialSchemesTakeBackslashesAndMissingSlashes) {
  expect_parses({
      {"HTTP://EXAMPLE.com/", "http", "example.com", {}, {}},
      {"http:host/p?x=1", "http", "host", {}, "x=1"},
      {"http:\\\\host\\p?x", "http", "host", {}, "x"},
      {"https:/\\/\\host?x", "https", "host", {}, "x"},
      {"ws:h", "ws", "h", {}, {}},
      {"http://user:pass@host/", "http", "host", {}, {}},
      {"http://a@b@c:81/", "http", "c", 81, {}},
      {"http://@h/", "http", "h", {}, {}},
  });
  expect_fails({"http://", "http:", "http:///", "http:\\\\?x", "http://user@/", "http://a@/x", "https://:443/"});
}

TEST(UrlParseTest, NonSpecialSchemes) {
  expect_parses({
      {"foo://x/y?a=1", "foo", "x", {}, "a=1"},
      {"mailto:a@b?subject=x", "mailto", {}, {}, "subject=x"},
      {"foo:/path?x", "foo", {}, {}, "x"},
      {"foo://", "foo", "", {}, {}},
      {"foo://h:80/", "foo", "h", 80, {}},
      // Opaque hosts keep case and escapes and escape non-ASCII bytes.
      {"git+ssh://Ex%41mple/", "git+ssh", "Ex%41mple", {}, {}},
      {"foo://\xC3\xBC/", "foo", "%C3%BC", {}, {}},
      {"foo://[::1]/", "foo", "[::1]", {}, {}},
      // A backslash is no delimiter here, and the "'" stays in the query.
      {"foo:a\\b?it's", "foo", {}, {}, "it's"},
  });
  expect_fails({"foo://a b/", "foo://a\\b/", "foo://a<b/", "foo://:80/", "foo://h:99999/", "foo://h]/"});
}

TEST(UrlParseTest, WithoutAValidSchemeNothingParses) {
  expect_fails({"", "   ", "no-scheme", "//example.com/?a=1", "/path?a=1", "?a=1", "1http://h/", "ht tp://h/",
                "h\xC3\xBCttp://h/", ":foo"});
  expect_parses({{"a1+-.:x", "a1+-.", {}, {}, {}}});
}

TEST(UrlParseTest, Ports) {
  expect_parses({
      {"http://h:80/", "http", "h", {}, {}},
      {"https://h:443", "https", "h", {}, {}},
      {"ws://h:443/", "ws", "h", 443, {}},
      {"ftp://h:21/", "ftp", "h", {}, {}},
      {"http://h:08080/", "http", "h", 8080, {}},
      {"http://h:000000000000000000065535?q", "http", "h", 65535, "q"},
      {"http://h:/", "http", "h", {}, {}},
  });
  expect_fails({"http://h:65536/", "http://h:1a/", "http://h:-1/", "http://h::80/", "http://h:8 0/",
                "http://h:99999999999999999999999/", "http://:80/"});
}

TEST(UrlParseTest, Ipv4Hosts) {
  expect_parses({
      {"http://192.168.0.1/", "http", "192.168.0.1", {}, {}},
      {"http://0xC0.0250.1/", "http", "192.168.0.1", {}, {}},
      {"http://3232235521/", "http", "192.168.0.1", {}, {}},
      {"http://0x7F.1/", "http", "127.0.0.1", {}, {}},
      {"http://1.2.3.4./", "http", "1.2.3.4", {}, {}},
      {"http://0x/", "http", "0.0.0.0", {}, {}},
      {"http://4294967295/", "http", "255.255.255.255", {}, {}},
      {"http://%31%32%37.0.0.1/", "http", "127.0.0.1", {}, {}},
      {"http://0000000000000000000000000000000001/", "http", "0.0.0.1", {}, {}},
      // The last label is not a number, so this is a domain.
      {"http://1.2.3.09x/", "http", "1.2.3.09x", {}, {}},
      {"http://1.2.3.a/", "http", "1.2.3.a", {}, {}},
  });
  expect_fails({"http://1.2.3.256/", "http://0x100000000/", "http://4294967296/", "http://1.2.3.4.5/",
                "http://256.0.0.1/", "http://1.2.65536/", "http://09/", "http://a.0x/", "http://foo.1/",
                "http://1..2/", "http://99999999999999999999999/"});
}

TEST(UrlParseTest, Ipv6Hosts) {
  expect_parses({
      {"http://[::1]:8080/", "http", "[::1]", 8080, {}},
      {"http://[0:0:0:0:0:0:0:1]/", "http", "[::1]", {}, {}},
      {"http://[A::B]/", "http", "[a::b]", {}, {}},
      {"http://[1:0:0:2::3:0]/", "http", "[1::2:0:0:3:0]", {}, {}},
      {"http://[1:2:3:4:5:6:7:8]/", "http", "[1:2:3:4:5:6:7:8]", {}, {}},
      {"http://[1::]/", "http", "[1::]", {}, {}},
      {"http://[::]/", "http", "[::]", {}, {}},
      {"http://[1:0:2:3:4:5:6:7]/", "http", "[1:0:2:3:4:5:6:7]", {}, {}},
      {"http://[::ffff:192.168.0.1]/", "http", "[::ffff:c0a8:1]", {}, {}},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", "http", "[1:2:3:4:5:6:102:304]", {}, {}},
  });
  expect_fails({"http://[::1/", "http://[::1]x/", "http://[]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1::2::3]/",
                "http://[:1]/", "http://[1:]/", "http://[12345::]/", "http://[g::]/", "http://[::1.2.3.256]/",
                "http://[::1.2.3]/", "http://[::1.2.3.4.5]/", "http://[::01.2.3.4]/",
                "http://[1:2:3:4:5:6:7:1.2.3.4]/", "http://[::1.2.3.4x]/", "http://[::1%00]/"});
}

// How non-ASCII hosts map is in url_host_test.cpp; these are the ASCII
// rules around it.
TEST(UrlParseTest, DomainHosts) {
  expect_parses({
      {"http://a_b*c.Example./", "http", "a_b*c.example.", {}, {}},
      {"file://Server/share?x", "file", "server", {}, "x"},
  });
  // Forbidden code points, also when they come from escapes, and texts
  // that are not UTF-8.
  expect_fails({"http://a b/", "http://exa<mple.com/", "http://a%b/", "http://a%25b/", "http://a%20b/",
                "http://%00/", "http://a\x7f/", "http://b\xC3\xBC<cher.example/", "http://%ff/", "http://\xff/"});
}

TEST(UrlParseTest, FileUrls) {
  expect_parses({
      {"file:///c:/x?q", "file", "", {}, "q"},
      {"file://localhost/x", "file", "", {}, {}},
      {"file://LOCALHOST/x", "file", "", {}, {}},
      {"file://c:/x?q", "file", "", {}, "q"},
      {"file:c:\\x?y", "file", "", {}, "y"},
      {"file:/x", "file", "", {}, {}},
      {"file:", "file", "", {}, {}},
  });
  expect_fails({"file://host:80/", "file://a@b/", "file://1.2.3.256/"});
}

TEST(UrlParseTest, QueryComesBeforeTheFragment) {
  expect_parses({
      {"http://h/#a?b=1", "http", "h", {}, {}},
      {"http://h/?", "http", "h", {}, ""},
      {"http://h?a#b?c", "http", "h", {}, "a"},
      {"http://h/p?a?b=/#", "http", "h", {}, "a?b=/"},
      {"mailto:x#?a", "mailto", {}, {}, {}},
  });
}

TEST(UrlParseTest, QueryIsPercentEncoded) {
  expect_parses({
      // Special schemes also escape "'"; other ASCII and existing escapes stay.
      {"http://h/?a b\"<>'`{}|^~%zz%41", "http", "h", {}, "a%20b%22%3C%3E%27`{}|^~%zz%41"},
      {"foo://h/?a b\"<>'", "foo", "h", {}, "a%20b%22%3C%3E'"},
      {"http://h/?q=\xC3\xBC", "http", "h", {}, "q=%C3%BC"},
      {"http://h/?q=\xff", "http", "h", {}, "q=%EF%BF%BD"},
  });
}

TEST(UrlSerializeTest, WritesTheCanonicalForm) {
  const struct {
    std::string input;
    std::string text;
  } cases[] = {
      {"HTTP://User:P%40ss@EXAMPLE.com:80/a/./b/../c?q=1#f", "http://User:P%40ss@example.com/a/c?q=1#f"},
      // Special URLs: missing or backslashed slashes, an empty path, default ports.
      {"http:127.0.0.1:1234", "http://127.0.0.1:1234/"},
      {"http:\\\\h\\a\\b", "http://h/a/b"},
      {"http://h", "http://h/"},
      {"http://h?x", "http://h/?x"},
      {"http://h#", "http://h/#"},
      {"https://h:443/", "https://h/"},
      {"ws://h:443", "ws://h:443/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      // Userinfo: up to the last "@", split at the first ":".
      {"http://a@b@c:d:e@h/", "http://a%40b%40c:d%3Ae@h/"},
      {"http://:pw@h", "http://:pw@h/"},
      {"http://user:@h", "http://user@h/"},
      // Escapes of the path, the query and the fragment, each its own set.
      {"http://h/a b/<\"{}`^|>?c d#e f`<", "http://h/a%20b/%3C%22%7B%7D%60^|%3E?c%20d#e%20f%60%3C"},
      {"http://h/\xC3\xA4?\xC3\xA4#\xC3\xA4", "http://h/%C3%A4?%C3%A4#%C3%A4"},
      // Dot segments, also escaped; one at the end leaves a trailing slash.
      {"http://h/a/%2e%2E/b/%2e/c/./..", "http://h/b/"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/.", "http://h/a/"},
      {"http://h/..%2f", "http://h/..%2f"},
      // Other schemes: no path added, opaque paths kept, "/." before an empty
      // first segment when there is no host.
      {"foo://h", "foo://h"},
      {"foo://", "foo://"},
      {"foo://u:p@h:99/p", "foo://u:p@h:99/p"},
      {"foo:/..//x", "foo:/.//x"},
      {"foo://h/.//x", "foo://h//x"},
      {"mailto:a b@c?s#f", "mailto:a b@c?s#f"},
      {"foo:?x", "foo:?x"},
      {"foo:\\\\a/./b", "foo:\\\\a/./b"},
      // File URLs: drive letters, which ".." never removes.
      {"file:///C|/../x", "file:///C:/x"},
      {"file://c:/x", "file:///c:/x"},
      {"file://c|", "file:///c:"},
      {"file:c:\\x\\..\\..\\..", "file:///c:/"},
      {"file://host/c|/x", "file://host/c:/x"},
      {"file://host/../x", "file://host/x"},
      {"file:/.//x", "file:////x"},
      {"file:?q", "file:///?q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value());
    const std::string text = serialize(*url);
    EXPECT_EQ(text, c.text);
    auto again = parse(text);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(serialize(*again), text);
  }
}

TEST(UrlFormTest, SplitsAndDecodesPairs) {
  struct Case {
    std::string query;
    std::vector<FormPair> pairs;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"flag", {{"flag", ""}}},
      {"=x&a=", {{"", "x"}, {"a", ""}}},
      {"a==b", {{"a", "=b"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a%20b=%2B", {{"a b", "+"}}},
      {"%zz=%4&%=%%41&x=%", {{"%zz", "%4"}, {"%", "%A"}, {"x", "%"}}},
      {"%C3%BC=%e2%82%ac", {{"\xC3\xBC", "\xE2\x82\xAC"}}},
      // Invalid UTF-8: each maximal invalid subsequence is one U+FFFD.
      {"a=%FF&b=%E2%82&c=%C0%80&d=%ED%A0%80x",
       {{"a", kReplacement},
        {"b", kReplacement},
        {"c", kReplacement + kReplacement},
        {"d", kReplacement + kReplacement + kReplacement + "x"}}},
      {"%00=%F4%90%80%80", {{"\0"s, kReplacement + kReplacement + kReplacement + kReplacement}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_form(c.query), c.pairs) << "query: " << c.query;
  }
}

TEST(UrlQueryParameterTest, LastPairWithTheExactNameWins) {
  struct Case {
    std::string url;
    std::string name;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"https://h/?a=1&b=2&a=3", "a", "3"},
      {"https://h/?a=1&b=2&a=3", "b", "2"},
      {"https://h/?a=1&b=2&a=3", "c", ""},
      {"https://h/?a=1&a", "a", ""},
      {"https://h/?a%20b=x", "a b", "x"},
      {"https://h/?a+b=x", "a b", "x"},
      {"https://h/?a%20b=x", "a%20b", ""},  // the name asked for is not decoded
      {"https://h/?a=1", "A", ""},
      {"https://h/?flag", "flag", ""},
      {"https://h/?q=%zz%4", "q", "%zz%4"},
      {"https://h/?q=it's a \xC3\xBC", "q", "it's a \xC3\xBC"},
      {"mailto:a@b?subject=hi", "subject", "hi"},
      {"https://h/#a=1", "a", ""},
      {"https://h/?b=2#a=1", "a", ""},
      {"https://h/", "a", ""},
      {"no-scheme?a=1", "a", ""},
      {"http://a b/?a=1", "a", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query_parameter(c.url, c.name), c.value) << "url: " << c.url << " name: " << c.name;
  }
}

}  // namespace
}  // namespace brevlon::url
