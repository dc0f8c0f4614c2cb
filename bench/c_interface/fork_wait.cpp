// How long a fork takes while the library works: the fork waits until no
// thread of the library is inside libcurl, OpenSSL, ICU or iconv.
//
// Forks FORKS times with nothing of the library running, then FORKS times
// beside 4 https clients that check for data and flush every 5 ms and 64
// final uploads of freed clients in flight; each child exits at once.
// Prints the median and the 99th percentile of the time fork takes in the
// parent, for both. The https clients' server hangs up on every connection,
// so each of their requests does its TLS work and fails at once; the
// uploads' endpoint never answers, so they stay in flight (each for up to
// its 10 seconds: FORKS is kept below that).
//
// Usage: fork_wait [FORKS]   (default: 300)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "brevlon.h"
#include "support/loopback_socket.h"

namespace {

namespace loopback = brevlon::fake_edge::loopback;
using Clock = std::chrono::steady_clock;

constexpr const char* kData =
    R"({"commitId":1,"hash":"h","commitConfig":{"splitConfig":{}},"splits":{},)"
    R"("reducedExpression":{"type":"ObjectExpression","id":"root","objectTypeName":"Query","fields":)"
    R"({"s":{"type":"StringExpression","id":"s","value":"hello"}}}})";
constexpr const char* kFragments = R"({"Query":{"objectTypeName":"Query","selection":{"s":{}}}})";
constexpr const char* kQuery = R"({"type":"StoredQuery","id":"q"})";

// A loopback server that hangs up on every connection (or, `silent`, holds
// each one open without a word). Runs until the process ends.
std::string serve(bool silent) {
  const loopback::Socket listener = loopback::listen_on(0);
  std::thread([listener, silent] {
    for (std::vector<loopback::Socket> held;;) {
      const loopback::Socket connection = loopback::accept_from(listener);
      if (connection == loopback::no_socket) return;
      if (silent) {
        held.push_back(connection);
      } else {
        loopback::close_socket(connection);
      }
    }
  }).detach();
  return std::to_string(loopback::local_port(listener));
}

std::uint32_t new_client(const std::string& edge, const std::string& logs, int period_ms) {
  const std::string options = R"({"edge_base_url":")" + edge + R"(","remote_logging_base_url":")" + logs +
                              R"(","init_data_refresh_interval_ms":)" + std::to_string(period_ms) +
                              R"(,"logs_flush_interval_ms":)" + std::to_string(period_ms) + "}";
  const NodeResult root = create("{}", kData, "token", kQuery, kFragments, options.c_str());
  if (root.has_error) std::exit(2);
  const NodeResult field = node_get_field(root.id, "s", "{}");
  if (!field.has_error) {
    (void)node_evaluate(field.id);
    node_free(field.id);
  }
  return root.id;
}

// The time each of `count` forks took in the parent, in microseconds, sorted.
std::vector<double> time_forks(int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ::waitpid(child, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::sort(times.begin(), times.end());
  return times;
}

void print(const char* what, const std::vector<double>& times) {
  std::printf("%-52s median %8.1f us   99th percentile %8.1f us\n", what, times[times.size() / 2],
              times[times.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  const int forks = argc > 1 ? std::atoi(argv[1]) : 300;
  if (forks < 10) return 2;
  const std::string hanging_up = "https://127.0.0.1:" + serve(false);
  const std::string silent = "http://127.0.0.1:" + serve(true);
  print("fork, the library idle", time_forks(forks));

  std::atomic<bool> running{true};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      const std::uint32_t root = new_client(hanging_up, hanging_up, 5);
      while (running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      node_free(root);
    });
  }
  for (int i = 0; i < 64; ++i) node_free(new_client(silent, silent, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  print("fork, beside 4 https clients and 64 uploads in flight", time_forks(forks));
  running.store(false);
  for (std::thread& client : clients) client.join();
  return 0;
}
