// HTTP exchanges through libcurl: one on the calling thread, or many side by
// side in the background, on one thread of the process.
#include "platform/http_transport.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "platform/exit_hook.h"
#include "platform/task.h"

namespace brevlon::http::transport {

namespace {

// libcurl's global state: set up once per process, before the first handle
// (by http::initialize on the host's thread), and never torn down, since
// background threads may still send while the process exits. For the same
// reason OpenSSL, libcurl's TLS library, is first told to keep its state at
// exit: its exit handler would free it under a TLS exchange. (A host that
// used OpenSSL before has its handler already; that one cannot be undone.)
CURLcode global_init() {
  static const CURLcode code = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return curl_global_init(CURL_GLOBAL_DEFAULT);
  }();
  return code;
}

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Where the body goes, and how much of it may come.
struct BodySink {
  std::string* body;
  std::uint64_t max_bytes;
  bool too_large = false;
};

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
  Multi multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (CURLMcode code = curl_multi_add_handle(multi.get(), handle); code != CURLM_OK) {
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_OK;
  {
    const std::stop_callback wake(cancel, [&multi] { curl_multi_wakeup(multi.get()); });
    for (int running = 1;;) {
      CURLMcode code = curl_multi_perform(multi.get(), &running);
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
  curl_multi_remove_handle(multi.get(), handle);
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

// A failure to set the client up; libcurl's text for the code never holds the URL.
Error setup_error(CURLcode code) { return Error{std::string("error sending request: ") + curl_easy_strerror(code)}; }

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

// One exchange's handle with everything libcurl writes to or reads from
// while it runs; it stays in place until the transfer is over.
class Exchange {
 public:
  // `url`, `query` and the text of `json_body` stay alive until the exchange
  // has ended.
  Exchange(const std::string& url, std::string_view query, const Limits& limits, Deadline deadline)
      : url_(url), query_(query), limits_(limits), deadline_(deadline) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sets the handle up for a GET, or a POST of *json_body; fails when any
  // setting fails.
  Result<void> prepare(const std::string_view* json_body, const std::stop_token& cancel) {
    if (CURLcode code = global_init(); code != CURLE_OK) return setup_error(code);
    handle_.reset(curl_easy_init());
    if (!handle_) return Error{"error sending request: cannot create an HTTP client"};
    cancel_ = cancel;
    detail_[0] = '\0';
    Options options(handle_.get());
    options.set(CURLOPT_ERRORBUFFER, detail_);
    options.set(CURLOPT_NOSIGNAL, 1L);  // no signals in a multi-threaded host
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
    // Refuses a reply whose Content-Length is already too large.
    options.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(
                                               limits_.max_reply_bytes, std::numeric_limits<curl_off_t>::max())));
    options.set(CURLOPT_URL, url_.c_str());
    if (json_body) {
      for (const char* header : {"Content-Type: application/json", "Expect:"}) {
        // The result is the list's head: the same list one item longer, or a
        // new list when there was none; null when out of memory.
        curl_slist* head = curl_slist_append(headers_.get(), header);
        if (!head) return Error{"error sending request: out of memory"};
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

  CURL* handle() const { return handle_.get(); }

  // The outcome of the transfer that libcurl ended with `code`.
  Result<Reply> finish(CURLcode code) {
    if (code != CURLE_OK) {
      if (sink_.too_large || code == CURLE_FILESIZE_EXCEEDED) return reply_too_large(limits_);
      if (code == CURLE_ABORTED_BY_CALLBACK) return cancelled();
      // libcurl's clock, to the millisecond, may end a little before ours.
      constexpr auto clock_slack = std::chrono::milliseconds(50);
      if (code == CURLE_OPERATION_TIMEDOUT && std::chrono::steady_clock::now() + clock_slack >= deadline_) {
        return timed_out();
      }
      return transport_error(code, detail_, url_, query_);
    }
    CURL* h = handle_.get();
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply_.status);
    // libcurl resolves the Location header against the request URL.
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location) reply_.location = location;
    char* content_type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type) reply_.content_type = content_type;
    return std::move(reply_);
  }

 private:
  const std::string& url_;
  std::string_view query_;
  Limits limits_;
  Deadline deadline_;
  Handle handle_;
  char detail_[CURL_ERROR_SIZE];
  std::stop_token cancel_;
  Reply reply_;
  BodySink sink_{&reply_.body, limits_.max_reply_bytes};
  HeaderList headers_;
};

// A hop sent in the background: waiting for its turn, then under way.
struct Transfer {
  Transfer(const std::string& url_text, std::string_view query_text, std::optional<std::string_view> body,
           const Limits& bounds, Deadline end, HopDone completion)
      : url(url_text), query(query_text), json_body(body), limits(bounds), deadline(end), done(std::move(completion)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const std::string& url;
  std::string_view query;
  std::optional<std::string_view> json_body;
  Limits limits;
  Deadline deadline;
  HopDone done;
  std::unique_ptr<Exchange> exchange;  // once under way
  task::InProgress counted;            // for test programs that wait until everything has ended
};

// What sends in the background: one thread of the process that drives every
// transfer through one multi handle, which also keeps their connections
// for reuse. An exit_wait::process_object, since the thread runs while the
// process exits.
struct Sender {
  std::mutex mutex;
  std::list<Transfer> submitted;  // not yet seen by the thread
  CURLM* multi = nullptr;
  bool running = false;
};

Sender& sender() { return exit_wait::process_object<Sender>(); }

// Hands a transfer its outcome and lets go of it. The completion may send
// the next hop or request.
void complete(std::list<Transfer>& from, std::list<Transfer>::iterator transfer, Result<Reply> outcome) {
  std::list<Transfer> ended;
  ended.splice(ended.end(), from, transfer);
  try {
    transfer->done(std::move(outcome));
  } catch (...) {
  }
}

// Starts the waiting transfers whose turn has come, in order, and fails
// those whose deadline passed while they waited.
void start_waiting(CURLM* multi, std::list<Transfer>& waiting, std::list<Transfer>& active) {
  const auto now = std::chrono::steady_clock::now();
  for (auto next = waiting.begin(); next != waiting.end();) {
    const auto transfer = next++;
    if (transfer->deadline <= now) {
      complete(waiting, transfer, timed_out());
      continue;
    }
    if (active.size() >= max_background_requests) continue;
    Result<void> started;
    try {
      transfer->exchange = std::make_unique<Exchange>(transfer->url, transfer->query, transfer->limits,
                                                      transfer->deadline);
      const std::string_view* body = transfer->json_body ? &*transfer->json_body : nullptr;
      started = transfer->exchange->prepare(body, {});
    } catch (const std::bad_alloc&) {
      started = Error{"error sending request: out of memory"};
    }
    if (started) {
      const CURLMcode code = curl_multi_add_handle(multi, transfer->exchange->handle());
      if (code != CURLM_OK) started = Error{std::string("error sending request: ") + curl_multi_strerror(code)};
    }
    if (!started) {
      complete(waiting, transfer, std::move(started).error());
      continue;
    }
    active.splice(active.end(), waiting, transfer);
  }
}

// Hands the transfers that libcurl has ended their outcomes.
void complete_ended(CURLM* multi, std::list<Transfer>& active) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(multi, handle);
    const auto transfer = std::find_if(active.begin(), active.end(),
                                       [handle](const Transfer& t) { return t.exchange->handle() == handle; });
    if (transfer != active.end()) complete(active, transfer, transfer->exchange->finish(code));
  }
}

// How long the thread may sleep: until libcurl wants to act, at most a
// second, and never past the deadline of a transfer waiting for its turn.
int poll_timeout_ms(CURLM* multi, const std::list<Transfer>& waiting) {
  long timeout = 1000;
  long wanted = -1;
  if (curl_multi_timeout(multi, &wanted) == CURLM_OK && wanted >= 0) timeout = std::min(timeout, wanted);
  const auto now = std::chrono::steady_clock::now();
  for (const Transfer& transfer : waiting) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.deadline - now).count();
    timeout = std::min<long>(timeout, std::max<long>(left, 0));
  }
  return static_cast<int>(timeout);
}

void drive_transfers(Sender& state, CURLM* multi) {
  std::list<Transfer> waiting;  // in the order sent
  std::list<Transfer> active;
  for (;;) {
    {
      const std::scoped_lock lock(state.mutex);
      waiting.splice(waiting.end(), state.submitted);
    }
    start_waiting(multi, waiting, active);
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    complete_ended(multi, active);
    if (code == CURLM_OK) code = curl_multi_poll(multi, nullptr, 0, poll_timeout_ms(multi, waiting), nullptr);
    // Out of memory, most likely: libcurl is given a moment before it is
    // asked again.
    if (code != CURLM_OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Starts the sender's thread unless it runs; needs the lock.
Result<void> start_locked(Sender& state) {
  if (state.running) return {};
  if (CURLcode code = global_init(); code != CURLE_OK) return setup_error(code);
  if (!state.multi) {
    state.multi = curl_multi_init();
    if (!state.multi) return Error{"error sending request: cannot create an HTTP client"};
    // Whatever the transfers do, the connections they keep are bounded too.
    curl_multi_setopt(state.multi, CURLMOPT_MAXCONNECTS, static_cast<long>(max_background_requests));
  }
  auto thread = task::start_thread([&state, multi = state.multi] { drive_transfers(state, multi); });
  if (!thread) return std::move(thread).error();
  thread->detach();
  state.running = true;
  return {};
}

}  // namespace

void initialize() { (void)global_init(); }

Result<void> start_background_sender() {
  Sender& state = sender();
  const std::scoped_lock lock(state.mutex);
  return start_locked(state);
}

void send_in_background(const std::string& url, std::string_view query, std::optional<std::string_view> json_body,
                        const Limits& limits, Deadline deadline, HopDone done) {
  Sender& state = sender();
  Result<void> queued;
  {
    const std::scoped_lock lock(state.mutex);
    queued = start_locked(state);
    try {
      if (queued) state.submitted.emplace_back(url, query, json_body, limits, deadline, std::move(done));
    } catch (const std::bad_alloc&) {
      queued = Error{"error sending request: out of memory"};
    }
  }
  if (!queued) return done(std::move(queued).error());
  curl_multi_wakeup(state.multi);
}

Result<Reply> send(const std::string& url, std::string_view query, const std::string_view* json_body,
                   const Limits& limits, Deadline deadline, const std::stop_token& cancel) {
  Exchange exchange(url, query, limits, deadline);
  if (auto prepared = exchange.prepare(json_body, cancel); !prepared) return std::move(prepared).error();
  return exchange.finish(perform(exchange.handle(), cancel));
}

}  // namespace brevlon::http::transport
