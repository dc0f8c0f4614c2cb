// The edge requests ("/init", "/hash"), the reading of hash replies, and the
// update check against the loopback fake edge server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/context.h"
#include "core/runtime/edge_client.h"
#include "core/runtime/runtime_fixture.h"
#include "platform/http.h"

namespace brevlon::edge {
namespace {

using namespace std::chrono_literals;
using fake_edge::FakeEdgeServer;
using fake_edge::Reply;
using runtime_testing::CapturedStream;
using runtime_testing::client_of;
using runtime_testing::init_data;
using runtime_testing::init_data_json;

// Builds parameters with a token holding a space, "&" and "=", so the tests show it arriving
// intact as a query parameter; the variables list "b" before "a" so the body's key sorting is
// visible, and no branch is set.
RequestParameters parameters_of(const FakeEdgeServer& server) {
  return RequestParameters{.token = "to ken&=",
                           .query = types::InitQuery{types::GraphqlQuery{"{ a }"}},
                           .variables = json::Object{{"b", json::Array{json::Value(true)}}, {"a", json::Value(1)}},
                           .language = Language::Python,
                           .edge_base_url = server.base_url(),
                           .branch_name = std::nullopt};
}

// The body expected from parameters_of: no whitespace, keys sorted at every level ("code" before
// "type", "a" before "b"), the language written as "python" under sdkType, and sdk_version spliced
// in as a string.
const std::string expected_body =
    R"({"query":{"code":"{ a }","type":"GraphqlQuery"},"sdkType":"python","sdkVersion":")" + std::string(sdk_version) +
    R"(","variables":{"a":1,"b":[true]}})";

// Returns the recorded request's parameter names in the order the recording holds them, so a test
// can check both which parameters were sent and their order.
std::vector<std::string> parameter_names(const fake_edge::RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.parameters) names.push_back(name);
  return names;
}

class EdgeFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  FakeEdgeServer server;
};

// Besides the graphql form, a stored query is written by its id, Rust becomes "rust", and empty
// variables still appear as {}.
TEST_F(EdgeFetch, TheBodyIsCompactWithSortedKeys) {
  EXPECT_EQ(request_body(parameters_of(server)), expected_body);
  auto stored = parameters_of(server);
  stored.query = types::InitQuery{types::StoredQuery{"q1"}};
  stored.language = Language::Rust;
  stored.variables = json::Object{};
  EXPECT_EQ(request_body(stored), R"({"query":{"id":"q1","type":"StoredQuery"},"sdkType":"rust","sdkVersion":")" +
                                      std::string(sdk_version) + R"(","variables":{}})");
}

TEST_F(EdgeFetch, InitRequestSendsTokenBodyAndBranchOnlyWhenSet) {
  // The "//init" reply, with commit 6, is reached only once the base URL ends in a slash, so the
  // commit id read back tells which path the third request used.
  server.set_reply("/init", Reply::ok(init_data_json(5, "x"), "application/json"));
  server.set_reply("//init", Reply::ok(init_data_json(6, "y")));
  auto parameters = parameters_of(server);
  auto data = init_request(parameters);
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_EQ(data->commit_id, 5u);
  EXPECT_EQ(data->hash, "x");

  // A branch with a slash and a space must arrive as given; this second request's data is only
  // checked for success.
  parameters.branch_name = "feature/a b";
  ASSERT_TRUE(init_request(parameters).ok());
  parameters.edge_base_url += "/";
  data = init_request(parameters);
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_EQ(data->commit_id, 6u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/init");
  // With no branch set, only token and body are sent, token first.
  EXPECT_EQ(parameter_names(requests[0]), (std::vector<std::string>{"token", "body"}));
  EXPECT_EQ(requests[0].parameter("token"), "to ken&=");
  EXPECT_EQ(requests[0].parameter("body"), expected_body);
  EXPECT_EQ(parameter_names(requests[1]), (std::vector<std::string>{"token", "body", "branch"}));
  EXPECT_EQ(requests[1].parameter("branch"), "feature/a b");
  EXPECT_EQ(requests[2].path, "//init") << "the path is appended to the base as text";
}

// Queued replies answer one request each in turn: the first call meets the 404, the second a JSON
// body lacking reducedExpression, whose error must name that field.
TEST_F(EdgeFetch, InitRequestFailsOnErrorStatusesAndUnreadableData) {
  server.queue_reply("/init", Reply::status_only(404));
  server.queue_reply("/init", Reply::ok(R"({"hash":"x"})"));
  auto failed = init_request(parameters_of(server));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "HTTP status 404 (client error)");
  failed = init_request(parameters_of(server));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("reducedExpression"), std::string::npos) << failed.error().message;
}

// The first reply has no charset and is read as UTF-8; the second declares ISO-8859-1, and its
// single non-ASCII byte must come back as its two-byte UTF-8 form in the hash. Hash requests carry
// the same token and body as "/init".
TEST_F(EdgeFetch, HashRequestReadsTheDecodedReply) {
  server.queue_reply("/hash", Reply::ok("7_a_b"));
  server.queue_reply("/hash", Reply::ok("8_caf\xE9", "text/plain; charset=ISO-8859-1"));
  EXPECT_EQ(hash_request(parameters_of(server)).value(), (CommitHash{"a_b", 7}));
  EXPECT_EQ(hash_request(parameters_of(server)).value(), (CommitHash{"caf\xC3\xA9", 8}));
  const auto requests = server.requests("/hash");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(parameter_names(requests[0]), (std::vector<std::string>{"token", "body"}));
  EXPECT_EQ(requests[0].parameter("body"), expected_body);
}

// The commit id is the text before the first underscore, read as an unsigned 64-bit number;
// everything after it, more underscores or nothing at all, is the hash. A leading "+" and leading
// zeros pass; a space, "-", a letter or an empty number fail, and text with no underscore fails
// with the whole text quoted. 18446744073709551615 is the largest 64-bit value and parses, while
// one more overflows.
TEST(EdgeFetchHashReply, SplitsAtTheFirstUnderscore) {
  const struct {
    std::string text;
    std::optional<CommitHash> hash;
    std::string error;
  } cases[] = {
      {"7_a_b", CommitHash{"a_b", 7}, ""},
      {"5_", CommitHash{"", 5}, ""},
      {"+5_x", CommitHash{"x", 5}, ""},
      {"007_x", CommitHash{"x", 7}, ""},
      {"18446744073709551615_x", CommitHash{"x", 18446744073709551615u}, ""},
      {"abc", std::nullopt, "Invalid hash response: abc"},
      {"", std::nullopt, "Invalid hash response: "},
      {"_x", std::nullopt, "cannot parse integer from empty string"},
      {" 5_x", std::nullopt, "invalid digit found in string"},
      {"+_x", std::nullopt, "invalid digit found in string"},
      {"-5_x", std::nullopt, "invalid digit found in string"},
      {"5a_x", std::nullopt, "invalid digit found in string"},
      {"18446744073709551616_x", std::nullopt, "number too large to fit in target type"},
  };
  // Each case must either parse to its hash or fail with exactly its message; the text is streamed
  // so a failure names its case.
  for (const auto& c : cases) {
    auto parsed = parse_hash_reply(c.text);
    if (c.hash) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
      EXPECT_EQ(*parsed, *c.hash) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message, c.error) << c.text;
    }
  }
}

// A byte order mark decides the encoding over any charset, even a conflicting one, and is dropped;
// otherwise the charset parameter decides, found among other parameters, in any case and quoted or
// not; with none, or an unknown label, UTF-8 is used. Bytes that cannot be decoded, including an
// unpaired UTF-16 surrogate or an odd trailing byte, are replaced rather than rejected.
TEST(EdgeFetchHashReply, DecodesByByteOrderMarkThenCharsetThenUtf8) {
  const struct {
    std::string body;
    std::string content_type;
    std::string text;
  } cases[] = {
      {"5_x", "", "5_x"},
      {"5_\xC3\xA9", "text/plain", "5_\xC3\xA9"},
      {"5_\xFF", "", "5_\xEF\xBF\xBD"},
      {"\xEF\xBB\xBF" "5_x", "text/plain; charset=iso-8859-1", "5_x"},
      {"5_\xE9", "text/plain; charset=iso-8859-1", "5_\xC3\xA9"},
      {"5_\xE9", "text/plain;charset=\"Latin1\"", "5_\xC3\xA9"},
      {"5_\x80", "text/plain; format=flowed; charset=windows-1252", "5_\xE2\x82\xAC"},
      {"5_\xE9", "text/plain; charset=unknown-label", "5_\xEF\xBF\xBD"},
      {"5_\xB1", "text/plain; charset=ISO-8859-2", "5_\xC4\x85"},
      {"5_\xC1", "text/plain; charset=\"koi8-r\"", "5_\xD0\xB0"},
      {"5_\x80\x81\x30\x81\x30", "text/plain; charset=gbk", "5_\xE2\x82\xAC\xC2\x80"},
      {std::string("5\0_\0x\0", 6), "text/plain; charset=utf-16le", "5_x"},
      {std::string("\0" "5\0_\0x", 6), "text/plain; charset=UTF-16BE", "5_x"},
      {std::string("\xFF\xFE" "5\0_\0x\0", 8), "text/plain; charset=utf-8", "5_x"},
      {std::string("\xFE\xFF\0" "5\0_\xD8\x3D\xDE\x00", 10), "", "5_\xF0\x9F\x98\x80"},
      {std::string("\xFF\xFE" "5\0_\0\x3D\xD8", 8), "", "5_\xEF\xBF\xBD"},
      {std::string("\xFF\xFE" "5\0_", 5), "", "5\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_reply_text(c.body, c.content_type), c.text) << c.content_type;
}

// Installed commit 5 with hash "x"; the update check's first tick is due at
// start-up, the next one a minute later, so each client checks exactly once.
class EdgeFetchUpdateCheck : public EdgeFetch {
 protected:
  // The client starts already holding commit 5 with hash "x", and "/init" would return the same
  // data, so a fetch shows up only as a second "/init" request and the one-minute refresh leaves
  // just the start-up check.
  static context::Handle start_checking(FakeEdgeServer& edge, const std::string& hash_reply) {
    edge.set_reply("/init", Reply::ok(init_data_json(5, "x")));
    edge.set_reply("/hash", Reply::ok(hash_reply));
    auto arguments = client_of(edge);
    arguments.init_data = init_data(5, "x");
    arguments.init_data_refresh_interval_ms = 60'000;
    return context::Context::initialize(std::move(arguments)).value();
  }
};

// A lower commit never fetches, and neither does the installed hash at any commit ("6_x"); a new
// hash at the same or a higher commit fetches. An unreadable reply writes one line, prefixed
// "Failed to fetch latest commit hash: ", and fetches nothing.
TEST_F(EdgeFetchUpdateCheck, FetchesOnlyForANewHashAtTheSameOrAHigherCommit) {
  const struct {
    std::string reply;
    bool fetches;
    std::string message;
  } cases[] = {
      {"4_y", false, ""},
      {"5_x", false, ""},
      {"6_x", false, ""},
      {"5_y", true, ""},
      {"6_y", true, ""},
      {"abc", false, "Failed to fetch latest commit hash: Invalid hash response: abc"},
      {" 6_y", false, "Failed to fetch latest commit hash: invalid digit found in string"},
  };
  // Each case gets its own server and captured standard error, so requests and lines of one case
  // cannot count toward another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeEdgeServer edge;
    CapturedStream err(stderr);
    auto client = start_checking(edge, c.reply);
    ASSERT_TRUE(edge.wait_for_requests("/hash", 1, 10s)) << "the first check runs at start-up";
    // Close abandons a check in progress: wait for its outcome, a fetch or a
    // message, first, and give a check that has neither time to decide.
    ASSERT_TRUE(edge.wait_for_requests("/init", c.fetches ? 2 : 1, 10s));
    // A reported failure is awaited until its line appears; a quiet no-fetch case can show
    // nothing, so it is given a fixed 200 ms instead.
    if (!c.message.empty()) {
      ASSERT_TRUE(runtime_testing::eventually([&] { return !err.lines().empty(); }));
    } else if (!c.fetches) {
      std::this_thread::sleep_for(200ms);
    }
    client->close();
    // Counting after close confirms no extra fetch came in after the wait.
    EXPECT_EQ(edge.requests("/init").size(), c.fetches ? 2u : 1u);
    const auto lines = err.lines();
    if (c.message.empty()) {
      EXPECT_TRUE(lines.empty()) << lines[0];
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.message});
    }
  }
}

// No init data is given, so the client fetches "/init" itself; the 500 from "/hash" must be
// reported once, with the status and its class.
TEST_F(EdgeFetchUpdateCheck, ReportsAFailedRequest) {
  server.set_reply("/hash", Reply::status_only(500));
  CapturedStream err(stderr);
  auto arguments = client_of(server);
  arguments.init_data_refresh_interval_ms = 60'000;
  server.set_reply("/init", Reply::ok(init_data_json(5, "x")));
  auto client = context::Context::initialize(std::move(arguments)).value();
  ASSERT_TRUE(runtime_testing::eventually([&] { return !err.lines().empty(); }));
  client->close();
  EXPECT_EQ(err.lines(), std::vector<std::string>{"Failed to fetch latest commit hash: HTTP status 500 (server error)"});
}

// Without init data, the initial "/init" and the one the check triggers race; the check sees
// nothing installed, so even "5_x" makes it fetch.
TEST_F(EdgeFetchUpdateCheck, FetchesAgainWhenItDecidesBeforeTheInitialFetchInstalls) {
  // Whichever "/init" comes first is held until the other has installed.
  auto gate = std::make_shared<fake_edge::Gate>();
  auto held = Reply::ok(init_data_json(5, "x"));
  held.gate = gate;
  server.queue_reply("/init", held);
  server.set_reply("/init", Reply::ok(init_data_json(5, "x")));
  server.set_reply("/hash", Reply::ok("5_x"));
  auto arguments = client_of(server);
  arguments.init_data_refresh_interval_ms = 60'000;
  auto client = context::Context::initialize(std::move(arguments)).value();

  // Two "/init" requests prove the check fetched; the held one cannot finish until one fetch has
  // installed, and only then is the gate opened.
  ASSERT_TRUE(server.wait_for_requests("/init", 2, 10s));
  ASSERT_TRUE(runtime_testing::eventually([&] { return client->read()->init_data.has_value(); }));
  gate->open();
  client->close();
  // Both fetches carry hash "x", so whichever installs last leaves "x", and one "/hash" request
  // shows no second check ran.
  EXPECT_EQ(client->read()->init_data->hash, "x");
  EXPECT_EQ(server.requests("/hash").size(), 1u);
}

TEST_F(EdgeFetchUpdateCheck, CatchesUpOnTicksMissedDuringASlowCheck) {
  // Ticks every 3 s; the first check's reply is held for more than two
  // periods, so two ticks and more are overdue when it comes. They are taken
  // at once, before a schedule restarted after the slow check would have its
  // first tick: that a busy machine meets, since a held reply only makes
  // more ticks overdue.
  const auto slow_gate = std::make_shared<fake_edge::Gate>();
  auto slow = Reply::ok("5_x");
  slow.gate = slow_gate;
  server.queue_reply("/hash", slow);
  server.set_reply("/hash", Reply::ok("5_x"));
  server.set_reply("/init", Reply::ok(init_data_json(5, "x")));
  auto arguments = client_of(server);
  arguments.http_limits = {};  // a held reply is within the default limits
  arguments.init_data_refresh_interval_ms = 3000;
  auto client = context::Context::initialize(std::move(arguments)).value();

  // Worked timing: the slow check starts at 0 and is released at about 6.5 s, when the 3 s and 6 s
  // ticks are overdue; both must run within 2.5 s, by about 9 s, whereas a schedule restarted at
  // 6.5 s would not tick until 9.5 s.
  ASSERT_TRUE(server.wait_for_requests("/hash", 1, 10s));
  std::this_thread::sleep_for(6500ms);
  slow_gate->open();
  const bool caught_up = server.wait_for_requests("/hash", 3, 2500ms);
  client->close();
  EXPECT_TRUE(caught_up) << "2 more checks overdue; on a schedule restarted after the slow check the first would "
                            "only come 3 s after it";
}

}  // namespace
}  // namespace brevlon::edge
