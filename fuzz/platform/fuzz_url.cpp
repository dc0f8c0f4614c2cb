// Parses arbitrary bytes as a URL and decodes its query. A URL that parses
// keeps only ASCII without spaces in its query, and its host, port and query
// written out again parse to the same values, as its whole serialisation
// does; decoded pairs are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url.h"
#include "platform/url_encoding.h"

namespace {

void check_query_bytes(const std::string& query, bool special) {
  for (char c : query) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || (special && c == '\'')) {
      std::abort();
    }
  }
}

bool is_special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = brevlon::url::parse(text);
  if (!url) return 0;
  const bool special = is_special(url->scheme);
  if (url->query) {
    check_query_bytes(*url->query, special);
    for (const auto& pair : brevlon::url::parse_form(*url->query)) {
      if (brevlon::url::repair_utf8(pair.name) != pair.name || brevlon::url::repair_utf8(pair.value) != pair.value) {
        std::abort();
      }
    }
  }
  // File hosts name no port and drop "localhost"; the rest round-trip.
  if (url->host && url->scheme != "file") {
    std::string again = url->scheme + "://" + *url->host;
    if (url->port) again += ":" + std::to_string(*url->port);
    again += "/";
    if (url->query) again += "?" + *url->query;
    auto reparsed = brevlon::url::parse(again);
    if (!reparsed || reparsed->host != url->host || reparsed->port != url->port || reparsed->query != url->query) {
      std::abort();
    }
  }
  const std::string serialized = brevlon::url::serialize(*url);
  auto again = brevlon::url::parse(serialized);
  if (!again || brevlon::url::serialize(*again) != serialized || again->host != url->host || again->port != url->port ||
      again->path != url->path || again->query != url->query || again->fragment != url->fragment) {
    std::abort();
  }
  return 0;
}
