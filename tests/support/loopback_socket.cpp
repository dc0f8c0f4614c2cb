#include "support/loopback_socket.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace brevlon::fake_edge::loopback {

namespace {

#ifdef _WIN32
using AddressLength = int;

std::error_code last_error() { return {::WSAGetLastError(), std::system_category()}; }

// Winsock wants one WSAStartup per process before any other call; it is never
// undone, as the sockets may live until the process ends.
void start_winsock() {
  // The static initializer runs once, even with concurrent callers. Its result is kept, so every
  // later call throws the same failure again.
  static const int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0) throw std::system_error(result, std::system_category(), "WSAStartup");
}

// Winsock takes lengths as int.
int clamped(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }
#else
using AddressLength = socklen_t;

std::error_code last_error() { return {errno, std::generic_category()}; }
#endif

}  // namespace

Socket listen_on(std::uint16_t port) {
#ifdef _WIN32
  start_winsock();
  const Socket listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // No SO_REUSEADDR: on Windows it would let a second listener share the
  // port, and a port whose connections are in TIME_WAIT binds without it.
#else
  const Socket listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
  if (listener == no_socket) throw std::system_error(last_error(), "socket");
#ifndef _WIN32
  // Lets a fixed port be bound again while older connections on it are in TIME_WAIT; the result is
  // ignored.
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // The error is captured before close_socket, which could overwrite it.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
    const std::error_code error = last_error();
    close_socket(listener);
    throw std::system_error(error, "listening on 127.0.0.1");
  }
  return listener;
}

std::uint16_t local_port(Socket listener) {
  sockaddr_in address{};
  AddressLength length = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(last_error(), "getsockname");
  }
  // For port 0 the system picked a free port, and getsockname reveals which one.
  return ntohs(address.sin_port);
}

Socket accept_from(Socket listener) {
  for (;;) {
#ifdef _WIN32
    const Socket connection = ::accept(listener, nullptr, nullptr);
    if (connection != no_socket) return connection;
    if (::WSAGetLastError() == WSAECONNRESET) continue;  // reset by its client before it was accepted
#else
    const Socket connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) return connection;
    // Interrupted calls and connections aborted before acceptance are retried; any other failure
    // means the listener is unusable.
    if (errno == EINTR || errno == ECONNABORTED) continue;
#endif
    return no_socket;  // the listener was shut down
  }
}

void wake_acceptor(Socket listener) {
#ifdef _WIN32
  sockaddr_in address{};
  int length = sizeof address;
  // A throwaway connection to the listener's own address makes a pending accept return;
  // accept_loop then sees the stop and closes that connection.
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  const Socket waker = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (waker == no_socket) return;
  ::connect(waker, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::closesocket(waker);
#else
  ::shutdown(listener, SHUT_RDWR);
#endif
}

std::ptrdiff_t receive(Socket connection, char* buffer, std::size_t size, [[maybe_unused]] const std::stop_token& stop) {
#ifdef _WIN32
  // Waits in short steps, so that a stop request ends the wait.
  for (;;) {
    if (stop.stop_requested()) return -1;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(connection, &readable);
    // Polls in 50 ms steps. Winsock ignores select's first argument.
    timeval step{0, 50'000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &step);
    if (ready < 0) return -1;
    if (ready > 0) break;
  }
  return ::recv(connection, buffer, clamped(size), 0);
#else
  // Returns 0 when the peer has closed and a negative value on error, which read_request treats
  // alike.
  ssize_t got;
  do got = ::recv(connection, buffer, size, 0);
  while (got < 0 && errno == EINTR);
  return got;
#endif
}

bool send_all(Socket connection, std::string_view data) {
  while (!data.empty()) {
#ifdef _WIN32
    const int sent = ::send(connection, data.data(), clamped(data.size()), 0);
#else
    // MSG_NOSIGNAL makes a send to a vanished peer fail with an error instead of raising SIGPIPE.
    const ssize_t sent = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
#endif
    // A send that writes nothing is treated as the peer being gone, so the loop cannot spin.
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void shut_down(Socket socket) {
#ifdef _WIN32
  ::shutdown(socket, SD_BOTH);
#else
  ::shutdown(socket, SHUT_RDWR);
#endif
}

void close_socket(Socket socket) {
#ifdef _WIN32
  ::closesocket(socket);
#else
  ::close(socket);
#endif
}

}  // namespace brevlon::fake_edge::loopback
