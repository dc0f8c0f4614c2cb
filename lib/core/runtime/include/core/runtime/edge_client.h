// The client's two requests to the edge server: GET "/init" for a commit's
// initialization data and GET "/hash" for the current commit id and hash.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/model/edge.h"
#include "core/model/types.h"
#include "platform/http.h"
#include "platform/json_value.h"
#include "platform/result.h"
#include "brevlon_version.h"

namespace brevlon::edge {

// The version every request names as "sdkVersion": the library's own.
inline constexpr std::string_view sdk_version = BREVLON_VERSION_STRING;

// What both requests send.
struct RequestParameters {
  std::string token;
  types::InitQuery query;
  json::Value variables;
  Language language = Language::Rust;
  std::string edge_base_url;
  std::optional<std::string> branch_name;
};

// The reply to "/hash": the current commit of the edge server.
struct CommitHash {
  std::string hash;
  std::uint64_t commit_id = 0;
  bool operator==(const CommitHash&) const = default;
};

// The "body" parameter: compact JSON with sorted keys, {"query":...,
// "sdkType":...,"sdkVersion":"0.6.0","variables":...} (sdk_version).
std::string request_body(const RequestParameters& parameters);

// GETs edge_base_url + "/init" (the path appended as text) with the
// parameters "token", "body" and, when set, "branch", and reads the reply as
// initialization data. Transport failures, statuses 400 to 599 and replies
// that do not read are errors. Both requests are abandoned once `cancel` is
// cancelled.
Result<InitializationData> init_request(const RequestParameters& parameters, const http::Limits& limits = {},
                                        const std::stop_token& cancel = {});

// GETs edge_base_url + "/hash" with the same parameters and reads the reply
// with parse_hash_reply after decoding it with decode_reply_text.
Result<CommitHash> hash_request(const RequestParameters& parameters, const http::Limits& limits = {},
                                const std::stop_token& cancel = {});

// Decodes a reply body as text, as browsers do: a byte order mark picks the
// encoding (and is removed), else the "charset" parameter of the content
// type, else UTF-8. Every encoding of the WHATWG Encoding Standard is
// decoded, under any of its labels (text_encoding.h); a label it does not
// know reads as UTF-8. Malformed sequences become U+FFFD.
std::string decode_reply_text(std::string_view body, std::string_view content_type);

// Reads "<commit id>_<hash>": the commit id is an unsigned 64-bit decimal
// number with an optional leading "+", the hash everything after the first
// "_" (possibly empty, possibly with more "_"). Without "_" fails with
// "Invalid hash response: " and the text.
Result<CommitHash> parse_hash_reply(std::string_view text);

}  // namespace brevlon::edge
