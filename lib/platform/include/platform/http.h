// HTTP requests: one blocking GET or POST per call, each as if with a client
// of its own (a connection and a host name lookup of its own, kept for no
// other call); and POSTs sent in the background, which the whole process
// drives side by side on a bounded set of connections. On Linux one thread
// of the process drives both kinds, so that the process holds one set of
// what that costs in descriptors and TLS set-up (the trusted certificates
// are loaded once, not per request).
//
// Every request follows redirects (at most 10), speaks only http and https,
// never follows a redirect from https to http, always checks TLS
// certificates against the system's store, and uses the system's proxy: on
// Linux the one named by the standard environment variables (http_proxy,
// https_proxy, no_proxy, ...), on Windows the system's proxy settings.
// Nothing is printed. Error texts never contain the request URL or its query,
// which carries the client token. A request goes to the URL parser's
// serialisation of the URL it is given (url.h), which is how the transport
// reads it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/once.h"
#include "platform/result.h"

namespace brevlon::http {

// Bounds that keep a dead, stalled or trickling server from holding a
// request forever.
struct Limits {
  // Time to set the connection up: TCP, the proxy's tunnel, the TLS handshake.
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer that moves fewer than low_speed_bytes per second on average
  // over a whole low_speed_window is abandoned, whether the server is silent
  // before its reply or in the middle of it. On Windows, whose HTTP client
  // has no average-speed limit, a request is abandoned when a whole window
  // passes without data (while sending, waiting for the reply or reading it).
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_window{30};
  // The whole request, redirects included, from the call until the reply's
  // last byte: a server that trickles just fast enough to pass the
  // low-speed limit still cannot hold a request longer than this.
  std::chrono::milliseconds request_timeout{60'000};
  // A reply body longer than this (announced or as it arrives) is abandoned
  // as soon as that is known, with "error sending request: reply larger
  // than N bytes": an endless or huge reply never fills the memory.
  std::uint64_t max_reply_bytes = 256ull << 20;
};

// The longest request URL, query included: libcurl takes no longer text. A
// longer one (a huge token, say) fails with "error sending request: request
// URL too long", on every platform.
inline constexpr std::size_t max_url_length = 8'000'000;

// The error of get and post_json. `status` is the reply's status when the
// server answered with 400 to 599 (the text then reads "HTTP status 404
// (client error)"); it is none for every other failure. A redirect that is
// not followed reads "error following redirect: ..."; every other failure
// (the transport's, and what sends requests: a thread that cannot start,
// memory running out) reads "error sending request: " and its detail, on
// every platform. Passed on as a plain Error it keeps only the text.
struct RequestError : Error {
  std::optional<long> status;
  bool operator==(const RequestError&) const = default;
};

// Sets up, once per process, what every request shares (libcurl's global
// state on Linux; WinHTTP needs nothing). Call it on the host's thread
// before any thread of the library can send: set up on a background thread,
// it could race with the process's exit and crash it. It is never torn down,
// since such threads may still send while the process exits. A request sent
// before it was called sets it up on the sending thread.
void initialize();

// The errors of a request that ended early: "error sending request:
// operation timed out" at its timeout, "error sending request: cancelled"
// on cancellation.
RequestError timed_out();
RequestError cancelled();

struct QueryParameter {
  std::string name;
  std::string value;
};

// The final reply after redirects; its status is never from 400 to 599.
struct Response {
  long status = 0;
  std::string content_type;  // the Content-Type header, empty when there is none
  std::string body;
};

// The parameters in application/x-www-form-urlencoded form, in the given
// order: "a=1&b=x+y%26z".
std::string form_urlencode(const std::vector<QueryParameter>& parameters);

// Whether a request to `from` may follow a redirect to `to` (absolute URLs):
// both http or https, and never from https down to http.
bool redirect_allowed(std::string_view from, std::string_view to);

// GET `url` with `query` appended as its query (after "&" when the URL
// already has one; a fragment is dropped). Transport failures and statuses
// 400 to 599 are errors. Once `cancel` is cancelled the request is abandoned
// at once, with "error sending request: cancelled"; post_json alike.
Result<Response, RequestError> get(std::string_view url, const std::vector<QueryParameter>& query,
                                   const Limits& limits = {}, const std::stop_token& cancel = {});

// How much of the final reply a POST reads.
enum class Read : std::uint8_t {
  // Status, content type and body: the reply is the answer.
  Whole,
  // An upload's reading: the request is done at a status from 200 to 299,
  // once the server has taken the upload, and nothing after the status is
  // read (the Response's content type and body are empty), so that a body
  // cut short, slow or endless neither fails the request nor holds it. The
  // connection is then closed rather than kept. Any other status is read as
  // Whole reads it: redirects are followed, and statuses from 400 to 599 are
  // errors. On Linux the transfer ends at the status line; WinHTTP hands
  // over the status only with the reply's whole header block, so on Windows
  // a 2xx whose headers are cut short or stall fails as any transfer does.
  Status,
};

// POST `json` to `url` with "Content-Type: application/json" and without
// "Expect: 100-continue". A 301, 302 or 303 reply turns the request into a
// GET without body, as browsers do; 307 and 308 resend the body. Transport
// failures and statuses 400 to 599 are errors. `read` says how much of the
// final reply is read.
Result<Response, RequestError> post_json(std::string_view url, std::string_view json, const Limits& limits = {},
                                         const std::stop_token& cancel = {}, Read read = Read::Whole);

// How many requests sent in the background may be under way at once: one
// connection each (on Windows, whose HTTP client blocks, a thread of a pool
// each too, besides the exchange's own two threads, `transport::send`). The
// others wait for their turn, in the order sent.
#ifdef _WIN32
inline constexpr std::size_t max_background_requests = 16;
#else
inline constexpr std::size_t max_background_requests = 64;
#endif

// Starts what sends requests in the background unless it runs: on Linux one
// thread of the process, which drives them all; on Windows, whose HTTP
// client blocks, the pool of up to 16 threads that sends them one each. It
// then stays for the life of the process (a forked child starts its own).
// Fails with "error sending request: " and the system's text when no
// thread can be started, and with out_of_memory()'s text when there was no
// memory to start one.
Result<void> start_background_sender();

// The error of a request that could not go on for lack of memory: "error
// sending request: out of memory", of the out-of-memory kind, on every
// platform and at every step.
RequestError out_of_memory();

// What a request sent in the background ends with: called exactly once, on
// the sender's thread (where it must not block; it may send another
// request), or on the calling thread when the request cannot be sent at all.
// Should the request be lost on the way (memory ran out), it gets the
// out_of_memory() error made with it.
using Completion = Once<Result<Response, RequestError>>;

// Makes the completion of a request sent in the background; may throw
// std::bad_alloc.
template <class Function>
Completion completion(Function function) {
  return Completion(std::move(function), out_of_memory());
}

// post_json without waiting: the request goes at once when fewer than
// max_background_requests are under way, else when its turn comes, and
// `done` gets its outcome. Its request timeout counts from this call, so
// one that waits too long for its turn fails with "error sending request:
// operation timed out" without being sent (on Windows, whose requests under
// way each hold a thread, once one of them has ended). Once `cancel` is
// cancelled, it fails with "error sending request: cancelled": unsent when
// it waits for its turn, and stopped first when it is under way (the
// connection is closed then, so nothing more of it is sent; a request sent
// whole may still have reached the server). Without a sender and none to be
// started, or without memory, `done` gets the error on the calling thread.
// `read` says how much of the final reply is read, as for post_json.
void post_json_in_background(std::string_view url, std::string json, const Limits& limits,
                             const std::stop_token& cancel, Completion done, Read read = Read::Whole);

}  // namespace brevlon::http
