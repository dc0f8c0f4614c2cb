// The platform-independent part of HTTP: form encoding, the query of a GET,
// the redirect loop with its rules, and the status errors. Each hop goes
// through the platform's transport (http_transport.h).
#include "platform/http.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/http_transport.h"
#include "platform/url.h"

namespace brevlon::http {

namespace {

constexpr int kMaxRedirects = 10;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_unreserved(unsigned char c) {
  return is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' ||
         c == '_';
}

// The length of the RFC 3986 scheme that starts `text` (ALPHA *( ALPHA /
// DIGIT / "+" / "-" / "." ) followed by ":"), or 0 when there is none.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// The scheme of an absolute URL in lower case, or nothing.
std::optional<std::string> scheme_of(std::string_view url) {
  const std::size_t length = scheme_length(url);
  if (length == 0) return std::nullopt;
  std::string scheme(url.substr(0, length));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme;
}

RequestError status_error(long status) {
  return RequestError{{"HTTP status " + std::to_string(status) + (status < 500 ? " (client error)" : " (server error)")},
                      status};
}

// A failure without a reply status.
RequestError request_failure(Error error) { return RequestError{std::move(error), std::nullopt}; }

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL a request goes to: the URL parser's serialisation of `url`, so
// that the transport reads it as the parser does ("http:host:1/a" is
// "http://host:1/a"); `url` itself when it does not parse.
std::string request_url(std::string_view url) {
  const auto parsed = url::parse(url);
  return parsed ? url::serialize(*parsed) : std::string(url);
}

// A request that follows redirects one hop at a time, so that every hop's
// scheme is checked before anything is sent to it. `query` is the query
// text inside the URL, kept out of error texts. The request timeout covers
// every hop together. Whoever sends the hops (at once, or in the
// background) asks it what to send next and hands it each hop's outcome.
class Hops {
 public:
  Hops(std::string url, std::string query, std::optional<std::string_view> json_body, Read read,
       const Limits& limits)
      : url_(std::move(url)),
        query_(std::move(query)),
        json_body_(std::move(json_body)),
        read_(read),
        limits_(limits),
        deadline_(std::chrono::steady_clock::now() + limits.request_timeout) {}

  const std::string& url() const { return url_; }
  const std::string& query() const { return query_; }
  // The body to POST; none for a GET. The caller keeps the text alive.
  const std::optional<std::string_view>& json_body() const { return json_body_; }
  Read read() const { return read_; }
  const Limits& limits() const { return limits_; }
  transport::Deadline deadline() const { return deadline_; }

  // Takes a hop's outcome: the request's when it is over, nothing when the
  // next hop is to be sent.
  std::optional<Result<Response, RequestError>> after_hop(Result<transport::Reply> sent) {
    if (!sent) return request_failure(std::move(sent).error());
    transport::Reply& reply = *sent;
    if (is_followed_redirect(reply.status) && !reply.location.empty()) {
      if (redirects_ == kMaxRedirects) return request_failure(Error{"error following redirect: too many redirects"});
      if (!redirect_allowed(url_, reply.location)) {
        return request_failure(
            Error{"error following redirect: only http and https are followed, never from https to http"});
      }
      if (json_body_ && (reply.status == 301 || reply.status == 302 || reply.status == 303)) json_body_.reset();
      url_ = std::move(reply.location);
      ++redirects_;
      return std::nullopt;
    }
    if (reply.status >= 400 && reply.status <= 599) return status_error(reply.status);
    return Response{reply.status, std::move(reply.content_type), std::move(reply.body)};
  }

 private:
  std::string url_;
  std::string query_;
  std::optional<std::string_view> json_body_;
  Read read_;
  Limits limits_;
  transport::Deadline deadline_;
  int redirects_ = 0;
};

// Sends every hop of the request on the calling thread.
Result<Response, RequestError> perform(Hops hops, const std::stop_token& cancel) {
  for (;;) {
    const auto& body = hops.json_body();
    auto sent = transport::send(hops.url(), hops.query(), body ? &*body : nullptr, hops.read(), hops.limits(),
                                hops.deadline(), cancel);
    if (auto outcome = hops.after_hop(std::move(sent))) return std::move(*outcome);
  }
}

// A request sent in the background, with the body its hops send.
struct BackgroundRequest {
  std::string json_body;
  Hops hops;
  std::stop_token cancel;
  Completion done;

  BackgroundRequest(std::string url, std::string json, Read read, const Limits& limits,
                    const std::stop_token& cancellation, Completion completion)
      : json_body(std::move(json)),
        hops(std::move(url), {}, json_body, read, limits),
        cancel(cancellation),
        done(std::move(completion)) {}
  BackgroundRequest(const BackgroundRequest&) = delete;
  BackgroundRequest& operator=(const BackgroundRequest&) = delete;
};

// Sends the request's next hop in the background, and from there the hops
// after it, until `done` gets the outcome. The hop's completion owns the
// request meanwhile. Should anything on the way throw, the request goes,
// and its completion delivers its out-of-memory error.
void perform_in_background(std::unique_ptr<BackgroundRequest> request) {
  const BackgroundRequest& owned = *request;
  const Hops& hops = owned.hops;
  transport::HopDone hop_done(
      [request = std::move(request)](Result<transport::Reply> sent) mutable {
        if (auto outcome = request->hops.after_hop(std::move(sent))) return request->done(std::move(*outcome));
        perform_in_background(std::move(request));
      },
      Result<transport::Reply>(out_of_memory()));
  transport::send_in_background(transport::BackgroundHop{hops.url(), hops.query(), hops.json_body(), hops.read(),
                                                         hops.limits(), hops.deadline(), owned.cancel,
                                                         std::move(hop_done)});
}

// ---- RFC 3986 reference resolution -----------------------------------------

struct UriParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// Splits a URI reference into its five parts (RFC 3986 appendix B, with the
// scheme held to its grammar so that "a:b" in a relative path is a path).
UriParts split(std::string_view text) {
  UriParts parts;
  if (const std::size_t length = scheme_length(text); length != 0) {
    parts.scheme = text.substr(0, length);
    text.remove_prefix(length + 1);
  }
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    const std::size_t slash = text.find('/', 2);
    parts.authority = text.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
  }
  parts.path = text;
  return parts;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const std::size_t slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const std::size_t end = input.find('/', input.front() == '/' ? 1 : 0);
      output += input.substr(0, end);
      input.remove_prefix(end == std::string_view::npos ? input.size() : end);
    }
  }
  return output;
}

}  // namespace

namespace transport {

std::optional<Error> refusal(const std::string& url, Deadline deadline, const std::stop_token& cancel) {
  if (cancel.stop_requested()) return cancelled();
  if (std::chrono::steady_clock::now() >= deadline) return timed_out();
  if (url.size() > max_url_length) return Error{"error sending request: request URL too long"};
  return std::nullopt;
}

Error sender_failure(const Error& failure) {
  if (failure.out_of_memory()) return out_of_memory();
  return Error{"error sending request: " + failure.message};
}

std::string resolve_reference(std::string_view base_text, std::string_view reference) {
  const UriParts base = split(base_text);
  const UriParts relative = split(reference);
  UriParts target;
  std::string path;  // the storage of target.path
  if (relative.scheme) {
    target = relative;
    path = remove_dot_segments(relative.path);
  } else {
    if (relative.authority) {
      target.authority = relative.authority;
      path = remove_dot_segments(relative.path);
      target.query = relative.query;
    } else {
      if (relative.path.empty()) {
        path = base.path;
        target.query = relative.query ? relative.query : base.query;
      } else {
        if (relative.path.front() == '/') {
          path = remove_dot_segments(relative.path);
        } else {
          std::string merged;
          if (base.authority && base.path.empty()) {
            merged = "/";
          } else if (const std::size_t slash = base.path.rfind('/'); slash != std::string_view::npos) {
            merged = base.path.substr(0, slash + 1);
          }
          merged += relative.path;
          path = remove_dot_segments(merged);
        }
        target.query = relative.query;
      }
      target.authority = base.authority;
    }
    target.scheme = base.scheme;
  }
  target.fragment = relative.fragment;

  // RFC 3986 section 5.3.
  std::string result;
  if (target.scheme) {
    result += *target.scheme;
    result += ':';
  }
  if (target.authority) {
    result += "//";
    result += *target.authority;
  }
  result += path;
  if (target.query) {
    result += '?';
    result += *target.query;
  }
  if (target.fragment) {
    result += '#';
    result += *target.fragment;
  }
  return result;
}

}  // namespace transport

void initialize() { transport::initialize(); }

RequestError timed_out() { return request_failure(Error{"error sending request: operation timed out"}); }
RequestError cancelled() { return request_failure(Error{"error sending request: cancelled"}); }

std::string form_urlencode(const std::vector<QueryParameter>& parameters) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  auto encode = [&](std::string_view part) {
    for (unsigned char c : part) {
      if (is_unreserved(c)) {
        text += static_cast<char>(c);
      } else if (c == ' ') {
        text += '+';
      } else {
        text += '%';
        text += hex[c >> 4];
        text += hex[c & 0xF];
      }
    }
  };
  for (const auto& parameter : parameters) {
    if (!text.empty()) text += '&';
    encode(parameter.name);
    text += '=';
    encode(parameter.value);
  }
  return text;
}

bool redirect_allowed(std::string_view from, std::string_view to) {
  const auto from_scheme = scheme_of(from);
  const auto to_scheme = scheme_of(to);
  if (from_scheme != "http" && from_scheme != "https") return false;
  return to_scheme == "https" || (to_scheme == "http" && from_scheme == "http");
}

Result<Response, RequestError> get(std::string_view url, const std::vector<QueryParameter>& query,
                                   const Limits& limits, const std::stop_token& cancel) {
  std::string full = request_url(url);
  if (const std::size_t hash = full.find('#'); hash != std::string::npos) full.resize(hash);
  const std::string encoded = form_urlencode(query);
  if (!encoded.empty()) {
    const auto question = full.find('?');
    if (question == std::string::npos) {
      full += '?';
    } else if (question + 1 < full.size()) {
      full += '&';
    }
    full += encoded;
  }
  return perform(Hops(std::move(full), encoded, std::nullopt, Read::Whole, limits), cancel);
}

Result<Response, RequestError> post_json(std::string_view url, std::string_view json, const Limits& limits,
                                         const std::stop_token& cancel, Read read) {
  return perform(Hops(request_url(url), {}, json, read, limits), cancel);
}

Result<void> start_background_sender() { return transport::start_background_sender(); }

RequestError out_of_memory() {
  return request_failure(Error{"error sending request: " + std::string(out_of_memory_text), Error::Kind::OutOfMemory});
}

void post_json_in_background(std::string_view url, std::string json, const Limits& limits,
                             const std::stop_token& cancel, Completion done, Read read) {
  try {
    perform_in_background(
        std::make_unique<BackgroundRequest>(request_url(url), std::move(json), read, limits, cancel, std::move(done)));
  } catch (...) {
    // Out of memory: the request is gone, and its completion (or `done`,
    // when it was not made) has delivered its out-of-memory error here.
  }
}

}  // namespace brevlon::http
