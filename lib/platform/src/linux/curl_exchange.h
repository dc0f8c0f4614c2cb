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
// A set-up that failed is tried again at the next call.
CURLcode global_init();

// A failure to set a client up: out_of_memory() for lack of memory, else
// libcurl's text for the code, which never holds the URL.
Error setup_error(CURLcode code);

// Handles and multi handles are cleaned up inside libcurl for the fork's
// sake (this_process::InOtherLibrary): that may end a TLS connection.
struct HandleDeleter {
  void operator()(CURL* handle) const;
};
struct MultiDeleter {
  void operator()(CURLM* multi) const;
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

  // Sets the handle up for a GET, or a POST of *json_body, whose reply is
  // read as `read` says; fails when any setting fails. The connection's
  // socket is closed on exec, so programs the host starts never hold it.
  Result<void> prepare(const std::string_view* json_body, Read read, const std::stop_token& cancel);

  CURL* handle() const { return handle_.get(); }

  // The outcome of the transfer that libcurl ended with `code`: the reply
  // when it was read whole (or to its status, as Read::Status reads it),
  // with its header texts when there is memory for them
  // (copy_header_texts); a failure without memory for its text is
  // out_of_memory(). Throws std::bad_alloc when there is no memory
  // for a redirect's location.
  Result<Reply> finish(CURLcode code);

 private:
  // libcurl's header callback for Read::Status: ends the transfer at the
  // status line of a 2xx reply, before its headers.
  static size_t end_at_status(char* data, size_t size, size_t count, void* exchange);

  // The error of a transfer that libcurl ended with `code`, not CURLE_OK.
  Result<Reply> failure(CURLcode code);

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
  // The failure of a transfer whose text there is no memory left to build,
  // made while there was: out_of_memory(), which a request already sent may
  // have reached the server despite.
  Error out_of_memory_;
  bool ended_at_status_ = false;  // end_at_status ended the transfer
};

}  // namespace brevlon::http::transport
