// The context's life against the loopback fake server: installing data,
// the initial fetch and waiting for it, closing, log flushes with their
// retries, stalled servers and a context released on its own task thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/context.h"
#include "core/runtime/runtime_fixture.h"
#include "platform/json_read.h"

namespace brevlon::context {
namespace {

using namespace std::chrono_literals;
using fake_edge::FakeEdgeServer;
using fake_edge::Gate;
using fake_edge::Reply;
using runtime_testing::CapturedStream;
using runtime_testing::client_of;
using runtime_testing::init_data;
using runtime_testing::init_data_json;

// A reply held until its gate opens.
Reply held(Reply reply, const std::shared_ptr<Gate>& gate) {
  // The gate is shared, so the test can open it later, after looking at the client while its fetch
  // is still pending.
  reply.gate = gate;
  return reply;
}

// Returns the string member under key, or an empty string when it is missing or is not a string;
// the body must parse, since value() is called without a check.
std::string member_of(const std::string& body, std::string_view key) {
  const auto value = json::parse(body).value();
  const auto* member = value.find(key);
  return member && member->is_string() ? member->as_string() : "";
}

// The messages of an upload body's "logs".
std::vector<std::string> messages_of(const std::string& body) {
  std::vector<std::string> messages;
  const auto value = json::parse(body).value();
  // Expects a logs array whose entries each carry a string message; the results of find are
  // dereferenced without checks.
  for (const auto& log : value.find("logs")->as_array()) {
    messages.push_back(log.find("message")->as_string());
  }
  return messages;
}

class ContextTest : public ::testing::Test {
 protected:
  // Clears the proxy environment once for the whole suite, before any client is created.
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  // A client whose initial fetch is held at the gate and whose data, given
  // at creation, are commit 5 with hash "x".
  Handle client_with_data(InitializeArguments arguments) {
    // The init reply is commit 5 with hash x, the same as the given data, so when the gate opens
    // the fetch brings nothing newer.
    server.set_reply("/init", held(Reply::ok(init_data_json(5, "x")), gate));
    arguments.init_data = init_data(5, "x");
    return Context::initialize(std::move(arguments)).value();
  }
  Handle client_with_data() { return client_with_data(client_of(server)); }

  // Each test gets its own server and its own gate, which starts closed.
  FakeEdgeServer server;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(ContextTest, InstallsGivenDataAtOnceAndTheInitialFetchReplacesThem) {
  // The fetched data are commit 6 with hash y and a tree whose root is an object of type Root, so
  // every value read after the gate opens differs from the given commit 5.
  server.set_reply("/init", held(Reply::ok(init_data_json(6, "y", runtime_testing::flag_tree(false))), gate));
  auto arguments = client_of(server);
  arguments.init_data = init_data(5, "x");
  auto client = Context::initialize(std::move(arguments)).value();
  {
    // Scoped, so that this read handle is gone before the fetch is let through and the data are
    // replaced.
    auto state = client->read();
    ASSERT_TRUE(state->init_data.has_value());
    EXPECT_EQ(state->init_data->hash, "x");
    // The backend logger's commit id follows the installed data and is kept as text.
    EXPECT_EQ(state->backend_logger.commit_id(), "5");
  }
  gate->open();
  client->wait_for_initialization();
  auto state = client->read();
  EXPECT_EQ(state->init_data->hash, "y");
  EXPECT_EQ(state->init_data->commit_id, 6u);
  EXPECT_EQ(state->backend_logger.commit_id(), "6");
  const auto* root = state->init_data->reduced_expression->get_if<expression::ObjectExpression>();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->object_type_name, "Root");
}

TEST_F(ContextTest, WaitForInitializationReturnsWhenTheFirstFetchHasEnded) {
  server.set_reply("/init", held(Reply::ok(init_data_json(5, "x")), gate));
  auto client = Context::initialize(client_of(server)).value();
  std::atomic<bool> returned = false;
  std::thread waiter([&] {
    client->wait_for_initialization();
    returned = true;
  });
  // Waits until the fetch has really been sent, so that the pause below shows the waiter blocked
  // on the held reply and not on a request still to come.
  ASSERT_TRUE(server.wait_for_requests("/init", 1, 10s));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned) << "the fetch is still held";
  gate->open();
  waiter.join();
  EXPECT_TRUE(client->read()->init_data.has_value()) << "the data are installed when the fetch ends";

  client->wait_for_initialization();  // the second time returns at once
  // After close, waiting again still returns at once.
  client->close();
  client->wait_for_initialization();
}

TEST_F(ContextTest, ReportsAFailedFetchAndDataThatFailToReduce) {
  const struct {
    Reply reply;
    std::string message;
  } cases[] = {
      {Reply::status_only(500), "Failed to fetch latest commit data: HTTP status 500 (server error)"},
      {Reply::ok(init_data_json(5, "x", runtime_testing::failing_tree)),
       "Failed to initialize from latest commit data: " + runtime_testing::failing_tree_message},
  };
  // Two failures: an HTTP 500 on the fetch, and data that arrive but fail to reduce. Each case has
  // its own server so their requests do not mix; each prints one line to stderr and leaves no
  // data.
  for (const auto& c : cases) {
    FakeEdgeServer edge;
    edge.set_reply("/init", c.reply);
    CapturedStream err(stderr);
    auto client = Context::initialize(client_of(edge)).value();
    client->wait_for_initialization();
    EXPECT_EQ(err.lines(), std::vector<std::string>{c.message});
    EXPECT_FALSE(client->read()->init_data.has_value());
    const expression::ObjectExpression object{.id = "o", .logs = {}, .object_type_name = "T", .fields = {}};
    reduce::FunctionFieldMemo::Dropped dropped;
    // With no data installed, reducing a field fails with a fixed message.
    auto reduced = client->read()->reduce_field(object, "f", query::SelectionField{}, dropped);
    ASSERT_FALSE(reduced);
    EXPECT_EQ(reduced.error().message, "No init data so cannot reduce expression");
    client->close();
    EXPECT_TRUE(edge.requests("/logs").empty()) << "without a commit id nothing is recorded";
  }
}

// Given data that fail to reduce make initialize itself fail, while fetched data that fail are
// only reported.
TEST_F(ContextTest, GivenDataThatFailToReduceStartNothing) {
  auto arguments = client_of(server);
  arguments.init_data = init_data(5, "x", runtime_testing::failing_tree);
  arguments.init_data_refresh_interval_ms = 1000;
  arguments.logs_flush_interval_ms = 1000;
  auto client = Context::initialize(std::move(arguments));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, runtime_testing::failing_tree_message);
  // A started client would send its initial fetch at once, so the absence of any request within
  // 300 ms shows that no task was started.
  EXPECT_FALSE(server.wait_for_requests(1, 300ms)) << "no task was started";
}

// A tree a node lets go of for new data may be the last hold on the
// replaced data, which take long to free: retire frees it on a thread of its
// own, whatever the client does.
TEST(ContextRetire, FreesTheTreeOffTheCallersThread) {
  std::promise<std::thread::id> freed_on;
  auto freed = freed_on.get_future();
  expression::ExpressionPtr tree(new expression::Expression(expression::IntExpression{.id = "old", .logs = {}, .value = 1}),
                                 [&freed_on](const expression::Expression* expression) {
                                   freed_on.set_value(std::this_thread::get_id());
                                   delete expression;
                                 });
  // retire returns at once; the future then shows that the free happened and on which thread.
  Context::retire(std::move(tree));
  ASSERT_EQ(freed.wait_for(10s), std::future_status::ready);
  EXPECT_NE(freed.get(), std::this_thread::get_id());
  Context::retire(nullptr);  // a root that was never filled lets go of nothing
}

// The four combinations of zero and nonzero intervals for the update check and the log flush.
TEST_F(ContextTest, StartsOnlyTheTasksWhoseIntervalIsNotZero) {
  const struct {
    std::uint64_t refresh_ms, flush_ms;
  } cases[] = {{0, 0}, {60'000, 0}, {0, 60'000}, {60'000, 60'000}};
  for (const auto& c : cases) {
    FakeEdgeServer edge;
    // Gives any update check a reply to read.
    edge.set_reply("/hash", Reply::ok("1_h"));
    auto arguments = client_of(edge);
    arguments.init_data_refresh_interval_ms = c.refresh_ms;
    arguments.logs_flush_interval_ms = c.flush_ms;
    auto client = Context::initialize(std::move(arguments)).value();
    {
      auto state = client->read();
      EXPECT_EQ(state->runtime->listen_for_updates_handle.running(), c.refresh_ms != 0);
      // The initial fetch task runs in every case; only the update and flush tasks depend on their
      // intervals.
      EXPECT_TRUE(state->runtime->init_from_edge_handle.running());
      EXPECT_EQ(state->runtime->flush_logs_handle.running(), c.flush_ms != 0);
    }
    if (c.refresh_ms != 0) {
      EXPECT_TRUE(edge.wait_for_requests("/hash", 1, 10s));
    }
    client->close();
    // close drops the runtime, and with it the task handles.
    EXPECT_FALSE(client->read()->runtime.has_value());
    if (c.refresh_ms == 0) {
      EXPECT_TRUE(edge.requests("/hash").empty());
    }
  }
}

TEST_F(ContextTest, NeverInstallsFetchedDataOfALowerCommitThanFetchedOnes) {
  auto client = client_with_data();  // commit 5 given by the host
  {
    auto state = client->write();
    // Data fetched after the given commit 5 replace it even at the lower commit 4; the rule
    // against lower commits applies only among fetched data.
    EXPECT_EQ(state->init(init_data(4, "w")).value(), InitOutcome::Installed) << "fetched data replace given ones";
    EXPECT_EQ(state->backend_logger.commit_id(), "4");
    EXPECT_EQ(state->init(init_data(5, "x")).value(), InitOutcome::Installed);
    // 4 is below the fetched 5: the first refusal is IgnoredOlder and the same commit again is
    // IgnoredOlderReported, while the different lower commit 3 is IgnoredOlder once more.
    EXPECT_EQ(state->init(init_data(4, "old")).value(), InitOutcome::IgnoredOlder);
    EXPECT_EQ(state->init(init_data(4, "old")).value(), InitOutcome::IgnoredOlderReported) << "reported once";
    EXPECT_EQ(state->init(init_data(3, "older")).value(), InitOutcome::IgnoredOlder);
    EXPECT_EQ(state->init_data->hash, "x");
    EXPECT_EQ(state->init(init_data(5, "y")).value(), InitOutcome::Installed) << "the same commit id is installed";
    // A failed reduction leaves the installed data and the logger's commit as they were, at y and
    // 5.
    auto failed = state->init(init_data(6, "z", runtime_testing::failing_tree));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, runtime_testing::failing_tree_message);
    EXPECT_EQ(state->init_data->hash, "y");
    EXPECT_EQ(state->backend_logger.commit_id(), "5");
    ASSERT_TRUE(state->init(init_data(6, "z")).ok());
    EXPECT_EQ(state->backend_logger.commit_id(), "6");
  }
  CapturedStream err(stderr);
  // The held initial fetch of commit 5 now ends below the installed 6, so it is ignored with one
  // line on stderr.
  gate->open();
  client->wait_for_initialization();
  EXPECT_EQ(client->read()->init_data->hash, "z") << "the late initial fetch of commit 5 is ignored";
  EXPECT_EQ(err.text(), "Ignored fetched data with commit id 5: the installed data have a higher commit id\n");
  client->close();
}

TEST_F(ContextTest, LogErrorWritesToStderrAndQueuesOnlyWithACommitId) {
  server.set_reply("/init", held(Reply::ok(init_data_json(5, "x")), gate));
  auto client = Context::initialize(client_of(server)).value();
  CapturedStream err(stderr);
  // Before any data there is no commit id, so this message only goes to stderr; the one written
  // after initialization is also uploaded.
  client->log_error("before the data");
  gate->open();
  client->wait_for_initialization();
  client->log_error("after the data");
  // close makes the final flush, which sends the single queued record.
  client->close();
  EXPECT_EQ(err.lines(), (std::vector<std::string>{"before the data", "after the data"}));
  const auto uploads = server.requests("/logs");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(messages_of(uploads[0].body), std::vector<std::string>{"after the data"});
}

TEST_F(ContextTest, CloseSendsTheFinalFlushOnceAndKeepsTheData) {
  auto client = client_with_data();
  gate->open();
  client->log_error("m");
  client->close();
  auto uploads = server.requests("/logs");
  ASSERT_EQ(uploads.size(), 1u);
  // Each upload body carries the client's token.
  EXPECT_EQ(member_of(uploads[0].body, "token"), "tok");
  EXPECT_EQ(messages_of(uploads[0].body), std::vector<std::string>{"m"});

  client->close();
  EXPECT_EQ(server.requests("/logs").size(), 1u) << "a second close does nothing";
  EXPECT_TRUE(client->read()->init_data.has_value());
  client->log_error("after close");
  // The explicit flush still works after close and sends the one record made since.
  ASSERT_TRUE(client->flush_logs().ok()) << "records made after close are sent by an explicit flush";
  uploads = server.requests("/logs");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(messages_of(uploads[1].body), std::vector<std::string>{"after close"});
}

TEST_F(ContextTest, SendsAFailedUploadAgainWithItsIdempotencyKey) {
  // queue_reply fails only the next upload: the checks below show that the retry and the later
  // upload get the default reply.
  server.queue_reply("/logs", Reply::status_only(500));
  auto client = client_with_data();
  gate->open();
  CapturedStream err(stderr);
  client->log_error("m1");
  auto flushed = client->flush_logs();
  ASSERT_FALSE(flushed);
  // flush_logs returns the HTTP failure as its error, and the record stays queued for the next
  // flush.
  EXPECT_EQ(flushed.error().message, "HTTP status 500 (server error)");
  client->log_error("m2");
  ASSERT_TRUE(client->flush_logs().ok());
  client->close();

  const auto uploads = server.requests("/logs");
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[1].body, uploads[0].body) << "the retry sends the same record, key and all";
  EXPECT_EQ(messages_of(uploads[1].body), std::vector<std::string>{"m1"});
  EXPECT_EQ(messages_of(uploads[2].body), std::vector<std::string>{"m2"});
  // The new record gets a key of its own, unlike the retry, which kept its key.
  EXPECT_NE(member_of(uploads[2].body, "idempotencyKey"), member_of(uploads[0].body, "idempotencyKey"));
  EXPECT_EQ(err.lines(), (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(ContextTest, KeepsFailedUploadsAndSendsThemAgainWithTheirKeys) {
  server.set_reply("/logs", Reply::status_only(503));
  auto client = client_with_data();
  gate->open();
  CapturedStream err(stderr);
  for (const char* message : {"m1", "m2", "m3", "m4", "m5"}) {
    client->log_error(message);
    EXPECT_FALSE(client->flush_logs().ok());
  }
  auto uploads = server.requests("/logs");
  // The first flush sends only m1; each of the next four tries the oldest, m1, and then the
  // newest, giving 1 + 2 × 4 = 9 requests.
  ASSERT_EQ(uploads.size(), 9u) << "each flush tries the oldest upload and the newest, then stops";
  // No record is dropped after these failures at 503.
  for (const auto& line : err.lines()) EXPECT_EQ(line.find("Dropped"), std::string::npos) << line;

  server.set_reply("/logs", Reply::status_only(200));
  // Once the endpoint accepts, one flush sends all five kept uploads, oldest first, with m1 under
  // its first key: 9 + 5 = 14.
  ASSERT_TRUE(client->flush_logs().ok());
  uploads = server.requests("/logs");
  ASSERT_EQ(uploads.size(), 14u);
  EXPECT_EQ(member_of(uploads[9].body, "idempotencyKey"), member_of(uploads[0].body, "idempotencyKey"));
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(messages_of(uploads[9 + i].body), std::vector<std::string>{"m" + std::to_string(i + 1)});
  }
  client->close();
  EXPECT_EQ(server.requests("/logs").size(), 14u);
}

TEST_F(ContextTest, AnUnreachableLoggingEndpointCostsOneRequestPerFlushAndLosesNothing) {
  // Opens a server only to learn a free port and then closes it, so the logging URL points at a
  // port where nothing listens.
  std::optional<FakeEdgeServer> endpoint(std::in_place);
  const std::uint16_t port = endpoint->port();
  endpoint.reset();
  auto arguments = client_of(server);
  arguments.remote_logging_base_url = "http://127.0.0.1:" + std::to_string(port);
  auto client = client_with_data(std::move(arguments));
  gate->open();
  CapturedStream err(stderr);
  for (const char* message : {"m1", "m2", "m3"}) {
    client->log_error(message);
    auto flushed = client->flush_logs();
    ASSERT_FALSE(flushed);
    EXPECT_TRUE(flushed.error().message.starts_with("error sending request: ")) << flushed.error().message;
  }
  // A server opens on the same port; the next flush delivers all three kept records, each in its
  // own upload, oldest first.
  endpoint.emplace(port);
  ASSERT_TRUE(client->flush_logs().ok());
  const auto uploads = endpoint->requests("/logs");
  ASSERT_EQ(uploads.size(), 3u);
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    EXPECT_EQ(messages_of(uploads[i].body), std::vector<std::string>{"m" + std::to_string(i + 1)});
  }
  EXPECT_EQ(err.lines(), (std::vector<std::string>{"m1", "m2", "m3"}));
  client->close();
}

TEST_F(ContextTest, AnUploadTheEndpointAlwaysFailsOnHoldsNoneBackAndIsDroppedAtLast) {
  // The upload holding poison gets 500, while other uploads are accepted, as the checks below
  // show.
  server.set_reply_for_body("/logs", "poison", Reply::status_only(500));
  auto client = client_with_data();
  gate->open();
  CapturedStream err(stderr);
  client->log_error("poison");
  EXPECT_FALSE(client->flush_logs().ok());
  const std::string poison_key = member_of(server.requests("/logs")[0].body, "idempotencyKey");
  std::vector<std::string> messages{"poison"};
  // Each round fails the poison upload and then has the newer one accepted, giving two requests
  // per round after the first attempt.
  for (unsigned i = 1; i <= backend_logger::max_refusals; ++i) {
    messages.push_back("m" + std::to_string(i));
    client->log_error(messages.back());
    auto flushed = client->flush_logs();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().message, "HTTP status 500 (server error)");
    EXPECT_EQ(messages_of(server.requests("/logs").back().body), std::vector<std::string>{messages.back()})
        << "the newer upload is accepted";
  }
  // After the last refusal, the poison record is dropped, with one stderr line that names its key.
  messages.push_back("Dropped 1 log records that failed to upload 5 times while the logging endpoint took others "
                     "(idempotency key " + poison_key + "): HTTP status 500 (server error)");
  EXPECT_EQ(err.lines(), messages);

  const std::size_t sent = server.requests("/logs").size();
  EXPECT_EQ(sent, 1 + 2 * backend_logger::max_refusals);
  // With the poison record gone, nothing is left to fail, so the flush succeeds.
  EXPECT_TRUE(client->flush_logs().ok());
  client->close();
  EXPECT_EQ(server.requests("/logs").size(), sent) << "the dropped upload is not sent again";
}

TEST_F(ContextTest, DropsAnUploadTheEndpointRefusesAndSendsTheNext) {
  server.set_reply("/logs", Reply::status_only(503));
  auto client = client_with_data();
  gate->open();
  client->log_error("kept");
  EXPECT_FALSE(client->flush_logs().ok());
  const std::string kept_key = member_of(server.requests("/logs")[0].body, "idempotencyKey");

  // The next reply is 400 and every later one 200: the kept upload is refused and dropped at once,
  // and the new record goes through.
  server.queue_reply("/logs", Reply::status_only(400));
  server.set_reply("/logs", Reply::status_only(200));
  client->log_error("next");
  CapturedStream err(stderr);
  auto flushed = client->flush_logs();
  ASSERT_FALSE(flushed);
  // The flush still reports the refusal as its error, even though next was sent.
  EXPECT_EQ(flushed.error().message, "HTTP status 400 (client error)");
  EXPECT_EQ(err.lines(), std::vector<std::string>{"Dropped 1 log records that the logging endpoint refused "
                                                  "(idempotency key " + kept_key + "): HTTP status 400 (client error)"});
  const auto uploads = server.requests("/logs");
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(messages_of(uploads[2].body), std::vector<std::string>{"next"});
  EXPECT_TRUE(client->flush_logs().ok());
  EXPECT_EQ(server.requests("/logs").size(), 3u) << "the refused upload is not sent again";
  client->close();
}

TEST_F(ContextTest, ReportsAFailedFinalFlush) {
  server.set_reply("/logs", Reply::status_only(500));
  auto client = client_with_data();
  gate->open();
  client->log_error("m");
  CapturedStream err(stderr);
  // The failure of close's final flush is written to stderr; close returns nothing.
  client->close();
  EXPECT_EQ(err.lines(), std::vector<std::string>{"Failed to flush logs: HTTP status 500 (server error)"});
}

TEST_F(ContextTest, PeriodicFlushUploadsWhatIsBufferedAndReportsFailures) {
  auto arguments = client_of(server);
  // A 20 ms interval flushes without the test calling flush_logs.
  arguments.logs_flush_interval_ms = 20;
  auto client = client_with_data(std::move(arguments));
  gate->open();
  CapturedStream err(stderr);
  client->log_error("m1");
  ASSERT_TRUE(server.wait_for_requests("/logs", 1, 10s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.requests("/logs").size(), 1u) << "nothing buffered, nothing sent";

  server.set_reply("/logs", Reply::status_only(500));
  client->log_error("m2");
  // Waits for the first failure of m2 and at least one retry.
  ASSERT_TRUE(server.wait_for_requests("/logs", 3, 10s));
  server.set_reply("/logs", Reply::status_only(200));
  client->close();
  const auto uploads = server.requests("/logs");
  EXPECT_EQ(messages_of(uploads[0].body), std::vector<std::string>{"m1"});
  // Every retry of m2 sends the identical body again.
  for (std::size_t i = 2; i < uploads.size(); ++i) EXPECT_EQ(uploads[i].body, uploads[1].body) << i;
  EXPECT_EQ(messages_of(uploads.back().body), std::vector<std::string>{"m2"});
  const auto lines = err.lines();
  ASSERT_GE(lines.size(), 3u);
  // The first two lines are m1 and m2; the third is the first failed periodic flush.
  EXPECT_EQ(lines[2], "Failed to flush logs: HTTP status 500 (server error)");
}

// Short bounds, so that the tests of them run quickly.
InitializeArguments with_short_bounds(InitializeArguments arguments) {
  // Half a second per request and one second for close.
  arguments.http_limits.request_timeout = 500ms;
  arguments.close_timeout = 1s;
  return arguments;
}

// A reply that never comes, so only a timeout or cancellation ends a request to it.
Reply stalled_reply() {
  Reply reply;
  reply.stall = Reply::Stall::BeforeReply;
  return reply;
}

TEST_F(ContextTest, CloseEndsWithinItsTimeoutWhateverTheServersDo) {
  auto arguments = client_of(server);
  arguments.init_data_refresh_interval_ms = 60'000;
  arguments.logs_flush_interval_ms = 300;
  arguments.http_limits.request_timeout = 60s;  // only cancellation ends the tasks' requests
  arguments.close_timeout = 2s;
  for (const char* path : {"/hash", "/logs"}) server.set_reply(path, stalled_reply());
  auto client = client_with_data(std::move(arguments));
  CapturedStream err(stderr);
  client->log_error("m");
  ASSERT_TRUE(server.wait_for_requests("/logs", 1, 10s));  // the periodic flush is stalled
  // The host's flush runs on another thread; stalled behind the periodic flush, it can only be
  // ended by close.
  auto host_flush = std::async(std::launch::async, [&] { client->flush_logs_reporting_failure(); });
  std::this_thread::sleep_for(300ms);  // for the host's flush to begin, waiting for the periodic one
  const auto start = std::chrono::steady_clock::now();
  client->close();
  // close is bounded by its 2 s timeout, with 4 s allowed for slack.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  ASSERT_EQ(host_flush.wait_for(1s), std::future_status::ready) << "close cancels a host's flush too";
  // The cancelled requests report nothing; the final flush sends the kept
  // upload again until the close timeout cuts it off (on Windows the
  // system's timeout, cut to the same time, may say so in its own words).
  const auto lines = err.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "m");
  EXPECT_TRUE(lines[1].starts_with("Failed to flush logs: error sending request: ")) << lines[1];
  const auto uploads = server.requests("/logs");
  // Two uploads: the stalled periodic one, and the final flush's resend of the same body.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].body, uploads[0].body);
}

TEST_F(ContextTest, WaitForInitializationIsBoundedByTheRequestTimeoutAndEndedByClose) {
  server.set_reply("/init", stalled_reply());
  {
    CapturedStream err(stderr);
    // With a 500 ms request timeout the stalled fetch gives up, so waiting ends well within 5 s.
    auto client = Context::initialize(with_short_bounds(client_of(server))).value();
    const auto start = std::chrono::steady_clock::now();
    client->wait_for_initialization();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The error line is polled for, since it need not be written yet when the wait returns.
    EXPECT_TRUE(runtime_testing::eventually([&] {
      return err.lines() == std::vector<std::string>{
                                "Failed to fetch latest commit data: error sending request: operation timed out"};
    }));
    client->close();
  }
  auto arguments = client_of(server);
  arguments.http_limits.request_timeout = 60s;
  auto client = Context::initialize(std::move(arguments)).value();
  auto waiting = std::async(std::launch::async, [&] { client->wait_for_initialization(); });
  // Two requests to /init, one from each client, so this client's fetch is in flight before close.
  ASSERT_TRUE(server.wait_for_requests("/init", 2, 10s));
  client->close();
  // close ends the wait although the 60 s request timeout is far off.
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
}

TEST_F(ContextTest, AfterCancellationNoMoreUpdateChecksAreSent) {
  // Every check takes longer than the interval, so missed ticks pile up.
  Reply slow = Reply::ok("5_x");
  slow.delay = 100ms;
  server.set_reply("/hash", slow);
  auto arguments = client_of(server);
  // A 1 ms interval against replies that take 100 ms, so ticks fall due much faster than checks
  // finish.
  arguments.init_data_refresh_interval_ms = 1;
  auto client = client_with_data(std::move(arguments));
  ASSERT_TRUE(server.wait_for_requests("/hash", 3, 10s));
  const std::size_t before_close = server.requests("/hash").size();
  client->close();
  std::this_thread::sleep_for(300ms);
  // At most one more check after close, allowing for one that was already being sent.
  EXPECT_LE(server.requests("/hash").size(), before_close + 1);
}

// The stalled final flush gives up only at its timeouts, which leave a busy
// machine ample time for the initial fetch and for the release to return:
// should the release wait for the flush, the flush's report comes first.
TEST_F(ContextTest, ReleasedLastWithoutCloseShutsDownOffTheCallersThread) {
  auto arguments = client_of(server);
  arguments.http_limits.request_timeout = 5s;
  arguments.close_timeout = 5s;
  arguments.init_data_refresh_interval_ms = 10;
  server.set_reply("/hash", Reply::ok("5_x"));
  server.set_reply("/logs", stalled_reply());
  auto client = client_with_data(std::move(arguments));
  gate->open();
  CapturedStream err(stderr);
  client->log_error("bye");
  // Two update checks show the tasks are running before the release.
  ASSERT_TRUE(server.wait_for_requests("/hash", 2, 10s));
  // At its timeout (on Windows the system's, cut to the same time, may say
  // so in its own words).
  const auto is_report = [](const std::string& line) {
    return line.starts_with("Failed to flush logs: error sending request: ");
  };
  client.reset();  // the tasks do not keep it alive
  const auto after_release = err.lines();
  // Right after the release there is no flush report yet, so the release did not wait for the
  // stalled flush.
  EXPECT_EQ(std::count_if(after_release.begin(), after_release.end(), is_report), 0)
      << "the stalled final flush runs elsewhere";
  ASSERT_TRUE(server.wait_for_requests("/logs", 1, 10s));
  // The final flush still ran and sent the one record.
  EXPECT_EQ(messages_of(server.requests("/logs")[0].body), std::vector<std::string>{"bye"});
  const std::size_t checks = server.requests("/hash").size();
  std::this_thread::sleep_for(200ms);
  // The update check task stops with the release, apart from at most one request already under
  // way.
  EXPECT_LE(server.requests("/hash").size(), checks + 1) << "the update check has stopped";
  // The report appears only after the flush's 5 s timeouts, so up to 30 s is allowed.
  EXPECT_TRUE(runtime_testing::eventually([&] { return is_report(err.lines().back()); }, 30s));
  // The final flush's detached thread cannot be joined: give it a moment to
  // return before the test program ends.
  std::this_thread::sleep_for(100ms);
}

}  // namespace
}  // namespace brevlon::context
