/*
 * Talks to the edge service over HTTP GET. Every request carries the token, a JSON body and, when
 * set, the branch as query parameters, on a URL made from the base URL and a path. init_request
 * hands the raw reply body to read_initialization_data, while hash_request first decodes the body
 * to text and then parses it. Decoding picks the encoding from a byte order mark, else from the
 * content type's charset parameter, else UTF-8.
 */
#include "core/runtime/edge_client.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/json/edge_json.h"
#include "platform/json_writer.h"
#include "platform/text_encoding.h"

namespace brevlon::edge {

namespace {

// The token comes first and the body second; the branch parameter is added only when a branch name
// is set.
std::vector<http::QueryParameter> query_parameters(const RequestParameters& parameters) {
  std::vector<http::QueryParameter> query{{"token", parameters.token}, {"body", request_body(parameters)}};
  if (parameters.branch_name) query.push_back({"branch", *parameters.branch_name});
  return query;
}

Result<http::Response, http::RequestError> send(const RequestParameters& parameters, std::string_view path,
                                                const http::Limits& limits, const std::stop_token& cancel) {
  // The path is appended as is, with no separator added, so "/init" follows the base URL directly.
  std::string url = parameters.edge_base_url;
  url += path;
  return http::get(url, query_parameters(parameters), limits, cancel);
}

// ---------------------------------------------------------------------------
// Text decoding of replies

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
  // Parameter names are compared lowercased, so "Charset" matches too. A charset with an empty
  // value is passed over and the search goes on. For text/plain; charset="utf-8" the result is
  // utf-8.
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
    // A trailing token with neither ";" nor "=" ends the search.
    if (name_end == npos) break;
    const std::string name = lower_ascii(rest.substr(0, name_end));
    const bool has_value = rest[name_end] == '=';
    rest.remove_prefix(name_end + 1);
    // A parameter without "=" has already been consumed up to its ";" and is skipped.
    if (!has_value) continue;
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash takes the next byte literally; an unterminated quote runs to the end of the
        // text.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      // Drops the value and its closing quote, or everything when the quote was never closed;
      // skip_to_next then discards any text after the quote up to the next ";".
      rest.remove_prefix(std::min(rest.size(), i + 1));
    } else {
      value = std::string(trim(rest.substr(0, rest.find(';'))));
    }
    skip_to_next();
    if (name == "charset" && !value.empty()) return value;
  }
  return std::nullopt;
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
  const text_encoding::Encoding* encoding = nullptr;
  // A byte order mark wins over the content type and is stripped before decoding.
  if (body.starts_with("\xEF\xBB\xBF")) {
    encoding = text_encoding::for_label("utf-8");
    body.remove_prefix(3);
  } else if (body.starts_with("\xFE\xFF")) {
    encoding = text_encoding::for_label("utf-16be");
    body.remove_prefix(2);
  } else if (body.starts_with("\xFF\xFE")) {
    encoding = text_encoding::for_label("utf-16le");
    body.remove_prefix(2);
  } else if (auto charset = charset_parameter(content_type)) {
    encoding = text_encoding::for_label(*charset);
  }
  // Also reached when for_label gives no encoding for the charset label.
  if (encoding == nullptr) encoding = text_encoding::for_label("utf-8");
  return text_encoding::decode(*encoding, body);
}

Result<CommitHash> parse_hash_reply(std::string_view text) {
  // The reply is the decimal commit id, an underscore and the hash: "42_abc" gives id 42 and hash
  // "abc". Only the first underscore splits, so the hash may hold more of them.
  const std::size_t underscore = text.find('_');
  if (underscore == std::string_view::npos) return Error{"Invalid hash response: " + std::string(text)};
  std::string_view digits = text.substr(0, underscore);
  if (digits.empty()) return Error{"cannot parse integer from empty string"};
  // One leading "+" is accepted; "+_abc" then fails as having no digits.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Error{"invalid digit found in string"};
  }
  std::uint64_t commit_id = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Fails before commit_id * 10 + digit would pass the largest uint64_t.
    if (commit_id > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return Error{"number too large to fit in target type"};
    }
    commit_id = commit_id * 10 + digit;
  }
  return CommitHash{std::string(text.substr(underscore + 1)), commit_id};
}

}  // namespace brevlon::edge
