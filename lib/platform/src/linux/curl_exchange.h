// One HTTP exchange through libcurl: its handle with everything libcurl
// writes to or reads from while it runs. The sender (sender.cpp) drives
// them all, sent at once or in the background.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "curl_handles.h"
#include "platform/http_transport.h"
#include "trust_store.h"

namespace brevlon::http::transport {

// Where the body goes, and how much of it may come.
struct BodySink {
  std::string* body;
  std::uint64_t max_bytes;
  bool too_large = false;
};

// Which connection a request may use.
enum class Connection : std::uint8_t {
  // One of the sender's, kept for the next request when the reply was read
  // to its end: requests sent in the background.
  Shared,
  // A new one, with a name lookup of its own, closed once the reply is in:
  // a request sent at once, as if it had a client of its own.
  Own,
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
  // socket is closed on exec, so programs the host starts never hold it, and
  // in a forked child (connection_sockets.h);
  // its TLS peer is verified against the process's trusted certificates
  // (TrustStore).
  Result<void> prepare(const std::string_view* json_body, Read read, Connection connection);

  const Easy& handle() const { return handle_; }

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
  StoreReference trust_;
  Easy handle_;
  char detail_[CURL_ERROR_SIZE];
  Reply reply_;
  BodySink sink_{&reply_.body, limits_.max_reply_bytes};
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers_{nullptr, curl_slist_free_all};
  // The failure of a transfer whose text there is no memory left to build,
  // made while there was: out_of_memory(), which a request already sent may
  // have reached the server despite.
  Error out_of_memory_;
  bool ended_at_status_ = false;  // end_at_status ended the transfer
};

}  // namespace brevlon::http::transport
