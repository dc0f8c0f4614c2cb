// The fake server itself, where tests rely on more than a plain exchange:
// requests are recorded before their reply, queued replies go first, and
// stopping never waits for a held or stalled reply.
#include <gtest/gtest.h>

#include <future>

#include "platform/http.h"
#include "support/fake_edge_server.h"

namespace brevlon::fake_edge::testing {
namespace {

using namespace std::chrono_literals;

class FakeEdgeServerTest : public ::testing::Test {
 protected:
  // Runs once, before any test of the suite, so every request below is sent after
  // clear_proxy_environment has run.
  static void SetUpTestSuite() { clear_proxy_environment(); }
};

TEST_F(FakeEdgeServerTest, RecordsARequestBeforeItsHeldReplyIsReleased) {
  FakeEdgeServer server;
  auto gate = std::make_shared<Gate>();
  Reply held = Reply::ok("released");
  held.gate = gate;
  server.set_reply("/init", held);
  const std::string url = server.base_url() + "/init";
  // The request runs on its own thread because http::get blocks while the gate holds its reply.
  auto response = std::async(std::launch::async, [&] { return http::get(url, {{"token", "t"}}); });
  ASSERT_TRUE(server.wait_for_requests("/init", 1, 20s));
  EXPECT_EQ(server.requests("/init")[0].parameter("token"), "t");
  // Polls the future without blocking. Still pending after wait_for_requests returned true shows
  // that the request was recorded before its reply went out.
  EXPECT_EQ(response.wait_for(0s), std::future_status::timeout);  // still held
  gate->open();
  auto result = response.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->body, "released");
}

TEST_F(FakeEdgeServerTest, QueuedRepliesComeFirstThenTheSetOne) {
  FakeEdgeServer server;
  server.set_reply("/hash", Reply::ok("later"));
  server.queue_reply("/hash", Reply::ok("first"));
  server.queue_reply("/hash", Reply::status_only(500));
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    // Takes the two queued replies in order, then the set one, which stays for later requests.
    auto response = http::get(server.base_url() + "/hash", {});
    seen.push_back(response ? response->body : response.error().message);
  }
  // A 500 comes back as an error, not a response, so its message stands in the list in place of a
  // body.
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "HTTP status 500 (server error)", "later"}));
  // Unscripted: POST /logs is accepted, everything else is not found.
  EXPECT_TRUE(http::post_json(server.base_url() + "/logs", "{}"));
  EXPECT_FALSE(http::get(server.base_url() + "/other", {}));
  // Five requests in all: three to /hash, one to /logs and one to /other. The not-found one counts
  // too, and a zero wait answers at once.
  EXPECT_FALSE(server.wait_for_requests(6, 0ms));
  EXPECT_TRUE(server.wait_for_requests(5, 0ms));
}

TEST_F(FakeEdgeServerTest, StoppingEndsHeldAndStalledReplies) {
  // Declared outside the block so that the futures outlive the server. Its destructor at the
  // closing brace must end both requests, or get would block on a gate that never opens.
  std::future<Result<http::Response, http::RequestError>> held, stalled;
  {
    FakeEdgeServer server;
    Reply waits = Reply::ok("never");
    waits.gate = std::make_shared<Gate>();
    server.set_reply("/init", waits);
    Reply silent = Reply::ok("never");
    silent.stall = Reply::Stall::AfterHeaders;
    server.set_reply("/hash", silent);
    const std::string base = server.base_url();
    held = std::async(std::launch::async, [base] { return http::get(base + "/init", {}); });
    stalled = std::async(std::launch::async, [base] { return http::get(base + "/hash", {}); });
    ASSERT_TRUE(server.wait_for_requests(2, 20s));
  }
  EXPECT_FALSE(held.get());
  EXPECT_FALSE(stalled.get());
}

}  // namespace
}  // namespace brevlon::fake_edge::testing
