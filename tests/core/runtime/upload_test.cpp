// The upload's JSON body byte for byte, and its POST to the loopback
// logging endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/backend_logger.h"
#include "support/fake_edge_server.h"

namespace brevlon::backend_logger {
namespace {

using namespace std::chrono_literals;
using fake_edge::FakeEdgeServer;
using fake_edge::Reply;

// 09:08:07 on 5 March 2024 plus the fraction.
clock::Time at(std::chrono::nanoseconds fraction) {
  // The date is built as sys_days and the time of day is then added. The fraction parameter lets
  // tests check how createdAt renders digits below a second.
  return clock::Time(std::chrono::sys_days(std::chrono::year(2024) / 3 / 5)) + 9h + 8min + 7s + fraction;
}

// Every list is filled with values that test the writer: the largest uint64 count, a quote in an
// expression id, and a newline in a message. It also has continuous values that are an integer, a
// fraction, 1.0 and a negative, and nulls for optional fields left empty.
CreateLogsInput full_record() {
  CreateLogsInput input;
  input.evaluations = {{"7", 2, "e1"}, {"8", std::numeric_limits<std::uint64_t>::max(), "e\"2"}};
  input.events = {{"7", at(0ns), "Clicked", R"({"a":1})"}};
  // The created_at fractions show how much of the second is written. Zero writes none, 120 ms
  // writes ".120", 120 us writes ".000120", and 123456789 ns writes all nine digits.
  input.exposures = {
      {.assignment = {{std::nullopt, "d1", "arm", EntryType::Discrete},
                      {json::Number(3), "d2", std::nullopt, EntryType::Continuous},
                      {json::Number(0.25), "d3", std::nullopt, EntryType::Continuous},
                      {json::Number(1.0), "d4", std::nullopt, EntryType::Continuous},
                      {json::Number(-2), "d5", std::nullopt, EntryType::Continuous}},
       .commit_id = "7",
       .created_at = at(120ms),
       .event_object_type_name = std::nullopt,
       .event_payload_json = std::nullopt,
       .split_id = "s",
       .unit_id = "u"},
      {.assignment = {},
       .commit_id = "7",
       .created_at = at(120us),
       .event_object_type_name = "T",
       .event_payload_json = "{}",
       .split_id = "s2",
       .unit_id = "u2"},
  };
  input.idempotency_key = "k";
  input.logs = {{"7", at(123456789ns), types::LogLevel::Error, "boom\n", "{}"}};
  input.token = "tok";
  return input;
}

// The top-level keys and most record keys come in alphabetical order. Each log, however, places
// "type":"SDKMessage" between level and message. Strings are JSON-escaped, and 1.0 keeps its
// decimal point while 3 and -2 print as integers.
TEST(Upload, WritesTheRecordInItsFixedKeyOrder) {
  EXPECT_EQ(serialize(full_record()),
            R"({"evaluations":[{"commitId":"7","count":2,"expressionId":"e1"},)"
            R"({"commitId":"8","count":18446744073709551615,"expressionId":"e\"2"}],)"
            R"("events":[{"commitId":"7","createdAt":"2024-03-05T09:08:07Z","eventObjectTypeName":"Clicked",)"
            R"("eventPayloadJson":"{\"a\":1}"}],)"
            R"("exposures":[{"assignment":[)"
            R"({"continuousValue":null,"dimensionId":"d1","discreteArmId":"arm","entryType":"Discrete"},)"
            R"({"continuousValue":3,"dimensionId":"d2","discreteArmId":null,"entryType":"Continuous"},)"
            R"({"continuousValue":0.25,"dimensionId":"d3","discreteArmId":null,"entryType":"Continuous"},)"
            R"({"continuousValue":1.0,"dimensionId":"d4","discreteArmId":null,"entryType":"Continuous"},)"
            R"({"continuousValue":-2,"dimensionId":"d5","discreteArmId":null,"entryType":"Continuous"}],)"
            R"("commitId":"7","createdAt":"2024-03-05T09:08:07.120Z","eventObjectTypeName":null,)"
            R"("eventPayloadJson":null,"splitId":"s","unitId":"u"},)"
            R"({"assignment":[],"commitId":"7","createdAt":"2024-03-05T09:08:07.000120Z","eventObjectTypeName":"T",)"
            R"("eventPayloadJson":"{}","splitId":"s2","unitId":"u2"}],)"
            R"("idempotencyKey":"k",)"
            R"("logs":[{"commitId":"7","createdAt":"2024-03-05T09:08:07.123456789Z","level":"Error",)"
            R"("type":"SDKMessage","message":"boom\n","metadataJson":"{}"}],)"
            R"("token":"tok"})");
}

// Lists with no entries are still written, as [], rather than left out.
TEST(Upload, WritesEmptyListsAsEmptyArrays) {
  CreateLogsInput input;
  input.idempotency_key = "k";
  input.logs = {{"1", at(0ns), types::LogLevel::Error, "m", "{}"}};
  input.token = "t";
  EXPECT_EQ(serialize(input),
            R"({"evaluations":[],"events":[],"exposures":[],"idempotencyKey":"k","logs":[{"commitId":"1",)"
            R"("createdAt":"2024-03-05T09:08:07Z","level":"Error","type":"SDKMessage","message":"m",)"
            R"("metadataJson":"{}"}],"token":"t"})");
}

class UploadTest : public ::testing::Test {
 protected:
  // Proxy variables are cleared once for the suite so requests reach the loopback server directly.
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  FakeEdgeServer server;
};

// The second call's base URL ends in "/", so appending "/logs" as text yields "//logs". Only that
// route is given an explicit 200.
TEST_F(UploadTest, PostsTheBodyToLogsUnderTheBaseUrl) {
  server.set_reply("//logs", Reply::status_only(200));
  const auto input = full_record();
  ASSERT_TRUE(create_logs(server.base_url(), input).ok());
  ASSERT_TRUE(create_logs(server.base_url() + "/", input).ok());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/logs");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, serialize(input));
  EXPECT_EQ(requests[1].path, "//logs") << "the path is appended as text";
}

// A record with no evaluations, events, exposures or logs sends no request, yet still reports
// success.
TEST_F(UploadTest, SendsNothingForAnEmptyRecord) {
  CreateLogsInput input;
  input.idempotency_key = "k";
  input.token = "t";
  EXPECT_TRUE(create_logs(server.base_url(), input).ok());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UploadTest, AnErrorStatusIsTheClientsErrorWithoutTheToken) {
  server.set_reply("/logs", Reply::status_only(500));
  auto sent = create_logs(server.base_url(), full_record());
  ASSERT_FALSE(sent.ok());
  // The message names only the status and its class; the request body with its token does not
  // appear in it.
  EXPECT_EQ(sent.error().message, "HTTP status 500 (server error)");
}

// The endpoint has taken an upload once it answers 2xx: a reply body cut
// short of its announced length, or one that drips for minutes, neither
// fails the upload nor holds it, sent at once or in the background.
TEST_F(UploadTest, IsDoneAtA2xxStatusWhateverTheReplysBodyDoes) {
  // "cut" announces 100 bytes but sends only 3, with with_length off so the server adds no length
  // header of its own. At one byte per 500 ms, the 1000 bytes of "dripping" take 500 s.
  Reply cut = Reply::ok("cut");
  cut.with_length = false;
  cut.headers = {{"Content-Length", "100"}};
  Reply dripping = Reply::ok(std::string(1000, 'x'));  // over 8 minutes
  dripping.byte_interval = 500ms;
  // The request timeout of 30 s is far shorter than the drip. A client that waited for the whole
  // body would time out and fail, so success shows it stopped reading at the status.
  const http::Limits limits{.request_timeout = 30s};  // a guard against a hang only
  for (const auto& [name, reply] : {std::pair("cut", cut), {"dripping", dripping}}) {
    SCOPED_TRACE(name);
    server.set_reply("/logs", reply);
    const auto sent = create_logs(server.base_url(), full_record(), limits);
    EXPECT_TRUE(sent.ok()) << sent.error().message;
    // The background send reports through the completion callback. The promise carries that report
    // back, and the wait is bounded at 60 s.
    std::promise<std::string> outcome;
    create_logs_in_background(server.base_url(), full_record(), limits, {},
                              http::completion([&outcome](Result<http::Response, http::RequestError> reply) {
                                outcome.set_value(reply ? "sent" : reply.error().message);
                              }));
    auto sent_in_background = outcome.get_future();
    ASSERT_EQ(sent_in_background.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(sent_in_background.get(), "sent");
  }
  // Two sends per reply, one direct and one in the background, make four requests in all.
  EXPECT_EQ(server.requests("/logs").size(), 4u);
}

// Uploads of full_record() with the keys "k0", "k1", ..., none refused yet.
std::vector<PendingUpload> keyed_uploads(std::size_t count) {
  // Each upload starts as a copy of full_record() with no refusals, and its key is then rewritten.
  // A count of 3 gives k0, k1 and k2.
  std::vector<PendingUpload> uploads(count, PendingUpload{full_record(), 0});
  for (std::size_t i = 0; i < count; ++i) uploads[i].upload.idempotency_key = "k" + std::to_string(i);
  return uploads;
}

// The idempotency keys of the bodies, in order.
std::vector<std::string> keys_of(const std::vector<fake_edge::RecordedRequest>& requests) {
  const std::string_view key_member = R"("idempotencyKey":")";
  std::vector<std::string> keys;
  for (const auto& request : requests) {
    // Takes the text from the first "idempotencyKey":" up to the next quote. The keys used here
    // contain no quotes or escapes.
    const std::size_t start = request.body.find(key_member) + key_member.size();
    keys.push_back(request.body.substr(start, request.body.find('"', start) - start));
  }
  return keys;
}

// "key:refusals" for each upload.
std::vector<std::string> refusals_of(const std::vector<PendingUpload>& uploads) {
  std::vector<std::string> listed;
  for (const auto& pending : uploads) {
    listed.push_back(pending.upload.idempotency_key + ":" + std::to_string(pending.refusals));
  }
  return listed;
}

// "key" for an upload refused for good, "key given up" for one dropped at max_refusals.
std::vector<std::string> dropped_of(const std::vector<Rejection>& rejected) {
  std::vector<std::string> listed;
  for (const auto& rejection : rejected) {
    listed.push_back(rejection.idempotency_key + (rejection.given_up ? " given up" : ""));
  }
  return listed;
}

using Keys = std::vector<std::string>;

// send_in_order sends uploads in list order. A 5xx or 408 counts a refusal, keeps the upload
// unsent and moves on; reaching max_refusals drops it as given up. A failure at the head sends the
// newest upload next as a probe. If that probe also fails, sending stops and nothing is counted,
// so k1 keeps its 2. A 429 stops at once without counting. A final refusal such as 400 is rejected
// but does not count as an acceptance, so the probe still goes.
TEST_F(UploadTest, SendingGoesPastAnUploadTheEndpointFailsOnButStopsWhenAllFail) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, int>> failing;  // key, status (every other upload gets 200)
    unsigned k1_refusals;                               // k1's refusals before the send
    Keys sent;                                          // keys in the order they arrive
    Keys unsent;                                        // "key:refusals"
    Keys dropped;
    // The status of the first failure met, which outcome.error reports.
    int first_status;
  } cases[] = {
      {"a 5xx in the middle counts a refusal", {{"k1", 500}}, 0, {"k0", "k1", "k2", "k3"}, {"k1:1"}, {}, 500},
      {"a 408 is taken as a 5xx", {{"k1", 408}}, 0, {"k0", "k1", "k2", "k3"}, {"k1:1"}, {}, 408},
      {"at max_refusals the upload is given up", {{"k1", 503}}, max_refusals - 1, {"k0", "k1", "k2", "k3"}, {},
       {"k1 given up"}, 503},
      {"a 5xx at the head: the newest probes the endpoint", {{"k0", 500}}, 0, {"k0", "k3", "k1", "k2"},
       {"k0:1"}, {}, 500},
      {"two at the head fail: the probe shows the endpoint takes others", {{"k0", 500}, {"k1", 502}}, 0,
       {"k0", "k3", "k1", "k2"}, {"k0:1", "k1:1"}, {}, 500},
      {"the probe fails too: the endpoint looks unwell, nothing counts", {{"k0", 500}, {"k3", 500}}, 2,
       {"k0", "k3"}, {"k0:0", "k1:2", "k2:0", "k3:0"}, {}, 500},
      {"every upload fails", {{"k", 503}}, 0, {"k0", "k3"}, {"k0:0", "k1:0", "k2:0", "k3:0"}, {}, 503},
      {"a 429 stops at once", {{"k1", 429}}, 0, {"k0", "k1"}, {"k1:0", "k2:0", "k3:0"}, {}, 429},
      {"a final refusal is not an acceptance: the probe still goes", {{"k0", 400}, {"k1", 500}}, 0,
       {"k0", "k1", "k3", "k2"}, {"k1:1"}, {"k0"}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEdgeServer endpoint;
    for (const auto& [key, status] : c.failing) {
      // A reply is chosen by text found in the body. The key "k" therefore matches every upload,
      // which is how the "every upload fails" case is built.
      endpoint.set_reply_for_body("/logs", R"("idempotencyKey":")" + std::string(key), Reply::status_only(status));
    }
    auto uploads = keyed_uploads(4);
    // Refusals given before the send. With max_refusals - 1, a single further refusal reaches the
    // limit.
    uploads[1].refusals = c.k1_refusals;
    const auto outcome = send_in_order(endpoint.base_url(), uploads);
    EXPECT_EQ(keys_of(endpoint.requests("/logs")), c.sent);
    EXPECT_EQ(refusals_of(outcome.unsent), c.unsent);
    EXPECT_EQ(dropped_of(outcome.rejected), c.dropped);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->status, c.first_status);
  }

  // With nothing failing, both uploads are sent in order, and no error, unsent or rejected upload
  // remains.
  FakeEdgeServer endpoint;
  const auto outcome = send_in_order(endpoint.base_url(), keyed_uploads(2));
  EXPECT_EQ(keys_of(endpoint.requests("/logs")), (Keys{"k0", "k1"}));
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_TRUE(outcome.unsent.empty());
  EXPECT_TRUE(outcome.rejected.empty());
}

TEST_F(UploadTest, AnUnreachableEndpointOrThePassedDeadlineStopsAtOnceAndCountsNothing) {
  std::string closed_port_url;
  {
    // The server is destroyed when the block ends, so its URL now points at a closed port.
    FakeEdgeServer gone;
    closed_port_url = gone.base_url();
  }
  auto uploads = keyed_uploads(3);
  uploads[0].refusals = 2;
  const Keys untouched{"k0:2", "k1:0", "k2:0"};

  // A connection failure stops sending at once and counts nothing. k0 keeps its 2 refusals, and
  // the error has no status.
  auto outcome = send_in_order(closed_port_url, uploads);
  EXPECT_EQ(refusals_of(outcome.unsent), untouched);
  EXPECT_TRUE(outcome.rejected.empty());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_TRUE(outcome.error->message.starts_with("error sending request: ")) << outcome.error->message;
  EXPECT_EQ(outcome.error->status, std::nullopt);

  // A deadline of now has already passed by the first send: no request is made, nothing is counted
  // and the error equals timed_out().
  outcome = send_in_order(server.base_url(), uploads, {}, {}, std::chrono::steady_clock::now());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(refusals_of(outcome.unsent), untouched);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(*outcome.error, http::timed_out());
}

// Statuses 400, 401, 404 and 413 are final. The upload is rejected with its records and the error,
// it is not marked given up, and the next upload is still sent. 408, 429 and 500 leave the refused
// upload first among the unsent.
TEST_F(UploadTest, ARefusalIsFinalUnlessItIsATimeoutOrTooManyRequests) {
  const struct {
    int status;
    bool retried;
  } cases[] = {{400, false}, {401, false}, {404, false}, {413, false}, {408, true}, {429, true}, {500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeEdgeServer endpoint;
    // Only the first request gets the queued status. The two requests expected for a final refusal
    // show that the next upload went on.
    endpoint.queue_reply("/logs", Reply::status_only(c.status));
    std::vector<PendingUpload> uploads(2, PendingUpload{full_record(), 0});
    uploads[0].upload.idempotency_key = "refused";
    uploads[1].upload.idempotency_key = "next";
    auto outcome = send_in_order(endpoint.base_url(), uploads);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->status, c.status);
    EXPECT_EQ(worth_retrying(*outcome.error), c.retried);
    if (c.retried) {
      EXPECT_TRUE(outcome.rejected.empty());
      ASSERT_FALSE(outcome.unsent.empty());
      EXPECT_EQ(outcome.unsent[0].upload.idempotency_key, "refused");
    } else {
      EXPECT_TRUE(outcome.unsent.empty());
      ASSERT_EQ(outcome.rejected.size(), 1u);
      EXPECT_EQ(outcome.rejected[0].idempotency_key, "refused");
      EXPECT_EQ(outcome.rejected[0].records, full_record().records());
      EXPECT_EQ(outcome.rejected[0].error, *outcome.error);
      EXPECT_FALSE(outcome.rejected[0].given_up);
      EXPECT_EQ(endpoint.requests("/logs").size(), 2u) << "the next upload is still sent";
    }
  }
  // A connection error with no status is also worth retrying.
  EXPECT_TRUE(worth_retrying(http::RequestError{{"error sending request: Connection refused"}, std::nullopt}));
}

}  // namespace
}  // namespace brevlon::backend_logger
