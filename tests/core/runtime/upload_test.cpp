// The upload's JSON body byte for byte, and its POST to the loopback
// logging endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "core/runtime/backend_logger.h"
#include "support/fake_edge_server.h"

namespace brevlon::backend_logger {
namespace {

using namespace std::chrono_literals;
using fake_edge::FakeEdgeServer;
using fake_edge::Reply;

// 09:08:07 on 5 March 2024 plus the fraction.
clock::Time at(std::chrono::nanoseconds fraction) {
  return clock::Time(std::chrono::sys_days(std::chrono::year(2024) / 3 / 5)) + 9h + 8min + 7s + fraction;
}

CreateLogsInput full_record() {
  CreateLogsInput input;
  input.evaluations = {{"7", 2, "e1"}, {"8", std::numeric_limits<std::uint64_t>::max(), "e\"2"}};
  input.events = {{"7", at(0ns), "Clicked", R"({"a":1})"}};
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
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  FakeEdgeServer server;
};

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
  EXPECT_EQ(sent.error().message, "HTTP status 500 (server error)");
}

TEST_F(UploadTest, SendingInOrderStopsAtTheFirstFailure) {
  server.queue_reply("/logs", Reply::status_only(200));
  server.queue_reply("/logs", Reply::status_only(503));
  std::vector<CreateLogsInput> uploads(3, full_record());
  for (std::size_t i = 0; i < uploads.size(); ++i) uploads[i].idempotency_key = "k" + std::to_string(i);

  auto outcome = send_in_order(server.base_url(), uploads);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, "HTTP status 503 (server error)");
  ASSERT_EQ(outcome.unsent.size(), 2u);
  EXPECT_EQ(outcome.unsent[0].idempotency_key, "k1");
  EXPECT_EQ(outcome.unsent[1].idempotency_key, "k2");
  EXPECT_EQ(server.requests("/logs").size(), 2u) << "the third is not tried";

  outcome = send_in_order(server.base_url(), std::move(outcome.unsent));
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_TRUE(outcome.unsent.empty());
  const auto requests = server.requests("/logs");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].body, serialize(uploads[1]));
  EXPECT_EQ(requests[3].body, serialize(uploads[2]));
}

TEST_F(UploadTest, ARefusalIsFinalUnlessItIsATimeoutOrTooManyRequests) {
  const struct {
    int status;
    bool retried;
  } cases[] = {{400, false}, {401, false}, {404, false}, {413, false}, {408, true}, {429, true}, {500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeEdgeServer endpoint;
    endpoint.queue_reply("/logs", Reply::status_only(c.status));
    std::vector<CreateLogsInput> uploads(2, full_record());
    uploads[0].idempotency_key = "refused";
    uploads[1].idempotency_key = "next";
    auto outcome = send_in_order(endpoint.base_url(), uploads);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->status, c.status);
    EXPECT_EQ(worth_retrying(*outcome.error), c.retried);
    if (c.retried) {
      EXPECT_TRUE(outcome.rejected.empty());
      ASSERT_EQ(outcome.unsent.size(), 2u);
      EXPECT_EQ(outcome.unsent[0].idempotency_key, "refused");
      EXPECT_EQ(endpoint.requests("/logs").size(), 1u);
    } else {
      EXPECT_TRUE(outcome.unsent.empty());
      ASSERT_EQ(outcome.rejected.size(), 1u);
      EXPECT_EQ(outcome.rejected[0].idempotency_key, "refused");
      EXPECT_EQ(outcome.rejected[0].records, full_record().records());
      EXPECT_EQ(outcome.rejected[0].error, *outcome.error);
      EXPECT_EQ(endpoint.requests("/logs").size(), 2u) << "the next upload is still sent";
    }
  }
  EXPECT_TRUE(worth_retrying(http::RequestError{{"error sending request: Connection refused"}, std::nullopt}));
}

}  // namespace
}  // namespace brevlon::backend_logger
