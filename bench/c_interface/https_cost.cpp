// The CPU the client spends over plain http and over https: per blocking
// upload, and for a client idle for SECONDS with the default intervals (an
// update check and a flush every second). The servers, the loopback fake
// edge server and a TLS front for it, run in a child process of their own,
// so that only the client's CPU counts (its threads' included). The https
// requests trust the front's CA through the trusted-certificate files every
// request reads: the client is made by the runtime linked in statically, so
// that this program names those files for the same copy of it that sends.
//
// Usage: https_cost [REQUESTS [SECONDS]]   (defaults: 200 and 10)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/runtime/sdk.h"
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

constexpr const char* kData =
    R"({"commitId":1,"hash":"h","commitConfig":{"splitConfig":{}},"splits":{},)"
    R"("reducedExpression":{"type":"ObjectExpression","id":"root","objectTypeName":"Query","fields":)"
    R"({"s":{"type":"StringExpression","id":"s","value":"hello"}}}})";

// The share of a core that a client with the default intervals, served by
// `base_url`, uses over `seconds`, in percent.
double idle_client_percent(const std::string& base_url, int seconds) {
  sdk::CreateOptions options;
  options.edge_base_url = base_url;
  options.remote_logging_base_url = base_url;
  auto client = sdk::create(json::Object{}, std::nullopt, "token", types::InitQuery{types::GraphqlQuery{"{ s }"}},
                            "{}", options);
  if (!client) std::exit(1);
  (*client)->wait_for_initialization();
  const double start = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = cpu_seconds() - start;
  (*client)->close();
  return used * 100 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  if (requests < 1 || seconds < 1) return 2;
  fake_edge::clear_proxy_environment();
  int ports[2];
  if (::pipe(ports) != 0) return 1;
  const std::string bundle = (std::filesystem::temp_directory_path() / "brevlon-https-cost.pem").string();
  const pid_t servers = ::fork();
  if (servers == 0) {
    fake_edge::FakeEdgeServer server;
    server.set_reply("/init", fake_edge::Reply::ok(kData, "application/json"));
    server.set_reply("/hash", fake_edge::Reply::ok("1_h"));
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
  const std::string plain = "http://127.0.0.1:" + std::to_string(both[0]);
  const std::string tls = "https://127.0.0.1:" + std::to_string(both[1]);
  (void)cpu_per_upload_ms(tls + "/logs", 1);  // loads the trusted certificates once
  const double http_ms = cpu_per_upload_ms(plain + "/logs", requests);
  const double https_ms = cpu_per_upload_ms(tls + "/logs", requests);
  std::printf("CPU per blocking upload: http %.3f ms, https %.3f ms, https / http %.1fx\n", http_ms, https_ms,
              https_ms / http_ms);
  const double http_idle = idle_client_percent(plain, seconds);
  const double https_idle = idle_client_percent(tls, seconds);
  std::printf("idle client, default intervals: http %.2f%% of a core, https %.2f%%, https / http %.1fx\n", http_idle,
              https_idle, https_idle / http_idle);
  ::kill(servers, SIGTERM);
  ::waitpid(servers, nullptr, 0);
  std::filesystem::remove(bundle);
  return 0;
}
