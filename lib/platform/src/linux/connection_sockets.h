// The sockets of the library's connections: opened close-on-exec, so that
// no program the host starts holds one, and recorded, so that a forked
// child closes those of its parent at once (a child handler the library
// installs as it is loaded). A child would otherwise hold its parent's
// connections under way at the fork for its whole life: their servers
// would see them open until it ends.
#pragma once

#include "curl_handles.h"

namespace brevlon::http::transport::connection_sockets {

// libcurl's CURLOPT_OPENSOCKETFUNCTION and CURLOPT_CLOSESOCKETFUNCTION.
curl_socket_t open(void*, curlsocktype, curl_sockaddr* address);
int close(void*, curl_socket_t socket);

}  // namespace brevlon::http::transport::connection_sockets
