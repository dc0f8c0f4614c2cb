// One HTTP exchange through WinHTTP, with the system's TLS and proxy settings.
#include "platform/http_transport.h"
#include "platform/windows/wide_text.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "platform/task.h"

namespace brevlon::http::transport {

namespace {

using wide_text::to_utf8;
using wide_text::to_wide;

struct HandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

// The system's text for a WinHTTP error code (WinHTTP's own codes live in
// winhttp.dll's message table, the general ones in the system's), trimmed.
std::string system_message(DWORD code) {
  HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (winhttp) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(flags, winhttp, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
  if (length == 0 || !buffer) return {};
  std::wstring_view text(buffer, length);
  const auto is_space = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return to_utf8(text);
}

// The common failures in words, for systems whose WinHTTP has no message
// table (the texts are those of Windows' own).
const char* known_message(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory";
    default: return nullptr;
  }
}

// The error for a failed WinHTTP call (code from GetLastError), whose text
// never holds the URL or its query.
Error failure(DWORD code, const std::string& url, std::string_view query) {
  // Some WinHTTPs (wine's) pass a socket's error on where Windows' reports
  // its own; the reader gets the same words either way.
  if (code == WSAETIMEDOUT) code = ERROR_WINHTTP_TIMEOUT;
  if (code == WSAECONNRESET || code == WSAECONNABORTED) code = ERROR_WINHTTP_CONNECTION_ERROR;
  std::string text = system_message(code);
  if (text.empty() || reveals_request(text, url, query)) {
    const char* known = known_message(code);
    text = known ? known : "WinHTTP error " + std::to_string(code);
  }
  return Error{"error sending request: " + text};
}

// A timeout in WinHTTP's unit (milliseconds, int), at least 1 ms, since
// 0 would mean none.
int timeout_ms(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, INT_MAX));
}

// Closes a request's handle at the deadline or once `cancel` is cancelled,
// which makes a WinHTTP call blocked on the handle fail at once; otherwise
// closes it when the exchange is over. It owns the handle once started.
class Watchdog {
 public:
  Watchdog(HINTERNET request, Deadline deadline, const std::stop_token& cancel)
      : request_(request), thread_([this, deadline, cancel] { watch(deadline, cancel); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    over_changed_.notify_all();
    thread_.join();
    if (!fired_) WinHttpCloseHandle(request_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  HINTERNET request() const { return request_; }
  // True once the handle was closed early; the calls on it fail from then on.
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void watch(Deadline deadline, std::stop_token cancel) {
    std::unique_lock lock(mutex_);
    if (over_changed_.wait_until(lock, cancel, deadline, [this] { return over_; })) return;
    fired_ = true;
    WinHttpCloseHandle(request_);
  }

  HINTERNET request_;
  std::mutex mutex_;
  std::condition_variable_any over_changed_;
  bool over_ = false;
  bool fired_ = false;
  std::thread thread_;  // last: it starts once everything above is set
};

// A session with the system's proxy settings: automatic (the configured
// proxy, PAC script or detection) where WinHTTP offers it (Windows 8.1 and
// later), else the default proxy configuration.
Handle open_session() {
  static constexpr const wchar_t* agent = L"brevlon";
  Handle session(
      WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session.reset(
        WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  return session;
}

// The host and port of a URL whose host is an IPv6 address in brackets,
// which some WinHttpCrackUrls (wine's) misread; false for other URLs.
bool read_bracketed_host(std::wstring_view url, std::wstring& host, INTERNET_PORT& port) {
  std::size_t start = url.find(L"://");
  if (start == std::wstring_view::npos) return false;
  start += 3;
  std::wstring_view authority = url.substr(start, url.find_first_of(L"/?#", start) - start);
  if (const std::size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) authority.remove_prefix(at + 1);
  const std::size_t close = authority.find(L']');
  if (authority.empty() || authority.front() != L'[' || close == std::wstring_view::npos) return false;
  const std::wstring_view rest = authority.substr(close + 1);
  if (!rest.empty()) {
    if (rest.front() != L':' || rest.size() > 6) return false;
    unsigned number = 0;
    for (wchar_t c : rest.substr(1)) {
      if (c < L'0' || c > L'9') return false;
      number = number * 10 + static_cast<unsigned>(c - L'0');
    }
    if (number > 65535) return false;
    if (rest.size() > 1) port = static_cast<INTERNET_PORT>(number);
  }
  host = authority.substr(0, close + 1);
  return true;
}

// A string header of the reply; nothing when it is absent.
std::optional<std::wstring> query_header(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// A Content-Length value; nothing when it is not a plain decimal number.
std::optional<std::uint64_t> parse_length(std::wstring_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

// The exchange itself, on the calling thread.
Result<Reply> exchange(const std::string& url, std::string_view query, const std::string_view* json_body, Read read,
                       const Limits& limits, Deadline deadline, const std::stop_token& cancel) {
  Watchdog* watching = nullptr;
  // A call that failed because the watchdog closed the handle (or that
  // reached the deadline on a timeout of its own) reports why.
  const auto fail = [&](DWORD code) -> Error {
    if (cancel.stop_requested()) return cancelled();
    // The timeouts are cut to the deadline, and their timers may end a
    // little before it.
    const bool timeout = code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
    const bool past_deadline = timeout ? at_deadline(deadline) : std::chrono::steady_clock::now() >= deadline;
    if ((watching && watching->fired()) || past_deadline) return timed_out();
    return failure(code, url, query);
  };

  auto wide_url = to_wide(url);
  if (!wide_url) return Error{"error sending request: the URL is not valid UTF-8"};
  if (wide_url->empty() || wide_url->size() > UINT32_MAX) return fail(ERROR_WINHTTP_INVALID_URL);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url->c_str(), static_cast<DWORD>(wide_url->size()), 0, &parts)) {
    return fail(GetLastError());
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  INTERNET_PORT port = parts.nPort;
  if (!host.empty() && host.front() == L'[') {
    port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (!read_bracketed_host(*wide_url, host, port)) return fail(ERROR_WINHTTP_INVALID_URL);
  }
  // Path and query; the fragment stays with the client.
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  object.erase(std::min(object.find(L'#'), object.size()));
  if (object.empty() || object.front() != L'/') object.insert(0, 1, L'/');

  Handle session = open_session();
  if (!session) return fail(GetLastError());
  // Name resolution and connecting each get the connect timeout (the TLS
  // handshake falls under the send and receive timeouts). WinHTTP has
  // no average-speed limit: a send or receive that sees no data for a whole
  // low-speed window fails instead, which stops a silent server but lets one
  // that trickles a byte now and then go on.
  // None of them outlasts the request's deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const int connect = timeout_ms(std::min(limits.connect_timeout, left));
  const int stalled = timeout_ms(std::min<std::chrono::milliseconds>(limits.low_speed_window, left));
  if (!WinHttpSetTimeouts(session.get(), connect, connect, stalled, stalled)) return fail(GetLastError());

  Handle connection(WinHttpConnect(session.get(), host.c_str(), port, 0));
  if (!connection) return fail(GetLastError());
  Handle opened(WinHttpOpenRequest(connection.get(), json_body ? L"POST" : L"GET", object.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   secure ? WINHTTP_FLAG_SECURE : 0));
  if (!opened) return fail(GetLastError());
  // Declared after the session and the connection, so that the request's
  // handle is closed first.
  // (Errors are built after the handlers, which so throw nothing.)
  std::optional<Watchdog> watchdog;
  bool no_memory = false;
  try {
    watchdog.emplace(opened.get(), deadline, cancel);
    (void)opened.release();
    watching = &*watchdog;
  } catch (const std::bad_alloc&) {
    no_memory = true;
  } catch (const std::exception&) {  // no thread
  }
  if (no_memory) return http::out_of_memory();
  if (!watching) return Error{"error sending request: cannot start the request's watchdog"};
  const HINTERNET request = watchdog->request();

  // Redirects come back to the caller, which checks each hop. Certificate
  // checks stay as the system has them (no security flags are set), and
  // decompression stays off, so the body arrives as sent.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy))) {
    return fail(GetLastError());
  }
  // Waiting for the reply's headers is also bounded by the low-speed window.
  DWORD response_timeout = static_cast<DWORD>(stalled);
  if (!WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                        sizeof(response_timeout))) {
    return fail(GetLastError());
  }

  BOOL sent;
  if (json_body) {
    if (json_body->size() > UINT32_MAX) return Error{"error sending request: the body is too large"};
    const auto size = static_cast<DWORD>(json_body->size());
    // WinHTTP only reads the body; its parameter is not const.
    sent = WinHttpSendRequest(request, L"Content-Type: application/json", static_cast<DWORD>(-1),
                              const_cast<char*>(json_body->data()), size, size, 0);
  } else {
    sent = WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
  }
  if (!sent || !WinHttpReceiveResponse(request, nullptr)) return fail(GetLastError());

  Reply reply;
  DWORD status = 0;
  DWORD status_size = sizeof(status);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(GetLastError());
  }
  reply.status = static_cast<long>(status);
  // Nothing more of the reply is read: closing the request's handle then
  // closes its connection.
  if (done_at_status(read, reply.status)) return reply;
  copy_header_texts(reply, [&] {
    if (status >= 300 && status <= 399) {
      if (auto location = query_header(request, WINHTTP_QUERY_LOCATION); location && !location->empty()) {
        reply.location = resolve_reference(url, to_utf8(*location));
      }
    }
    if (auto content_type = query_header(request, WINHTTP_QUERY_CONTENT_TYPE)) {
      reply.content_type = to_utf8(*content_type);
    }
  });

  // The body's announced length (which replies without a body, 1xx, 204 and
  // 304, do not give); one too large is refused before any of it is read.
  std::optional<std::uint64_t> announced_length;
  if (status >= 200 && status != 204 && status != 304) {
    if (auto length = query_header(request, WINHTTP_QUERY_CONTENT_LENGTH)) announced_length = parse_length(*length);
  }
  if (announced_length && *announced_length > limits.max_reply_bytes) return reply_too_large(limits);
  bool out_of_memory = false;
  try {
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available)) return fail(GetLastError());
      if (available == 0) break;
      if (available > limits.max_reply_bytes - reply.body.size()) return reply_too_large(limits);
      // A server that trickles a byte now and then passes every timeout.
      if (watchdog->fired()) return fail(ERROR_WINHTTP_OPERATION_CANCELLED);
      const std::size_t start = reply.body.size();
      reply.body.resize(start + available);
      DWORD read = 0;
      if (!WinHttpReadData(request, reply.body.data() + start, available, &read)) return fail(GetLastError());
      reply.body.resize(start + read);
      if (read == 0) break;
    }
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (out_of_memory) return http::out_of_memory();
  // WinHTTP ends a body at the connection's close without an error, so a
  // reply cut short is caught here, by its Content-Length.
  if (announced_length && reply.body.size() < *announced_length) return fail(ERROR_WINHTTP_CONNECTION_ERROR);
  return reply;
}

}  // namespace

// Nothing is shared: every exchange opens a WinHTTP session of its own.
void initialize() {}

// Some WinHTTPs (wine's) go on with a blocked call on a closed handle, so the
// exchange runs on a thread of its own, and the caller returns at the
// deadline or on cancellation whatever it does; it then ends by its own
// timeouts, on its own.
Result<Reply> send(const std::string& url, std::string_view query, const std::string_view* json_body, Read read,
                   const Limits& limits, Deadline deadline, const std::stop_token& cancel) {
  if (auto refused = refusal(url, deadline, cancel)) return std::move(*refused);
  struct Outcome {
    std::mutex mutex;
    std::condition_variable_any ended;
    bool over = false;
    std::optional<Result<Reply>> result;  // none when the exchange ran out of memory
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread worker;
  bool started = false;
  bool no_memory = false;
  try {
    std::optional<std::string> body;
    if (json_body) body.emplace(*json_body);
    worker = std::thread([outcome, url, query = std::string(query), body = std::move(body), read, limits, deadline,
                          cancel] {
      const std::string_view body_view = body ? std::string_view(*body) : std::string_view();
      // Nothing may leave the thread's function: that would end the process.
      std::optional<Result<Reply>> result;
      try {
        result.emplace(exchange(url, query, body ? &body_view : nullptr, read, limits, deadline, cancel));
      } catch (...) {
      }
      std::lock_guard lock(outcome->mutex);
      outcome->result = std::move(result);
      outcome->over = true;
      outcome->ended.notify_all();
    });
    started = true;
  } catch (const std::bad_alloc&) {
    no_memory = true;
  } catch (const std::exception&) {  // no thread
  }
  if (no_memory) return http::out_of_memory();
  if (!started) return Error{"error sending request: cannot start the request's thread"};
  std::unique_lock lock(outcome->mutex);
  if (outcome->ended.wait_until(lock, cancel, deadline, [&] { return outcome->over; })) {
    std::optional<Result<Reply>> result = std::move(outcome->result);
    lock.unlock();
    worker.join();
    if (!result) return http::out_of_memory();
    return std::move(*result);
  }
  lock.unlock();
  worker.detach();
  return cancel.stop_requested() ? cancelled() : timed_out();
}

// WinHTTP's calls block, so each hop sent in the background takes a thread
// of a pool for as long as it runs; the pool's bound is the bound on
// requests under way, and the others wait in its queue for their turn.
static_assert(task::max_shared_threads(task::Pool::Exchanges) == max_background_requests);

Result<void> start_background_sender() {
  auto started = task::start_shared_thread(task::Pool::Exchanges);
  if (!started) return sender_failure(started.error());
  return {};
}

void send_in_background(BackgroundHop sent) {
  try {
    auto hop = std::make_shared<BackgroundHop>(std::move(sent));
    // Should the job throw, the hop goes, and its completion delivers its
    // out-of-memory error. (Shared, so that the hop outlives a job that
    // could not be queued, and gets the reason.) `send` refuses a hop whose
    // deadline passed or that was cancelled while it waited for its turn.
    auto queued = task::run_shared(task::Pool::Exchanges, [hop] {
      const std::string_view* body = hop->json_body ? &*hop->json_body : nullptr;
      hop->done(send(hop->url, hop->query, body, hop->read, hop->limits, hop->deadline, hop->cancel));
    });
    if (!queued) hop->done(sender_failure(queued.error()));
  } catch (...) {
    // Out of memory: the hop, wherever it is, delivers its out-of-memory
    // error on this thread.
  }
}

}  // namespace brevlon::http::transport
