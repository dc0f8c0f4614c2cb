// One HTTP exchange without redirects: the piece of http.h that each
// platform provides (libcurl on Linux, WinHTTP on Windows). http.cpp builds
// everything else on it: queries, redirects and their rules, status errors.
#pragma once

#include <chrono>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/result.h"

namespace brevlon::http::transport {

using Deadline = std::chrono::steady_clock::time_point;

// A reply; read as Read::Status, a 2xx reply is its status alone.
struct Reply {
  long status = 0;
  // The Location header resolved to an absolute URL; empty when there is none.
  std::string location;
  std::string content_type;  // empty when there is none
  std::string body;          // in full
};

// Whether a reply read as `read` ends at its status (Read::Status).
inline bool done_at_status(Read read, long status) { return read == Read::Status && status >= 200 && status <= 299; }

// Fills in a reply's header texts with `copy`. A reply read whole is the
// server's answer even when no memory is left for its header texts: they
// are left empty then, so that an upload the server has taken is never
// reported lost. Only a redirect needs them (its location, to go on):
// std::bad_alloc then goes on to the caller. Each transport fills every
// reply in through here, sent at once or in the background.
template <class Copy>
void copy_header_texts(Reply& reply, Copy copy) {
  try {
    copy();
  } catch (const std::bad_alloc&) {
    if (reply.status >= 300 && reply.status <= 399) throw;
    reply.location.clear();
    reply.content_type.clear();
  }
}

// Why a hop must not be sent now: cancelled ("error sending request:
// cancelled"), its deadline passed ("... operation timed out"), or its URL
// longer than max_url_length; none when it may go. Every transport asks
// just before a hop goes (`send` at its start, which a hop sent in the
// background goes through once its turn has come) and, on Linux, about the
// hops that wait for their turn.
std::optional<Error> refusal(const std::string& url, Deadline deadline, const std::stop_token& cancel);

// libcurl and WinHTTP count the timeouts cut to a deadline on clocks of their
// own, in whole milliseconds (WinHTTP's timers tick at the system's timer
// resolution, 15.6 ms by default, and later under load), so they may end a
// little before the deadline on ours. A transport timeout ending within
// this of the deadline is the deadline's ("operation timed out"); the same
// bound on both platforms, wide enough for the coarser clock, so that one
// case gives one text everywhere.
inline constexpr std::chrono::milliseconds deadline_clock_slack{100};

// Whether a timeout the transport reports is the deadline's (see
// deadline_clock_slack).
inline bool at_deadline(Deadline deadline) {
  return std::chrono::steady_clock::now() + deadline_clock_slack >= deadline;
}

// Sets up what every exchange shares, once per process (http::initialize).
void initialize();

// Sends one request to the absolute http or https URL `url`: a GET when
// `json_body` is null, else a POST of *json_body with "Content-Type:
// application/json" and without "Expect: 100-continue". Redirects are
// returned, not followed; any status is a reply, read as `read` says. It
// is not sent when refusal() gives a reason. Failures read
// "error sending request: <detail>", where the detail never contains `url`
// or `query` (the query text inside `url`). The exchange is abandoned at
// `deadline` ("error sending request: operation timed out") and within about
// a second of `cancel` being cancelled ("error sending request: cancelled").
Result<Reply> send(const std::string& url, std::string_view query, const std::string_view* json_body, Read read,
                   const Limits& limits, Deadline deadline, const std::stop_token& cancel);

// Starts what send_in_background sends on, unless it runs (http.h's
// start_background_sender).
Result<void> start_background_sender();

// A failure of what sends requests (a task:: function: a thread that cannot
// start, no memory to queue) as a request's error: out_of_memory()'s text
// for lack of memory, else "error sending request: " and the system's text.
Error sender_failure(const Error& failure);

// What a hop sent in the background ends with: called exactly once
// (once.h), on the sender's thread, or on the calling thread when the hop
// cannot be sent at all.
using HopDone = Once<Result<Reply>>;

// A hop to send in the background.
struct BackgroundHop {
  std::string url;
  std::string query;  // the query text inside `url`, kept out of error texts
  std::optional<std::string_view> json_body;  // a POST's body, which `done` keeps alive
  Read read = Read::Whole;
  Limits limits;
  Deadline deadline;
  std::stop_token cancel;
  HopDone done;
};

// Sends as `send` does, without waiting: at once when fewer than
// max_background_requests are under way, else when its turn comes; one
// that refusal() refuses while it waits fails unsent: its deadline passed
// with "error sending request: operation timed out" (on Windows once a
// request under way has ended and so frees a thread to see it). Once it is
// cancelled it fails with "error sending request: cancelled", unsent, or
// stopped first when under way. `done` gets the outcome.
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
