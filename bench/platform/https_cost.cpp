// The CPU one blocking upload costs the client over plain http and over
// https, against the loopback fake edge server and a TLS front for it, both
// in a child process of their own, so that only the client's CPU counts
// (its sender thread's included). The https requests trust the front's CA
// through the trusted-certificate files every request reads.
//
// Usage: https_cost [REQUESTS]   (default: 200)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/http.h"
#include "platform/trust_files.h"
#include "support/fake_edge_server.h"
#include "support/tls_front.h"

namespace {

using namespace brevlon;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The client's CPU per upload to `url`, in milliseconds.
double cpu_per_upload_ms(const std::string& url, int requests) {
  const double start = cpu_seconds();
  for (int i = 0; i < requests; ++i) {
    auto sent = http::post_json(url, R"({"logs":[]})", {}, {}, http::Read::Status);
    if (!sent) {
      std::fprintf(stderr, "%s\n", sent.error().message.c_str());
      std::exit(1);
    }
  }
  return (cpu_seconds() - start) * 1000 / requests;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
  if (requests < 1) return 2;
  fake_edge::clear_proxy_environment();
  int ports[2];
  if (::pipe(ports) != 0) return 1;
  const std::string bundle = (std::filesystem::temp_directory_path() / "brevlon-https-cost.pem").string();
  const pid_t servers = ::fork();
  if (servers == 0) {
    fake_edge::FakeEdgeServer server;
    fake_edge::TestCa ca;
    fake_edge::TlsFront front(server.port(), ca, "127.0.0.1");
    std::ofstream(bundle) << ca.pem();
    const std::uint16_t both[2] = {server.port(), front.port()};
    (void)!::write(ports[1], both, sizeof both);
    ::pause();
    ::_exit(0);
  }
  std::uint16_t both[2] = {};
  if (::read(ports[0], both, sizeof both) != sizeof both) return 1;
  http::use_trust_files(bundle, "");
  const std::string plain = "http://127.0.0.1:" + std::to_string(both[0]) + "/logs";
  const std::string tls = "https://127.0.0.1:" + std::to_string(both[1]) + "/logs";
  (void)cpu_per_upload_ms(tls, 1);  // loads the trusted certificates once
  const double http_ms = cpu_per_upload_ms(plain, requests);
  const double https_ms = cpu_per_upload_ms(tls, requests);
  std::printf("CPU per blocking upload: http %.3f ms, https %.3f ms, https / http %.1fx\n", http_ms, https_ms,
              https_ms / http_ms);
  ::kill(servers, SIGTERM);
  ::waitpid(servers, nullptr, 0);
  std::filesystem::remove(bundle);
  return 0;
}
