// HTTP exchanges through libcurl.
#include "curl_exchange.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <new>

#include "connection_sockets.h"
#include "platform/this_process.h"

namespace brevlon::http::transport {

namespace {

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
  explicit Options(Easy& handle) : handle_(handle) {}

  template <class T>
  void set(CURLoption option, T value) {
    if (code_ == CURLE_OK) code_ = handle_.set(option, value);
  }
  CURLcode code() const { return code_; }

 private:
  Easy& handle_;
  CURLcode code_ = CURLE_OK;
};

// libcurl's hook into a new TLS context (the server's, or an https proxy's):
// it verifies the peer against the shared store instead of one loaded anew.
CURLcode share_trust_store(CURL*, void* context, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// Whether a request to `url` speaks TLS with its server. Request URLs are
// the URL parser's serialisations and redirects libcurl's resolved ones,
// with their schemes in lower case; one that were not would only have
// libcurl load the certificates itself. (A plain request through an https
// proxy does so too: no use of OpenSSL is added to plain requests.)
bool is_https(std::string_view url) { return url.starts_with("https:"); }

// The files libcurl reads its trusted certificates from by default.
TrustFiles default_trust_files(const Easy& handle) {
  char* bundle = nullptr;
  char* directory = nullptr;
  handle.info(CURLINFO_CAINFO, &bundle);
  handle.info(CURLINFO_CAPATH, &directory);
  return {bundle ? bundle : "", directory ? directory : ""};
}

}  // namespace

size_t Exchange::end_at_status(char* data, size_t size, size_t count, void* exchange) {
  auto& self = *static_cast<Exchange*>(exchange);
  // Only a status line starts a header block; libcurl has read its status
  // when it passes the line on. At a 2xx nothing more of the reply is read,
  // so that nothing after the status (a header libcurl has no memory to
  // keep, say) can fail an upload the server has taken.
  if (!std::string_view(data, size * count).starts_with("HTTP/")) return size * count;
  long status = 0;
  self.handle_.info(CURLINFO_RESPONSE_CODE, &status);
  if (!done_at_status(Read::Status, status)) return size * count;  // 1xx, or a reply read as a whole
  self.ended_at_status_ = true;
  return 0;  // libcurl ends the transfer with a write error and closes its connection
}

Result<void> Exchange::prepare(const std::string_view* json_body, Read read, Connection connection) {
  if (CURLcode code = global_init(); code != CURLE_OK) return setup_error(code);
  out_of_memory_ = out_of_memory();
  handle_ = Easy::make();
  if (!handle_) return out_of_memory();
  detail_[0] = '\0';
  if (is_https(url_)) trust_ = process_object<TrustStore>().current(default_trust_files(handle_));
  Options options(handle_);
  options.set(CURLOPT_ERRORBUFFER, detail_);
  options.set(CURLOPT_NOSIGNAL, 1L);  // no signals in a multi-threaded host
  options.set(CURLOPT_OPENSOCKETFUNCTION, connection_sockets::open);
  options.set(CURLOPT_CLOSESOCKETFUNCTION, connection_sockets::close);
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_FOLLOWLOCATION, 0L);
  options.set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, 2L);
  options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
  options.set(CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes);
  options.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.low_speed_window.count()));
  options.set(CURLOPT_TIMEOUT_MS, remaining_ms(deadline_));
  // Left behind rather than waited for: a thread looking a name up when
  // the transfer is stopped, which may take as long as the name's servers
  // stay silent.
  options.set(CURLOPT_QUICK_EXIT, 1L);
  if (trust_) {
    // Nothing loaded by libcurl, for the server or an https proxy: both
    // would read the same default files. Nor kept by libcurl for later
    // requests: the store may be loaded again by then.
    for (CURLoption file : {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}) {
      options.set(file, static_cast<const char*>(nullptr));
    }
    options.set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    options.set(CURLOPT_SSL_CTX_FUNCTION, share_trust_store);
    options.set(CURLOPT_SSL_CTX_DATA, trust_.get());
  }
  if (connection == Connection::Own) {
    options.set(CURLOPT_FRESH_CONNECT, 1L);
    options.set(CURLOPT_FORBID_REUSE, 1L);
    options.set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  }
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
    if (code == CURLE_OPERATION_TIMEDOUT && at_deadline(deadline_)) return timed_out();
    return transport_error(code, detail_, url_, query_);
  } catch (const std::bad_alloc&) {
    return std::move(out_of_memory_);
  }
}

Result<Reply> Exchange::finish(CURLcode code) {
  if (code == CURLE_WRITE_ERROR && ended_at_status_) code = CURLE_OK;
  if (code != CURLE_OK) return failure(code);
  handle_.info(CURLINFO_RESPONSE_CODE, &reply_.status);
  copy_header_texts(reply_, [this] {
    // libcurl resolves the Location header against the request URL.
    char* location = nullptr;
    handle_.info(CURLINFO_REDIRECT_URL, &location);
    if (location) reply_.location = location;
    char* content_type = nullptr;
    handle_.info(CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type) reply_.content_type = content_type;
  });
  return std::move(reply_);
}

}  // namespace brevlon::http::transport
