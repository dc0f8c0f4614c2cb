// HTTP exchanges through libcurl, and the blocking `send`.
#include "curl_exchange.h"

#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <new>

#include "platform/this_process.h"

namespace brevlon::http::transport {

namespace {

using Multi = std::unique_ptr<CURLM, MultiDeleter>;

size_t append_body(char* data, size_t size, size_t count, void* target) {
  auto& sink = *static_cast<BodySink*>(target);
  if (size * count > sink.max_bytes - sink.body->size()) {
    sink.too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  try {
    sink.body->append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;
  }
}

// Called by libcurl at every step of the transfer: a non-zero result aborts
// it.
int abort_when_cancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(cancel)->stop_requested() ? 1 : 0;
}

// Runs the transfer to its end as curl_easy_perform would, but wakes up at
// once on cancellation, so that an abandoned request lets go of its thread
// and its connection at once, not at libcurl's next check, up to a second
// later, however long the server stays silent.
CURLcode perform(CURL* handle, const std::stop_token& cancel) {
  Multi multi(this_process::in_other_library(curl_multi_init));
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (CURLMcode code = this_process::in_other_library([&] { return curl_multi_add_handle(multi.get(), handle); });
      code != CURLM_OK) {
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_OK;
  {
    const std::stop_callback wake(cancel, [&multi] { curl_multi_wakeup(multi.get()); });
    for (int running = 1;;) {
      CURLMcode code = this_process::in_other_library([&] { return curl_multi_perform(multi.get(), &running); });
      if (code == CURLM_OK && running == 0) break;
      if (code == CURLM_OK && cancel.stop_requested()) code = CURLM_ABORTED_BY_CALLBACK;
      if (code == CURLM_OK) code = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
      if (code != CURLM_OK) {
        result = code == CURLM_ABORTED_BY_CALLBACK ? CURLE_ABORTED_BY_CALLBACK
                 : code == CURLM_OUT_OF_MEMORY    ? CURLE_OUT_OF_MEMORY
                                                  : CURLE_RECV_ERROR;
        break;
      }
    }
    if (result == CURLE_OK) {
      int left = 0;
      CURLMsg* message = curl_multi_info_read(multi.get(), &left);
      result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
    }
  }
  this_process::in_other_library([&] { curl_multi_remove_handle(multi.get(), handle); });
  return result;
}

// The time left until the deadline in libcurl's unit, at least 1 ms, since
// 0 would mean no timeout.
long remaining_ms(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, LONG_MAX));
}

// The transport error's text. libcurl's detailed text names at most the host
// and port; should it ever hold the URL or its query, the generic text for
// the code stands in.
Error transport_error(CURLcode code, const char* detail, const std::string& url, std::string_view query) {
  std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  if (reveals_request(text, url, query)) text = curl_easy_strerror(code);
  return Error{"error sending request: " + text};
}

// Sets a handle's options in turn and keeps the first failure: every
// setting matters (a protocol or certificate option silently not set would
// weaken the request), so none is ignored.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}

  template <class T>
  void set(CURLoption option, T value) {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(handle_, option, value);
  }
  CURLcode code() const { return code_; }

 private:
  CURL* handle_;
  CURLcode code_ = CURLE_OK;
};

// OpenSSL keeps state for each thread that used it (its error queue, among
// others) and frees it as the thread ends, under a lock of its own but
// outside any call of the library's, where a fork cannot see it: a child
// forked then would wait for ever on that lock. So a thread lets go of it
// inside the library's call instead, once it is done with OpenSSL for now:
// after a request sent at once, and after the global set-up. (The background
// sender's thread never ends, and keeps its state.)
void let_go_of_thread_state() { OPENSSL_thread_stop(); }

struct LetGoOfThreadState {
  ~LetGoOfThreadState() { this_process::in_other_library(let_go_of_thread_state); }
};

// Opens the connection's socket closed on exec, so that no program the host
// starts inherits it.
curl_socket_t open_socket_closed_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl's global state: set up once per process, before the first handle
// (by http::initialize on the host's thread), and never torn down, since
// background threads may still send while the process exits. For the same
// reason OpenSSL, libcurl's TLS library, is first told to keep its state at
// exit: its exit handler would free it under a TLS exchange. (A host that
// used OpenSSL before has its handler already; that one cannot be undone.)
// A process object, so that a child forked while a thread of its parent
// set it up does not wait for that thread: it sets it up itself. A set-up
// that fails throws its code, so that the next use tries again.
struct GlobalState {
  GlobalState() {
    const this_process::InOtherLibrary inside;
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    let_go_of_thread_state();
    if (code != CURLE_OK) throw code;
  }
};

}  // namespace

CURLcode global_init() {
  try {
    process_object<GlobalState>();
    return CURLE_OK;
  } catch (CURLcode code) {
    return code;
  } catch (const std::bad_alloc&) {
    return CURLE_OUT_OF_MEMORY;
  }
}

void HandleDeleter::operator()(CURL* handle) const {
  this_process::in_other_library([handle] { curl_easy_cleanup(handle); });
}

void MultiDeleter::operator()(CURLM* multi) const {
  this_process::in_other_library([multi] { curl_multi_cleanup(multi); });
}

Error setup_error(CURLcode code) {
  if (code == CURLE_OUT_OF_MEMORY) return out_of_memory();
  return Error{std::string("error sending request: ") + curl_easy_strerror(code)};
}

size_t Exchange::end_at_status(char* data, size_t size, size_t count, void* exchange) {
  auto& self = *static_cast<Exchange*>(exchange);
  // Only a status line starts a header block; libcurl has read its status
  // when it passes the line on. At a 2xx nothing more of the reply is read,
  // so that nothing after the status (a header libcurl has no memory to
  // keep, say) can fail an upload the server has taken.
  if (!std::string_view(data, size * count).starts_with("HTTP/")) return size * count;
  long status = 0;
  curl_easy_getinfo(self.handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  if (!done_at_status(Read::Status, status)) return size * count;  // 1xx, or a reply read as a whole
  self.ended_at_status_ = true;
  return 0;  // libcurl ends the transfer with a write error and closes its connection
}

Result<void> Exchange::prepare(const std::string_view* json_body, Read read, const std::stop_token& cancel) {
  if (CURLcode code = global_init(); code != CURLE_OK) return setup_error(code);
  out_of_memory_ = out_of_memory();
  handle_.reset(this_process::in_other_library(curl_easy_init));
  if (!handle_) return out_of_memory();
  cancel_ = cancel;
  detail_[0] = '\0';
  Options options(handle_.get());
  options.set(CURLOPT_ERRORBUFFER, detail_);
  options.set(CURLOPT_NOSIGNAL, 1L);  // no signals in a multi-threaded host
  options.set(CURLOPT_OPENSOCKETFUNCTION, open_socket_closed_on_exec);
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_FOLLOWLOCATION, 0L);
  options.set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, 2L);
  options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
  options.set(CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes);
  options.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.low_speed_window.count()));
  options.set(CURLOPT_TIMEOUT_MS, remaining_ms(deadline_));
  options.set(CURLOPT_NOPROGRESS, 0L);
  options.set(CURLOPT_XFERINFOFUNCTION, abort_when_cancelled);
  options.set(CURLOPT_XFERINFODATA, &cancel_);
  options.set(CURLOPT_WRITEFUNCTION, append_body);
  options.set(CURLOPT_WRITEDATA, &sink_);
  options.set(CURLOPT_URL, url_.c_str());
  if (read == Read::Status) {
    // A proxy's answer to CONNECT is no reply of the server's.
    options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    options.set(CURLOPT_HEADERFUNCTION, end_at_status);
    options.set(CURLOPT_HEADERDATA, this);
  } else {
    // Refuses a reply whose Content-Length is already too large. (A body
    // read as Read::Status is only read when its status is not 2xx, and
    // append_body bounds it then; a 2xx must not fail on a body it skips.)
    options.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(
                                               limits_.max_reply_bytes, std::numeric_limits<curl_off_t>::max())));
  }
  if (json_body) {
    for (const char* header : {"Content-Type: application/json", "Expect:"}) {
      // The result is the list's head: the same list one item longer, or a
      // new list when there was none; null when out of memory.
      curl_slist* head = curl_slist_append(headers_.get(), header);
      if (!head) return out_of_memory();
      (void)headers_.release();
      headers_.reset(head);
    }
    options.set(CURLOPT_HTTPHEADER, headers_.get());
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    options.set(CURLOPT_POSTFIELDS, json_body->data());
  }
  if (options.code() != CURLE_OK) return setup_error(options.code());
  return {};
}

Result<Reply> Exchange::failure(CURLcode code) {
  try {
    if (sink_.too_large || code == CURLE_FILESIZE_EXCEEDED) return reply_too_large(limits_);
    if (code == CURLE_ABORTED_BY_CALLBACK) return cancelled();
    if (code == CURLE_OPERATION_TIMEDOUT && at_deadline(deadline_)) return timed_out();
    return transport_error(code, detail_, url_, query_);
  } catch (const std::bad_alloc&) {
    return std::move(out_of_memory_);
  }
}

Result<Reply> Exchange::finish(CURLcode code) {
  if (code == CURLE_WRITE_ERROR && ended_at_status_) code = CURLE_OK;
  if (code != CURLE_OK) return failure(code);
  CURL* h = handle_.get();
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply_.status);
  copy_header_texts(reply_, [this, h] {
    // libcurl resolves the Location header against the request URL.
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location) reply_.location = location;
    char* content_type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type) reply_.content_type = content_type;
  });
  return std::move(reply_);
}

void initialize() { (void)global_init(); }

Result<Reply> send(const std::string& url, std::string_view query, const std::string_view* json_body, Read read,
                   const Limits& limits, Deadline deadline, const std::stop_token& cancel) {
  if (auto refused = refusal(url, deadline, cancel)) return std::move(*refused);
  const LetGoOfThreadState once_done;  // after the exchange has gone
  Exchange exchange(url, query, limits, deadline);
  if (auto prepared = exchange.prepare(json_body, read, cancel); !prepared) return std::move(prepared).error();
  return exchange.finish(perform(exchange.handle(), cancel));
}

}  // namespace brevlon::http::transport
