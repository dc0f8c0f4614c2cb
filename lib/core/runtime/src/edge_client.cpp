#include "core/runtime/edge_client.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "core/json/edge_json.h"
#include "platform/json_writer.h"
#include "platform/url_encoding.h"
#include "platform/utf8.h"

namespace brevlon::edge {

namespace {

std::vector<http::QueryParameter> query_parameters(const RequestParameters& parameters) {
  std::vector<http::QueryParameter> query{{"token", parameters.token}, {"body", request_body(parameters)}};
  if (parameters.branch_name) query.push_back({"branch", *parameters.branch_name});
  return query;
}

Result<http::Response> send(const RequestParameters& parameters, std::string_view path, const http::Limits& limits,
                            const std::stop_token& cancel) {
  std::string url = parameters.edge_base_url;
  url += path;
  return http::get(url, query_parameters(parameters), limits, cancel);
}

// ---------------------------------------------------------------------------
// Text decoding of replies

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

// The value of the first "charset" parameter of a content type, unquoted.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  constexpr auto npos = std::string_view::npos;
  const std::size_t semicolon = content_type.find(';');
  if (semicolon == npos) return std::nullopt;
  std::string_view rest = content_type.substr(semicolon + 1);
  // Consumes the rest of the current parameter, up to and with its ";".
  auto skip_to_next = [&rest] {
    const std::size_t next = rest.find(';');
    rest.remove_prefix(next == npos ? rest.size() : next + 1);
  };
  while (!rest.empty()) {
    while (!rest.empty() && is_ascii_whitespace(rest.front())) rest.remove_prefix(1);
    const std::size_t name_end = rest.find_first_of(";=");
    if (name_end == npos) break;
    const std::string name = lower_ascii(rest.substr(0, name_end));
    const bool has_value = rest[name_end] == '=';
    rest.remove_prefix(name_end + 1);
    if (!has_value) continue;
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      rest.remove_prefix(std::min(rest.size(), i + 1));
    } else {
      value = std::string(trim(rest.substr(0, rest.find(';'))));
    }
    skip_to_next();
    if (name == "charset" && !value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<Encoding> encoding_for_label(std::string_view label) {
  static constexpr std::array<std::pair<std::string_view, Encoding>, 32> labels{{
      {"unicode-1-1-utf-8", Encoding::Utf8},
      {"unicode11utf8", Encoding::Utf8},
      {"unicode20utf8", Encoding::Utf8},
      {"utf-8", Encoding::Utf8},
      {"utf8", Encoding::Utf8},
      {"x-unicode20utf8", Encoding::Utf8},
      {"unicodefffe", Encoding::Utf16Be},
      {"utf-16be", Encoding::Utf16Be},
      {"csunicode", Encoding::Utf16Le},
      {"iso-10646-ucs-2", Encoding::Utf16Le},
      {"ucs-2", Encoding::Utf16Le},
      {"unicode", Encoding::Utf16Le},
      {"unicodefeff", Encoding::Utf16Le},
      {"utf-16", Encoding::Utf16Le},
      {"utf-16le", Encoding::Utf16Le},
      {"ansi_x3.4-1968", Encoding::Windows1252},
      {"ascii", Encoding::Windows1252},
      {"cp1252", Encoding::Windows1252},
      {"cp819", Encoding::Windows1252},
      {"csisolatin1", Encoding::Windows1252},
      {"ibm819", Encoding::Windows1252},
      {"iso-8859-1", Encoding::Windows1252},
      {"iso-ir-100", Encoding::Windows1252},
      {"iso8859-1", Encoding::Windows1252},
      {"iso88591", Encoding::Windows1252},
      {"iso_8859-1", Encoding::Windows1252},
      {"iso_8859-1:1987", Encoding::Windows1252},
      {"l1", Encoding::Windows1252},
      {"latin1", Encoding::Windows1252},
      {"us-ascii", Encoding::Windows1252},
      {"windows-1252", Encoding::Windows1252},
      {"x-cp1252", Encoding::Windows1252},
  }};
  const std::string key = lower_ascii(trim(label));
  for (const auto& [name, encoding] : labels) {
    if (name == key) return encoding;
  }
  return std::nullopt;
}


constexpr char32_t replacement_character = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  std::optional<char16_t> lead;  // a high surrogate waiting for its low half
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    const auto unit = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      utf8::append(out, replacement_character);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      utf8::append(out, replacement_character);
    } else {
      utf8::append(out, unit);
    }
  }
  if (lead || i < bytes.size()) utf8::append(out, replacement_character);
  return out;
}

std::string decode_windows1252(std::string_view bytes) {
  // Code points of the bytes 0x80 to 0x9F; every other byte is its own.
  static constexpr std::array<char16_t, 32> high{
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    utf8::append(out, byte >= 0x80 && byte <= 0x9F ? high[byte - 0x80] : byte);
  }
  return out;
}

}  // namespace

std::string request_body(const RequestParameters& parameters) {
  json::Object body;
  body.emplace("query", types::serialize(parameters.query));
  body.emplace("sdkType", serialize(parameters.language));
  body.emplace("sdkVersion", sdk_version);
  body.emplace("variables", parameters.variables);
  return json::write(json::Value(std::move(body)));
}

Result<InitializationData> init_request(const RequestParameters& parameters, const http::Limits& limits,
                                        const std::stop_token& cancel) {
  BREVLON_TRY(response, send(parameters, "/init", limits, cancel));
  return read_initialization_data(response.body);
}

Result<CommitHash> hash_request(const RequestParameters& parameters, const http::Limits& limits,
                                const std::stop_token& cancel) {
  BREVLON_TRY(response, send(parameters, "/hash", limits, cancel));
  return parse_hash_reply(decode_reply_text(response.body, response.content_type));
}

std::string decode_reply_text(std::string_view body, std::string_view content_type) {
  std::optional<Encoding> encoding;
  if (body.starts_with("\xEF\xBB\xBF")) {
    encoding = Encoding::Utf8;
    body.remove_prefix(3);
  } else if (body.starts_with("\xFE\xFF")) {
    encoding = Encoding::Utf16Be;
    body.remove_prefix(2);
  } else if (body.starts_with("\xFF\xFE")) {
    encoding = Encoding::Utf16Le;
    body.remove_prefix(2);
  } else if (auto charset = charset_parameter(content_type)) {
    encoding = encoding_for_label(*charset);
  }
  switch (encoding.value_or(Encoding::Utf8)) {
    case Encoding::Utf8: return url::repair_utf8(body);
    case Encoding::Utf16Le: return decode_utf16(body, false);
    case Encoding::Utf16Be: return decode_utf16(body, true);
    case Encoding::Windows1252: return decode_windows1252(body);
  }
  return url::repair_utf8(body);
}

Result<CommitHash> parse_hash_reply(std::string_view text) {
  const std::size_t underscore = text.find('_');
  if (underscore == std::string_view::npos) return Error{"Invalid hash response: " + std::string(text)};
  std::string_view digits = text.substr(0, underscore);
  if (digits.empty()) return Error{"cannot parse integer from empty string"};
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Error{"invalid digit found in string"};
  }
  std::uint64_t commit_id = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (commit_id > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return Error{"number too large to fit in target type"};
    }
    commit_id = commit_id * 10 + digit;
  }
  return CommitHash{std::string(text.substr(underscore + 1)), commit_id};
}

}  // namespace brevlon::edge
