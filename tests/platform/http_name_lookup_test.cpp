// A request stopped while its host name is being looked up: the lookup's
// thread is left behind, never waited for, so that neither the request nor
// the sender's thread (and with it a fork, which waits for the sender's
// step) waits on a name server that does not answer. The test program's
// own getaddrinfo stands in for such a server.
#ifndef _WIN32
#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "platform/http.h"
#include "support/fake_edge_server.h"

namespace {

// Lookups of names under ".silent.test" wait until the test releases them,
// and then find nothing; every other name goes to the system.
struct SilentNameServer {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;
};

SilentNameServer silent;

bool is_silent(const char* node) {
  constexpr std::string_view suffix = ".silent.test";
  return node != nullptr && std::string_view(node).ends_with(suffix);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (is_silent(node)) {
    std::unique_lock lock(silent.mutex);
    ++silent.waiting;
    silent.changed.notify_all();
    silent.changed.wait(lock, [] { return silent.released; });
    return EAI_NONAME;
  }
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return system(node, service, hints, result);
}

namespace brevlon::http::testing {
namespace {

using namespace std::chrono_literals;

TEST(HttpNameLookup, ARequestCancelledDuringItsLookupEndsWithoutWaitingForIt) {
  fake_edge::clear_proxy_environment();
  std::stop_source cancel;
  auto request = std::async(std::launch::async, [&cancel] {
    return get("http://edge.silent.test:1/init", {}, {}, cancel.get_token());
  });
  {
    std::unique_lock lock(silent.mutex);
    ASSERT_TRUE(silent.changed.wait_for(lock, 30s, [] { return silent.waiting > 0; }));
  }
  cancel.request_stop();
  const bool ended = request.wait_for(30s) == std::future_status::ready;
  {
    const std::scoped_lock lock(silent.mutex);
    EXPECT_FALSE(silent.released);
    silent.released = true;
    silent.changed.notify_all();
  }
  ASSERT_TRUE(ended) << "the request waited for its lookup";
  auto response = request.get();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "error sending request: cancelled");
}

}  // namespace
}  // namespace brevlon::http::testing
#endif
