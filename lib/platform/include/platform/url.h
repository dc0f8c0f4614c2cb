// Absolute URLs parsed by the rules of the WHATWG URL Standard (no base
// URL), their serialisation, and application/x-www-form-urlencoded decoding
// of their query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevlon::url {

struct ParsedUrl {
  std::string scheme;  // lower case, without the ":"
  // Percent-encoded; empty when absent.
  std::string username;
  std::string password;
  // Canonical host text (see parse_host in url_host.h); empty for a file URL
  // without a host or with "localhost"; none for URLs without an authority
  // such as "mailto:a@b".
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  // Percent-encoded, "." and ".." segments applied: "/" before each
  // segment ("/a/b"; "/" for a special URL without a path, empty for a URL
  // of another scheme without one), or the opaque path of a URL such as
  // "mailto:a@b" ("a@b", only controls and non-ASCII bytes escaped).
  std::string path;
  // The text after the first "?" up to any "#", percent-encoded as a parsed
  // URL keeps it; none when there is no "?" before the fragment.
  std::optional<std::string> query;
  // The text after the first "#", percent-encoded; none without a "#".
  std::optional<std::string> fragment;
};

// The text the parser reads: `input` without leading or trailing C0
// controls and spaces, without any tab, line feed or carriage return, and
// with bytes that are not valid UTF-8 read as U+FFFD.
std::string prepare_input(std::string_view input);

// Parses `input` as an absolute URL; nothing when it is not one. Input bytes
// that are not valid UTF-8 are read as U+FFFD.
std::optional<ParsedUrl> parse(std::string_view input);

// The URL as text, in the parser's canonical form ("http:Host:80" gives
// "http://host/"); parsing it again gives the same URL.
std::string serialize(const ParsedUrl& url);

struct FormPair {
  std::string name;
  std::string value;
  bool operator==(const FormPair&) const = default;
};

// Splits a query into its name/value pairs, in order: pieces separated by
// "&" (empty pieces skipped), name and value split at the first "=", "+"
// read as a space, percent escapes decoded (a "%" not followed by two hex
// digits stays), invalid UTF-8 replaced by U+FFFD.
std::vector<FormPair> parse_form(std::string_view query);

// The value of the query parameter `name` of the URL `url_text`: the value
// of the last pair whose decoded name is exactly `name`. The empty text when
// the URL does not parse, has no query or no such pair.
std::string query_parameter(std::string_view url_text, std::string_view name);

}  // namespace brevlon::url
