#include "platform/url.h"

#include <algorithm>
#include <vector>

#include "platform/url_encoding.h"
#include "platform/url_host.h"

namespace brevlon::url {
namespace {

constexpr auto npos = std::string_view::npos;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

// The length of the scheme before the first ":", or 0 when the text does
// not start with one: an ASCII letter, then letters, digits, "+", "-", ".".
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const SpecialScheme& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

// Decimal digits only (leading zeros allowed), at most 65535; the scheme's
// default port counts as no port. An empty text is no port.
bool parse_port(std::string_view text, const SpecialScheme* special, ParsedUrl& url) {
  if (text.empty()) return true;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  if (special == nullptr || special->default_port != value) url.port = static_cast<std::uint16_t>(value);
  return true;
}

// The authority after "//" (after any run of slashes and backslashes for a
// special scheme): userinfo up to the last "@" (username, then password
// after the first ":"), host, then an optional ":" and port. Advances `rest`
// past it.
bool parse_authority(std::string_view& rest, const SpecialScheme* special, ParsedUrl& url) {
  std::string_view authority = rest.substr(0, rest.find_first_of(special ? "/\\?#" : "/?#"));
  rest.remove_prefix(authority.size());

  std::size_t at = authority.rfind('@');
  std::string_view host_and_port = at == npos ? authority : authority.substr(at + 1);
  if (at != npos && host_and_port.empty()) return false;
  if (at != npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    percent_encode(userinfo.substr(0, colon), EncodeSet::kUserinfo, url.username);
    if (colon != npos) percent_encode(userinfo.substr(colon + 1), EncodeSet::kUserinfo, url.password);
  }

  // The port starts at the first ":" outside an IPv6 address's brackets.
  std::size_t colon = npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < host_and_port.size() && colon == npos; ++i) {
    if (host_and_port[i] == '[') in_brackets = true;
    if (host_and_port[i] == ']') in_brackets = false;
    if (host_and_port[i] == ':' && !in_brackets) colon = i;
  }
  std::string_view host_text = host_and_port.substr(0, colon);
  if (host_text.empty() && (colon != npos || special)) return false;

  auto host = parse_host(host_text, special != nullptr);
  if (!host) return false;
  url.host = std::move(*host);
  return colon == npos || parse_port(host_and_port.substr(colon + 1), special, url);
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// A file URL's host follows two slashes (or backslashes) and has no
// userinfo or port; "localhost" means no host. Advances `rest` past it,
// but not past a drive letter such as "c:" in its place: that belongs to
// the path.
bool parse_file_host(std::string_view& rest, ParsedUrl& url) {
  url.host = "";
  if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return true;
  rest.remove_prefix(2);
  std::string_view host_text = rest.substr(0, rest.find_first_of("/\\?#"));
  if (is_windows_drive_letter(host_text)) return true;
  rest.remove_prefix(host_text.size());
  if (host_text.empty()) return true;
  auto host = parse_host(host_text, true);
  if (!host) return false;
  if (*host != "localhost") url.host = std::move(*host);
  return true;
}

bool is_normalized_windows_drive_letter(std::string_view segment) {
  return is_windows_drive_letter(segment) && segment[1] == ':';
}

bool is_single_dot_segment(std::string_view segment) { return segment == "." || segment == "%2e" || segment == "%2E"; }

bool is_double_dot_segment(std::string_view segment) {
  if (segment.size() < 2) return false;
  const std::string_view first = segment.starts_with('.') ? segment.substr(0, 1) : segment.substr(0, 3);
  return is_single_dot_segment(first) && is_single_dot_segment(segment.substr(first.size()));
}

// The path in what follows the host (or the scheme), up to any "?" or "#",
// serialised: each segment percent-encoded after a "/", "." and ".."
// segments applied. A special URL's path starts after one "/" or "\" (if
// there is one), splits at both and always has a segment; a file URL's
// first segment that is a drive letter ("c|") takes a ":" and is never
// removed by "..". Another URL's path that does not start with "/" is
// opaque (empty when there is none): kept as it is but for escapes.
std::string parse_path(std::string_view rest, bool special, bool file) {
  std::string_view text = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  if (!special && !text.starts_with('/')) {
    percent_encode(text, EncodeSet::kC0Control, path);
    return path;
  }
  if (!text.empty() && (text[0] == '/' || (special && text[0] == '\\'))) text.remove_prefix(1);
  std::vector<std::string> segments;
  while (true) {
    const std::size_t end = text.find_first_of(special ? "/\\" : "/");
    std::string segment;
    percent_encode(text.substr(0, end), EncodeSet::kPath, segment);
    const bool last = end == npos;
    if (is_double_dot_segment(segment)) {
      const bool keeps_drive = file && segments.size() == 1 && is_normalized_windows_drive_letter(segments[0]);
      if (!segments.empty() && !keeps_drive) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot_segment(segment)) {
      if (last) segments.emplace_back();
    } else {
      if (file && segments.empty() && is_windows_drive_letter(segment)) segment[1] = ':';
      segments.push_back(std::move(segment));
    }
    if (last) break;
    text.remove_prefix(end + 1);
  }
  for (const std::string& segment : segments) {
    path += '/';
    path += segment;
  }
  return path;
}

// The query in what follows the host (or the scheme): from the first "?"
// that comes before any "#" up to the next "#".
std::optional<std::string> find_query(std::string_view rest, bool special) {
  std::size_t mark = rest.find_first_of("?#");
  if (mark == npos || rest[mark] == '#') return std::nullopt;
  std::string_view raw = rest.substr(mark + 1);
  raw = raw.substr(0, raw.find('#'));
  std::string query;
  percent_encode(raw, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery, query);
  return query;
}

std::string decode_form_component(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return repair_utf8(percent_decode(spaced));
}

}  // namespace

std::string prepare_input(std::string_view input) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string text = repair_utf8(input);
  std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return text;
}

std::optional<ParsedUrl> parse(std::string_view input) {
  const std::string text = prepare_input(input);
  std::size_t scheme_end = scheme_length(text);
  if (scheme_end == 0) return std::nullopt;  // without a base URL a scheme is required

  ParsedUrl url;
  url.scheme = text.substr(0, scheme_end);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](char c) { return is_ascii_alpha(c) ? static_cast<char>(c | 0x20) : c; });
  std::string_view rest = std::string_view(text).substr(scheme_end + 1);
  const SpecialScheme* special = find_special(url.scheme);

  if (url.scheme == "file") {
    if (!parse_file_host(rest, url)) return std::nullopt;
  } else if (special) {
    // "http:host", "http:/host" and "http:\\\\host" all name the host.
    rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
    if (!parse_authority(rest, special, url)) return std::nullopt;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    if (!parse_authority(rest, nullptr, url)) return std::nullopt;
  }
  // Otherwise a path alone ("foo:/x") or an opaque path ("mailto:a@b").

  url.path = parse_path(rest, special != nullptr, url.scheme == "file");
  url.query = find_query(rest, special != nullptr);
  if (const std::size_t hash = rest.find('#'); hash != npos) {
    url.fragment.emplace();
    percent_encode(rest.substr(hash + 1), EncodeSet::kFragment, *url.fragment);
  }
  return url;
}

std::string serialize(const ParsedUrl& url) {
  std::string text = url.scheme + ':';
  if (url.host) {
    text += "//";
    if (!url.username.empty() || !url.password.empty()) {
      text += url.username;
      if (!url.password.empty()) text += ':' + url.password;
      text += '@';
    }
    text += *url.host;
    if (url.port) text += ':' + std::to_string(*url.port);
  } else if (url.path.starts_with("//")) {
    text += "/.";  // without it the first, empty segment would read as an authority
  }
  text += url.path;
  if (url.query) text += '?' + *url.query;
  if (url.fragment) text += '#' + *url.fragment;
  return text;
}

std::vector<FormPair> parse_form(std::string_view query) {
  std::vector<FormPair> pairs;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      std::size_t equals = piece.find('=');
      pairs.push_back({decode_form_component(piece.substr(0, equals)),
                       equals == npos ? std::string() : decode_form_component(piece.substr(equals + 1))});
    }
    if (amp == npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string query_parameter(std::string_view url_text, std::string_view name) {
  auto url = parse(url_text);
  if (!url || !url->query) return {};
  std::string value;
  for (FormPair& pair : parse_form(*url->query)) {
    if (pair.name == name) value = std::move(pair.value);
  }
  return value;
}

}  // namespace brevlon::url
