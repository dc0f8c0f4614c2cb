// One HTTP exchange through libcurl: its handle with everything libcurl
// writes to or reads from while it runs. The blocking `send` and the
// background sender both use it.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http_transport.h"

namespace brevlon::http::transport {

// libcurl's global state, set up once per process (initialize()); its code.
CURLcode global_init();

// A failure to set a client up; libcurl's text for the code never holds the URL.
Error setup_error(CURLcode code);

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where the body goes, and how much of it may come.
struct BodySink {
  std::string* body;
  std::uint64_t max_bytes;
  bool too_large = false;
};

class Exchange {
 public:
  // `url`, `query` and the text of `json_body` stay alive until the exchange
  // has ended.
  Exchange(const std::string& url, std::string_view query, const Limits& limits, Deadline deadline)
      : url_(url), query_(query), limits_(limits), deadline_(deadline) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sets the handle up for a GET, or a POST of *json_body; fails when any
  // setting fails. The connection's socket is closed on exec, so programs
  // the host starts never hold it.
  Result<void> prepare(const std::string_view* json_body, const std::stop_token& cancel);

  CURL* handle() const { return handle_.get(); }

  // The outcome of the transfer that libcurl ended with `code`. Throws
  // std::bad_alloc when there is no memory for it.
  Result<Reply> finish(CURLcode code);

  // After finish threw for a transfer that ended well: the reply's status
  // and body, without the header texts it had no memory for.
  Reply status_and_body() noexcept;

 private:
  const std::string& url_;
  std::string_view query_;
  Limits limits_;
  Deadline deadline_;
  std::unique_ptr<CURL, HandleDeleter> handle_;
  char detail_[CURL_ERROR_SIZE];
  std::stop_token cancel_;
  Reply reply_;
  BodySink sink_{&reply_.body, limits_.max_reply_bytes};
  std::unique_ptr<curl_slist, HeaderListDeleter> headers_;
};

}  // namespace brevlon::http::transport
