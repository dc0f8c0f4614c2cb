#include "connection_sockets.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace brevlon::http::transport::connection_sockets {

namespace {

// A connection's socket and the process that opened it. Written by the
// threads that open and close connections (the sender's), read by a forked
// child's handler, which is then the only thread: plain atomics, so that
// the handler takes no lock and allocates nothing.
struct Slot {
  std::atomic<int> socket{-1};
  std::atomic<pid_t> owner{0};
};

// More than the connections a process has under way at once (the
// background's 64, and one per thread sending at once); a socket opened
// while all are taken goes unrecorded, and a child keeps it.
constexpr int kSlots = 512;
constinit Slot slots[kSlots];

void record(int socket) {
  const pid_t self = ::getpid();
  for (Slot& slot : slots) {
    int empty = -1;
    if (slot.socket.load(std::memory_order_relaxed) != -1) continue;
    slot.owner.store(self, std::memory_order_relaxed);
    if (slot.socket.compare_exchange_strong(empty, socket, std::memory_order_release)) return;
  }
}

// The slot is emptied before the socket is closed, so that a child never
// closes a number that may since stand for something else.
void forget(int socket) {
  for (Slot& slot : slots) {
    int recorded = socket;
    if (slot.socket.compare_exchange_strong(recorded, -1, std::memory_order_acq_rel)) return;
  }
}

// In a forked child, before anything else of the library runs there (a
// host's own child handler, registered before the library was loaded,
// may have used it: what it opened is the child's own, and stays).
void close_parents_connections() {
  const pid_t self = ::getpid();
  for (Slot& slot : slots) {
    const int socket = slot.socket.load(std::memory_order_acquire);
    if (socket == -1 || slot.owner.load(std::memory_order_relaxed) == self) continue;
    slot.socket.store(-1, std::memory_order_relaxed);
    ::close(socket);
  }
}

// Installed as the library is loaded. Should it fail (glibc keeps its first
// 48 handlers without allocating), a child keeps its parent's connections
// open, as it would without it.
[[maybe_unused]] const bool installed = pthread_atfork(nullptr, nullptr, &close_parents_connections) == 0;

}  // namespace

curl_socket_t open(void*, curlsocktype, curl_sockaddr* address) {
  const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != -1) record(socket);
  return socket;
}

int close(void*, curl_socket_t socket) {
  forget(socket);
  return ::close(socket);
}

}  // namespace brevlon::http::transport::connection_sockets
