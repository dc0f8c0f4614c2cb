// How much of its reply a request reads, sent at once or in the background:
// a request that wants the status only (an upload) is done at a 2xx status
// whatever its body does, and a reply read whole is the server's answer even
// when no memory is left to copy its header texts.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "platform/http.h"
#include "support/fake_edge_server.h"

// The thread sanitizer's runtime brings an allocator of its own, which a
// program cannot replace: the test that fails one allocation is skipped
// there.
#if defined(__SANITIZE_THREAD__)
#define BREVLON_REPLACES_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BREVLON_REPLACES_NEW 0
#endif
#endif
#ifndef BREVLON_REPLACES_NEW
#define BREVLON_REPLACES_NEW 1
#endif

namespace brevlon::http::testing {
namespace {

// While not 0, every allocation of exactly this many bytes fails, on every
// thread (the exchange may run on one of the library's): a size that only
// the copy of one header text has.
std::atomic<std::size_t> failing_size{0};
std::atomic<std::size_t> failed_allocations{0};

}  // namespace
}  // namespace brevlon::http::testing

#if BREVLON_REPLACES_NEW
// The program's allocator, so that one chosen copy can fail. Not inlined
// into this file's code, where the compiler would see malloc's memory given
// to a delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
  using brevlon::http::testing::failed_allocations;
  using brevlon::http::testing::failing_size;
  if (const std::size_t failing = failing_size.load(std::memory_order_relaxed); failing != 0 && size == failing) {
    failed_allocations.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#endif

namespace brevlon::http::testing {
namespace {

using namespace std::chrono_literals;
using fake_edge::FakeEdgeServer;
using fake_edge::Reply;

using Outcome = Result<Response, RequestError>;

// A guard against a hang only: every request here ends long before it,
// unless it reads a body that never ends.
const Limits kLimits{.request_timeout = 30s};

// Sends one POST of "{}" to `url`, at once or in the background, and gives
// its outcome once it has come.
class Sender {
 public:
  Sender(bool background, std::string url, Read read) {
    if (!background) {
      thread_ = std::thread([this, url, read] {
        try {
          done(post_json(url, "{}", kLimits, {}, read));
        } catch (const std::bad_alloc&) {
          done(RequestError{{"post_json threw std::bad_alloc"}, std::nullopt});
        }
      });
      return;
    }
    post_json_in_background(url, "{}", kLimits, {}, completion([this](Outcome outcome) { done(std::move(outcome)); }),
                            read);
  }
  ~Sender() {
    if (thread_.joinable()) thread_.join();
  }

  Outcome outcome() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(came_.wait_for(lock, 60s, [this] { return outcome_.has_value(); })) << "no outcome came";
    return outcome_.value_or(RequestError{{"no outcome"}, std::nullopt});
  }

 private:
  void done(Outcome outcome) {
    const std::scoped_lock lock(mutex_);
    outcome_ = std::move(outcome);
    came_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable came_;
  std::optional<Outcome> outcome_;
  std::thread thread_;
};

class HttpReply : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  std::string url(const std::string& path) const { return server.base_url() + path; }

  FakeEdgeServer server;
};

const bool kPaths[] = {false, true};
const char* path_name(bool background) { return background ? "in the background" : "at once"; }

// A 200 whose body stops short of its announced length.
Reply cut_short() {
  Reply reply = Reply::ok("cut");
  reply.with_length = false;
  reply.headers = {{"Content-Length", "100"}};
  return reply;
}

// A 200 whose body comes a byte every half second: over 8 minutes in all,
// far past kLimits.
Reply dripping() {
  Reply reply = Reply::ok(std::string(1000, 'x'));
  reply.byte_interval = 500ms;
  return reply;
}

TEST_F(HttpReply, AStatusOnlyRequestIsDoneAtA2xxWhateverTheBodyDoes) {
  server.set_reply("/cut", cut_short());
  server.set_reply("/dripping", dripping());
  server.set_reply("/moved", Reply::redirect(307, "/dripping"));
  server.set_reply("/failing", Reply::status_only(500));
  const struct {
    const char* path;
    Read read;
    bool succeeds;
  } cases[] = {
      {"/cut", Read::Status, true},
      {"/dripping", Read::Status, true},
      {"/moved", Read::Status, true},     // redirects are followed as before
      {"/failing", Read::Status, false},  // and error statuses are errors
      {"/cut", Read::Whole, false},       // a body read whole must be whole
  };
  for (const bool background : kPaths) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (c.read == Read::Status ? ", status only, " : ", whole, ") +
                   path_name(background));
      const Outcome outcome = Sender(background, url(c.path), c.read).outcome();
      ASSERT_EQ(outcome.ok(), c.succeeds) << (outcome ? outcome->body : outcome.error().message);
      if (outcome) {
        EXPECT_EQ(outcome->status, 200);
        EXPECT_EQ(outcome->content_type, "");
        EXPECT_EQ(outcome->body, "");
      } else if (std::string(c.path) == "/failing") {
        EXPECT_EQ(outcome.error().status, 500);
      } else {
        EXPECT_EQ(outcome.error().status, std::nullopt);
      }
    }
  }
  EXPECT_EQ(server.requests("/dripping").size(), 4u);
  for (const auto& request : server.requests("/dripping")) EXPECT_EQ(request.body, "{}");
}

TEST_F(HttpReply, AReplyReadWholeIsTheAnswerWithoutMemoryForItsHeaderTexts) {
  if (!BREVLON_REPLACES_NEW) GTEST_SKIP() << "the thread sanitizer's allocator cannot be replaced";
  // A content type that only its copies allocate for: 777 characters and
  // the terminator.
  Reply whole = Reply::ok("whole body", "text/plain; x=" + std::string(763, 'y'));
  ASSERT_EQ(whole.content_type.size(), 777u);
  std::size_t arrived = 0;
  for (const bool background : kPaths) {
    SCOPED_TRACE(path_name(background));
    whole.gate = std::make_shared<fake_edge::Gate>();
    server.set_reply("/logs", whole);
    Sender sender(background, url("/logs"), Read::Whole);
    // The server has made its own copy of the reply by now.
    ASSERT_TRUE(server.wait_for_requests("/logs", ++arrived, 30s));
    const std::size_t failed_before = failed_allocations.load();
    failing_size = 778;
    whole.gate->open();
    const Outcome outcome = sender.outcome();
    failing_size = 0;
    EXPECT_GT(failed_allocations.load(), failed_before) << "no copy of the content type failed";
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->status, 200);
    EXPECT_EQ(outcome->content_type, "");
    EXPECT_EQ(outcome->body, "whole body");
  }
}

}  // namespace
}  // namespace brevlon::http::testing
