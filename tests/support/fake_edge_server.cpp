/*
 * Runs the scripted HTTP server: an acceptor thread takes each loopback connection and starts a
 * thread for it, which reads one request, picks a reply, records the request, wakes waiters and
 * then sends the reply as scripted (delayed, gated, stalled or trickled). One mutex guards all
 * shared state: recorded requests, scripted replies, connection threads and open sockets. Every
 * blocking wait watches a token of the one stop_source. The destructor requests stop, shuts down
 * open sockets to end pending receives, and joins the acceptor before the connection threads.
 */
#include "support/fake_edge_server.h"

#include <algorithm>
#include <charconv>

#include "support/environment.h"

namespace brevlon::fake_edge {

namespace {

using loopback::Socket;

// Once more than kMaxHeaderBytes has arrived without the blank line, or a Content-Length exceeds
// kMaxBodyBytes, read_request gives up and the client gets a 400.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// Folds ASCII A-Z only; every other byte must match exactly. Header names are compared this way.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// -1 marks a non-hex character, and form_decode checks for it before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a space, "%XX" a byte;
// a "%" without two hex digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits on "&" and then on the first "=". Empty parts, as in "a=1&&b", are skipped, and a part
// without "=" gets an empty value. Duplicate names are all kept in order: "x=1&y&x=a%20b" gives
// (x,1), (y,""), (x,"a b").
Pairs decode_query(std::string_view query) {
  Pairs pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    pairs.emplace_back(form_decode(part.substr(0, eq)),
                       eq == std::string_view::npos ? std::string{} : form_decode(part.substr(eq + 1)));
  }
  return pairs;
}

// This is only the reason phrase. An unlisted status still goes out with its own number and the
// generic word "Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads one request; nothing when the peer closes early or sends something
// that is not a request with a Content-Length body (or none).
std::optional<RecordedRequest> read_request(Socket fd, const std::stop_token& stop) {
  std::string data;
  std::size_t header_end = std::string::npos;
  char chunk[4096];
  auto read_more = [&] {
    const std::ptrdiff_t got = loopback::receive(fd, chunk, sizeof chunk, stop);
    if (got <= 0) return false;
    data.append(chunk, static_cast<std::size_t>(got));
    return true;
  };
  // Reads until the blank line that ends the head; part of the body may already sit in `data`
  // after it.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeaderBytes || !read_more()) return std::nullopt;
  }

  RecordedRequest request;
  std::string_view head(data.data(), header_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto first_space = request_line.find(' ');
  auto last_space = request_line.rfind(' ');
  // The request line needs at least two spaces. The target is everything between the first and
  // last space, so "GET /a b HTTP/1.1" has target "/a b".
  if (first_space == std::string_view::npos || last_space == first_space) return std::nullopt;
  request.method = request_line.substr(0, first_space);
  std::string_view target = request_line.substr(first_space + 1, last_space - first_space - 1);
  auto question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) request.query = target.substr(question + 1);
  request.parameters = decode_query(request.query);

  std::size_t content_length = 0;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    auto colon = line.find(':');
    // A header line without a colon rejects the whole request.
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    // A repeated Content-Length is parsed again each time, so the last valid one wins. Trailing
    // junk such as "12x" rejects the request.
    if (equal_ignoring_case(name, "Content-Length")) {
      auto [end_of_number, error] = std::from_chars(value.data(), value.data() + value.size(), content_length);
      if (error != std::errc() || end_of_number != value.data() + value.size() || content_length > kMaxBodyBytes) {
        return std::nullopt;
      }
    }
    // Chunked bodies are not read, so any Transfer-Encoding rejects the request rather than
    // misreading its body.
    if (equal_ignoring_case(name, "Transfer-Encoding")) return std::nullopt;
    request.headers.emplace_back(name, value);
  }

  // The body starts after the four bytes of "\r\n\r\n". Bytes received beyond content_length are
  // dropped by the substr.
  const std::size_t body_start = header_end + 4;
  while (data.size() - body_start < content_length) {
    if (!read_more()) return std::nullopt;
  }
  request.body = data.substr(body_start, content_length);
  return request;
}

// Blocks until `stop` is requested or `timeout` has passed; true when stopped.
bool stopped_within(const std::stop_token& stop, std::chrono::milliseconds timeout) {
  // The mutex and condition variable exist only to get a sleep that a stop request can cut short.
  // The predicate is always false, so only the stop or the timeout ends the wait.
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mutex);
  never_notified.wait_for(lock, stop, timeout, [] { return false; });
  return stop.stop_requested();
}

// Sends `data` one byte after each pause; false when stopped or the peer is gone.
bool trickle(Socket fd, std::string_view data, std::chrono::milliseconds pause, const std::stop_token& stop) {
  // The pause comes before every byte, the first included: three bytes at 400 ms take about 1.2 s.
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (stopped_within(stop, pause) || !loopback::send_all(fd, data.substr(i, 1))) return false;
  }
  return true;
}

// Like stopped_within without a timeout; stalled replies park here until the server stops.
void wait_until_stopped(const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mutex);
  never_notified.wait(lock, stop, [] { return false; });
}

}  // namespace

// Both the lower-case and the upper-case spellings are removed.
void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                           "ALL_PROXY", "NO_PROXY"}) {
    test_environment::unset(name);
  }
}

// Names match exactly and case-sensitively, after form decoding.
std::optional<std::string> RecordedRequest::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

// The flag is set under the lock and notified after it is released. A Gate never closes again, so
// later waiters pass at once.
void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    opened_ = true;
  }
  opened_changed_.notify_all();
}

// The wait returns the predicate's value: true once opened, false when the stop came first.
bool Gate::wait(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  return opened_changed_.wait(lock, stop, [&] { return opened_; });
}

Reply Reply::ok(std::string body, std::string content_type) {
  Reply reply;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

Reply Reply::status_only(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

Reply Reply::redirect(int status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// If local_port throws, no destructor runs for the half-built object, so the listener is closed
// here before rethrowing. The acceptor starts last, once port_ is known.
FakeEdgeServer::FakeEdgeServer(std::uint16_t port) {
  listener_ = loopback::listen_on(port);
  try {
    port_ = loopback::local_port(listener_);
  } catch (...) {
    loopback::close_socket(listener_);
    throw;
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeEdgeServer::~FakeEdgeServer() {
  // The stop is requested first, so that threads woken below see it. The wake-ups happen under
  // mutex_, so open_fds_ cannot change meanwhile. accept_loop rechecks the stop under the same
  // lock, so it never registers a socket that this pass would miss.
  stop_.request_stop();
  {
    std::lock_guard lock(mutex_);
    loopback::wake_acceptor(listener_);
    for (Socket fd : open_fds_) loopback::shut_down(fd);  // wakes a receive
  }
  // The acceptor is joined before the listener is closed, so accept never runs on a closed socket.
  acceptor_.join();
  loopback::close_socket(listener_);
  // The threads are swapped out under the lock and joined without it, because each exiting
  // connection thread takes mutex_ to remove its socket.
  std::vector<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.thread.join();
}

std::string FakeEdgeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeEdgeServer::set_reply(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_.insert_or_assign(path, std::move(reply));
}

void FakeEdgeServer::queue_reply(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  queued_[path].push_back(std::move(reply));
}

void FakeEdgeServer::set_reply_for_body(const std::string& path, std::string text, Reply reply) {
  std::lock_guard lock(mutex_);
  body_replies_.push_back(BodyReply{path, std::move(text), std::move(reply)});
}

bool FakeEdgeServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
  return wait_for_requests({}, count, timeout);
}

bool FakeEdgeServer::wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // serve notifies arrived_ after each request is recorded. An empty path counts every request,
  // through count_locked.
  return arrived_.wait_for(lock, timeout, [&] { return count_locked(path) >= count; });
}

// Returns a copy, which the caller can read while more requests arrive.
std::vector<RecordedRequest> FakeEdgeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeEdgeServer::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

// An empty path counts every request.
std::size_t FakeEdgeServer::count_locked(std::string_view path) const {
  if (path.empty()) return requests_.size();
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const auto& request) { return request.path == path; }));
}

void FakeEdgeServer::reap_finished_locked() {
  // Moves finished connections to the end. done is written under mutex_, which the caller holds,
  // so a true flag means that thread has left its locked section and only has to return; the join
  // does not wait long.
  auto finished = std::partition(connections_.begin(), connections_.end(), [](const auto& c) { return !*c.done; });
  for (auto it = finished; it != connections_.end(); ++it) it->thread.join();
  connections_.erase(finished, connections_.end());
}

void FakeEdgeServer::accept_loop() {
  while (!stop_.stop_requested()) {
    const Socket fd = loopback::accept_from(listener_);
    if (fd == loopback::no_socket) return;  // the listener was shut down
    std::lock_guard lock(mutex_);
    // A socket accepted after the destructor's shutdown pass would never be shut down, and its
    // thread could block in receive for good. So once stop is seen here, the socket is closed
    // instead.
    if (stop_.stop_requested()) {
      loopback::close_socket(fd);
      return;
    }
    reap_finished_locked();
    open_fds_.push_back(fd);
    auto done = std::make_shared<bool>(false);
    connections_.push_back({std::thread([this, fd, done] {
                              serve(fd);
                              // The socket is removed and closed under mutex_, so the destructor
                              // never shuts down a descriptor that is already closed or reused.
                              std::lock_guard lock(mutex_);
                              std::erase(open_fds_, fd);
                              loopback::close_socket(fd);
                              *done = true;
                            }),
                            done});
  }
}

// Precedence: the first matching body reply, then the oldest queued reply (consumed), then the set
// reply, then the defaults. A copy is returned, so copies of a gated reply share one Gate.
Reply FakeEdgeServer::reply_for(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  for (const auto& [path, text, reply] : body_replies_) {
    if (path == request.path && request.body.find(text) != std::string::npos) return reply;
  }
  if (auto queue = queued_.find(request.path); queue != queued_.end() && !queue->second.empty()) {
    Reply reply = std::move(queue->second.front());
    queue->second.pop_front();
    return reply;
  }
  if (auto reply = replies_.find(request.path); reply != replies_.end()) return reply->second;
  if (request.method == "POST" && request.path == "/logs") return Reply::ok("");
  return Reply::status_only(404);
}

void FakeEdgeServer::serve(Socket fd) {
  const std::stop_token stop = stop_.get_token();
  auto request = read_request(fd, stop);
  if (!request) {
    // Malformed input and a peer that closed early both end up here; the send simply fails in the
    // second case.
    loopback::send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // The request is recorded before any delay, gate or stall, so a test can see it while its reply
  // is held back.
  Reply reply = reply_for(*request);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(*request));
  }
  arrived_.notify_all();

  // A delay, a gate or a stall that ends with the stop returns without sending anything; the
  // connection thread then closes the socket.
  if (reply.delay.count() > 0 && stopped_within(stop, reply.delay)) return;
  if (reply.gate && !reply.gate->wait(stop)) return;
  if (reply.stall == Reply::Stall::BeforeReply) return wait_until_stopped(stop);

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
  // Without Content-Length, the body ends when the connection thread closes the socket after serve
  // returns.
  if (reply.with_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!loopback::send_all(fd, head)) return;
  if (reply.stall == Reply::Stall::AfterHeaders) return wait_until_stopped(stop);
  if (reply.byte_interval.count() > 0) {
    trickle(fd, reply.body, reply.byte_interval, stop);
  } else {
    loopback::send_all(fd, reply.body);
  }
}

}  // namespace brevlon::fake_edge
