// The few TCP socket calls the fake edge server makes, over POSIX sockets or
// Winsock, so that the server itself has one code path. Only what a loopback
// test server needs: listen on 127.0.0.1, accept, receive, send, close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string_view>

namespace brevlon::fake_edge::loopback {

#ifdef _WIN32
using Socket = std::uintptr_t;  // Winsock's SOCKET, without <winsock2.h> here
#else
using Socket = int;
#endif
// No socket: -1 on POSIX, INVALID_SOCKET on Windows.
inline constexpr Socket no_socket = static_cast<Socket>(-1);

// A socket listening on 127.0.0.1 at `port`, or at a free port for 0.
// Throws std::system_error.
Socket listen_on(std::uint16_t port);
// The port a socket is bound to.
std::uint16_t local_port(Socket listener);

// The next connection; no_socket once the listener is shut down (or fails).
Socket accept_from(Socket listener);
// Makes a blocked accept_from return. Where shutting a listener down does not
// wake it (Windows), a connection of its own stands in; accept_from returns
// that, and the caller, seeing its stop request, closes it.
void wake_acceptor(Socket listener);

// Bytes received into `buffer`: more than 0, or 0 at the end of the stream,
// less than 0 on an error. Returns less than 0 once `stop` is requested where
// shutting a connection down does not wake a blocked receive (Windows).
std::ptrdiff_t receive(Socket connection, char* buffer, std::size_t size, const std::stop_token& stop);
// True when all of `data` went out.
bool send_all(Socket connection, std::string_view data);

// Ends both directions of a connection; wakes a blocked receive on POSIX.
void shut_down(Socket socket);
void close_socket(Socket socket);

}  // namespace brevlon::fake_edge::loopback
