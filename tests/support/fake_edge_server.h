// A loopback stand-in for the edge server and the logging endpoint, for
// tests and demos: plain HTTP/1.1 on 127.0.0.1, one thread per connection,
// one request per connection. Replies are scripted per path; every request
// is recorded as it arrives, before its reply is sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_socket.h"

namespace brevlon::fake_edge {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;   // raw, as sent: "/init", "//logs"
  std::string query;  // raw text after "?", empty without one
  Pairs parameters;   // the query decoded as application/x-www-form-urlencoded, in order
  Pairs headers;      // names and values as sent, in order
  std::string body;   // byte for byte

  // The first parameter of that name.
  std::optional<std::string> parameter(std::string_view name) const;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// Holds the replies that wait on it until it is opened (or the server stops).
class Gate {
 public:
  void open();

 private:
  friend class FakeEdgeServer;
  // True when opened, false when `stop` came first.
  bool wait(const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable_any opened_changed_;
  bool opened_ = false;
};

struct Reply {
  // Where the server goes silent, until it stops.
  enum class Stall { None, BeforeReply, AfterHeaders };

  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  Pairs headers;  // more header lines, e.g. {"Location", "/elsewhere"}
  std::chrono::milliseconds delay{0};
  std::shared_ptr<Gate> gate;  // when set, the reply waits until it is opened
  Stall stall = Stall::None;
  bool with_length = true;  // false: no Content-Length, the body ends at the connection's close
  // When set, the body goes out (after the head) one byte at a time with
  // this pause before each byte, until all is sent or the server stops.
  std::chrono::milliseconds byte_interval{0};

  static Reply ok(std::string body, std::string content_type = "text/plain");
  static Reply status_only(int status);
  static Reply redirect(int status, std::string location);
};

class FakeEdgeServer {
 public:
  // Listens on 127.0.0.1 at a free port (or at `port`), at once. Unscripted
  // paths get 404, except POST "/logs", which gets an empty 200.
  explicit FakeEdgeServer(std::uint16_t port = 0);
  // Stops: wakes every held or stalled reply, closes every connection and
  // joins every thread.
  ~FakeEdgeServer();
  FakeEdgeServer(const FakeEdgeServer&) = delete;
  FakeEdgeServer& operator=(const FakeEdgeServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string base_url() const;

  // The reply for every request to `path` once the queued ones are used up.
  void set_reply(const std::string& path, Reply reply);
  // A reply for the next request to `path` only; queued replies go in order.
  void queue_reply(const std::string& path, Reply reply);
  // The reply for every request to `path` whose body holds `text`, ahead of
  // the queued and set ones: a server that fails on one payload.
  void set_reply_for_body(const std::string& path, std::string text, Reply reply);

  // Blocks until at least `count` requests (to `path`, when given) have
  // arrived, or `timeout` has passed; true when they have.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout);
  bool wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds timeout);

  // Every request so far (to `path`, when given), in order of arrival.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<bool> done;  // written under mutex_
  };

  void accept_loop();
  void serve(loopback::Socket fd);
  Reply reply_for(const RecordedRequest& request);
  std::size_t count_locked(std::string_view path) const;
  void reap_finished_locked();

  std::uint16_t port_ = 0;
  loopback::Socket listener_ = loopback::no_socket;
  std::stop_source stop_;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, Reply, std::less<>> replies_;
  std::map<std::string, std::deque<Reply>, std::less<>> queued_;
  struct BodyReply {
    std::string path;
    std::string text;
    Reply reply;
  };
  std::vector<BodyReply> body_replies_;
  std::vector<Connection> connections_;
  std::vector<loopback::Socket> open_fds_;
};

// Removes the proxy variables from the environment, so that requests to the
// fake server go straight to 127.0.0.1. Call it before any thread starts.
void clear_proxy_environment();

}  // namespace brevlon::fake_edge
