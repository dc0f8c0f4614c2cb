// One HTTP exchange without redirects: the piece of http.h that each
// platform provides (libcurl on Linux, WinHTTP on Windows). http.cpp builds
// everything else on it: queries, redirects and their rules, status errors.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/result.h"

namespace brevlon::http::transport {

using Deadline = std::chrono::steady_clock::time_point;

struct Reply {
  long status = 0;
  // The Location header resolved to an absolute URL; empty when there is none.
  std::string location;
  std::string content_type;  // empty when there is none
  std::string body;          // in full
};

// Sets up what every exchange shares, once per process (http::initialize).
void initialize();

// Sends one request to the absolute http or https URL `url`: a GET when
// `json_body` is null, else a POST of *json_body with "Content-Type:
// application/json" and without "Expect: 100-continue". Redirects are
// returned, not followed; any status is a reply. Failures read
// "error sending request: <detail>", where the detail never contains `url`
// or `query` (the query text inside `url`). The exchange is abandoned at
// `deadline` ("error sending request: operation timed out") and within about
// a second of `cancel` being cancelled ("error sending request: cancelled").
Result<Reply> send(const std::string& url, std::string_view query, const std::string_view* json_body,
                   const Limits& limits, Deadline deadline, const std::stop_token& cancel);

// Starts what send_in_background sends on, unless it runs (http.h's
// start_background_sender).
Result<void> start_background_sender();

// What a hop sent in the background ends with: called exactly once
// (once.h), on the sender's thread, or on the calling thread when the hop
// cannot be sent at all.
using HopDone = Once<Result<Reply>>;

// A hop to send in the background.
struct BackgroundHop {
  std::string url;
  std::string query;  // the query text inside `url`, kept out of error texts
  std::optional<std::string_view> json_body;  // a POST's body, which `done` keeps alive
  Limits limits;
  Deadline deadline;
  std::stop_token cancel;
  HopDone done;
};

// Sends as `send` does, without waiting: at once when fewer than
// max_background_requests are under way, else when its turn comes; one
// whose turn has not come by its deadline fails unsent with "error sending
// request: operation timed out" (on Windows once a request under way has
// ended and so frees a thread to see it). Once it is cancelled it fails
// with "error sending request: cancelled", unsent, or stopped first when
// under way. `done` gets the outcome.
void send_in_background(BackgroundHop hop);

// The error of a reply body longer than limits.max_reply_bytes.
inline Error reply_too_large(const Limits& limits) {
  return Error{"error sending request: reply larger than " + std::to_string(limits.max_reply_bytes) + " bytes"};
}

// Whether a transport's error detail gives away the request URL or its query.
inline bool reveals_request(std::string_view detail, std::string_view url, std::string_view query) {
  return detail.find(url) != std::string_view::npos ||
         (!query.empty() && detail.find(query) != std::string_view::npos);
}

// `reference` (a Location header) resolved against the absolute URL `base`
// by RFC 3986 section 5.2, for transports whose system API leaves this to
// the caller. Dot segments are removed and the fragment is kept.
std::string resolve_reference(std::string_view base, std::string_view reference);

}  // namespace brevlon::http::transport
