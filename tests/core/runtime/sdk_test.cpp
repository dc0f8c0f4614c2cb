// Client creation: options, the token's source, the reading of fragments and
// initialization data, and the errors with their lines on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/runtime/runtime_fixture.h"
#include "core/runtime/edge_client.h"
#include "core/runtime/sdk.h"
#include "platform/json_read.h"
#include "support/environment.h"

namespace brevlon::sdk {
namespace {

using namespace std::chrono_literals;
using fake_edge::FakeEdgeServer;
using fake_edge::Reply;
using runtime_testing::CapturedStream;
using runtime_testing::init_data_json;

const types::InitQuery query{types::GraphqlQuery{"{ flag }"}};

class Sdk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  void SetUp() override {
    // The value is copied into a string before the variable is unset, because a pointer returned
    // by getenv need not stay valid once the environment changes.
    if (const char* token = std::getenv(token_variable)) saved_token_ = token;
    test_environment::unset(token_variable);
  }
  // Puts the variable back as SetUp found it: reset to the saved text, or removed when none was
  // set. The tests in between leave it holding values of their own.
  void TearDown() override {
    if (saved_token_) {
      test_environment::set(token_variable, saved_token_->c_str());
    } else {
      test_environment::unset(token_variable);
    }
  }

  // The fake server's URLs; the periodic tasks off unless asked for.
  CreateOptions options_for_server(std::uint64_t interval_ms = 0) const {
    // Both base URLs point at the one fake server, so init-data fetches and log uploads land in
    // the same request record. An interval of 0 leaves both periodic handles stopped, as
    // PassesEveryOptionToTheClient checks. The 1000 ms used by
    // InstallsGivenDataBeforeReturningAndStillFetches leaves both running.
    CreateOptions options;
    options.edge_base_url = server.base_url();
    options.remote_logging_base_url = server.base_url();
    options.init_data_refresh_interval_ms = interval_ms;
    options.logs_flush_interval_ms = interval_ms;
    return options;
  }

  // Only the token, the fragments and the initial data vary between calls. The variables are
  // always empty, the query is the shared one and the periodic tasks are off. A nullopt token
  // makes create fall back to the environment variable.
  Result<context::Handle, BrevlonError> create_with(std::optional<std::string_view> token,
                                                    std::string_view fragments = "{}",
                                                    std::optional<std::string_view> init_data = std::nullopt) {
    return create(json::Object{}, init_data, token, query, fragments, options_for_server());
  }

  // A member, so every test gets a fresh server with no earlier requests. saved_token_ stays empty
  // when the variable was unset at SetUp.
  FakeEdgeServer server;
  std::optional<std::string> saved_token_;
};

// The two default URLs are checked only by scheme and length, not by their full text.
TEST_F(Sdk, OptionsDefaultToBothIntervalsOfOneSecondAndRust) {
  const CreateOptions options;
  EXPECT_TRUE(options.edge_base_url.starts_with("https://"));
  EXPECT_EQ(options.edge_base_url.size(), 26u);
  EXPECT_TRUE(options.remote_logging_base_url.starts_with("https://"));
  EXPECT_EQ(options.remote_logging_base_url.size(), 33u);
  EXPECT_EQ(options.branch_name, std::nullopt);
  EXPECT_EQ(options.init_data_refresh_interval_ms, 1000u);
  EXPECT_EQ(options.logs_flush_interval_ms, 1000u);
  EXPECT_EQ(options.language, edge::Language::Rust);
}

// The table sets out the precedence. An argument wins even when it is empty ("" with "env" gives
// ""). The variable is read only when there is no argument. A variable holding the byte 0xFF
// counts as missing.
TEST_F(Sdk, TakesTheTokenArgumentElseTheEnvironment) {
  // Where the C runtime cannot hold an empty variable (Windows), setting one
  // removes it, and the token is missing.
  const std::optional<std::string> empty_variable_token =
      test_environment::keeps_empty_values ? std::optional<std::string>("") : std::nullopt;
  const struct {
    std::optional<std::string> argument;
    std::optional<std::string> environment;
    // An empty token means create must fail with MissingToken and print its line on standard
    // error.
    std::optional<std::string> token;  // none: MissingToken
  } cases[] = {
      {"arg", "env", "arg"},
      {"", "env", ""},
      {std::nullopt, "env", "env"},
      {std::nullopt, "", empty_variable_token},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "bad\xFF", std::nullopt},
  };
  // Each case sets or removes the variable itself, because the fixture clears it only once per
  // test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument.value_or("(none)") + " / " + c.environment.value_or("(none)"));
    if (c.environment) {
      ASSERT_TRUE(test_environment::set(token_variable, c.environment->c_str()));
    } else {
      ASSERT_TRUE(test_environment::unset(token_variable));
    }
    // Standard error is captured before create, so the line it prints on failure is caught.
    CapturedStream err(stderr);
    auto client = create_with(c.argument);
    if (c.token) {
      ASSERT_TRUE(client) << client.error().text();
      // read() exposes the client's state. Each successful client is closed so its background work
      // ends before the next case.
      EXPECT_EQ((*client)->read()->token, *c.token);
      (*client)->close();
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().kind, BrevlonError::Kind::MissingToken);
      // A failure prints exactly one line: the prefix "Failed to initialize SDK: " followed by the
      // error's text.
      EXPECT_EQ(err.lines(), std::vector<std::string>{"Failed to initialize SDK: brevlon token environment variable "
                                                      "must be set if token is not supplied"});
    }
  }
}

// The first case shows the token is checked before the fragments are parsed: "[" cannot parse, yet
// MissingToken is reported. "[]" and a fragment without a selection fail to deserialize, and so
// does init data "{}". Init data that reads but whose tree fails gives ContextInitializationError.
TEST_F(Sdk, RejectsUnreadableInputsAndDataThatFailToReduce) {
  const struct {
    std::optional<std::string_view> token;
    std::string fragments;
    std::optional<std::string> init_data;
    BrevlonError::Kind kind;
    // Only a prefix is compared, since the cause's own message follows it.
    std::string text_prefix;
  } cases[] = {
      {std::nullopt, "[", std::nullopt, BrevlonError::Kind::MissingToken, "brevlon token environment variable"},
      {"t", "[]", std::nullopt, BrevlonError::Kind::JsonDeserializationError, "failed to deserialize from JSON: "},
      {"t", R"({"T":{"objectTypeName":"T"}})", std::nullopt, BrevlonError::Kind::JsonDeserializationError,
       "failed to deserialize from JSON: "},
      {"t", "{}", "{}", BrevlonError::Kind::JsonDeserializationError, "failed to deserialize from JSON: "},
      {"t", "{}", init_data_json(5, "x", runtime_testing::failing_tree),
       BrevlonError::Kind::ContextInitializationError,
       "failed to initialize context: " + runtime_testing::failing_tree_message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragments + " " + c.init_data.value_or("(no data)"));
    CapturedStream err(stderr);
    // The case's string outlives the call, so a string_view into it stays valid.
    auto client = create_with(c.token, c.fragments,
                              c.init_data ? std::optional<std::string_view>(*c.init_data) : std::nullopt);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, c.kind);
    const std::string text = client.error().text();
    EXPECT_TRUE(text.starts_with(c.text_prefix)) << text;
    EXPECT_EQ(err.lines(), std::vector<std::string>{"Failed to initialize SDK: " + text});
  }
  // No request may arrive within 300 ms once all the failed creations are done. That shows none of
  // them left a client fetching in the background.
  EXPECT_FALSE(server.wait_for_requests(1, 300ms)) << "no client was left running";
}

// The data passed to create is installed by the time create returns (hash "x"). The first fetch is
// still made, and its data (hash "y") replaces the given data once the gate lets the reply
// through.
TEST_F(Sdk, InstallsGivenDataBeforeReturningAndStillFetches) {
  // The gate holds back the /init reply until it is opened, so the state can be read while the
  // fetch is still pending.
  auto gate = std::make_shared<fake_edge::Gate>();
  auto reply = Reply::ok(init_data_json(6, "y"));
  reply.gate = gate;
  server.set_reply("/init", reply);
  server.set_reply("/hash", Reply::ok("6_y"));
  const std::string data = init_data_json(5, "x");
  // The interval of 1000 turns both periodic tasks on, which the block below checks. The variables
  // {"v":1} reappear in the request body.
  auto client = create(json::Object{{"v", json::Value(1)}}, data, "tok", query, "{}", options_for_server(1000));
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ((*client)->read()->init_data->hash, "x");
  {
    // The state handle lives in its own block, so it is gone before the client is waited on and
    // closed.
    auto state = (*client)->read();
    EXPECT_TRUE(state->runtime->listen_for_updates_handle.running());
    EXPECT_TRUE(state->runtime->flush_logs_handle.running());
  }
  // The gate is opened only after the fetch has reached the server. The "x" check above therefore
  // ran while the fetch was genuinely pending.
  ASSERT_TRUE(server.wait_for_requests("/init", 1, 10s));
  gate->open();
  (*client)->wait_for_initialization();
  EXPECT_EQ((*client)->read()->init_data->hash, "y");
  (*client)->close();

  const auto request = server.requests("/init")[0];
  EXPECT_EQ(request.parameter("token"), "tok");
  // The body's keys appear in alphabetical order: query, sdkType, sdkVersion, variables. The
  // language is written lowercase as sdkType.
  EXPECT_EQ(request.parameter("body"),
            R"({"query":{"code":"{ flag }","type":"GraphqlQuery"},"sdkType":"rust","sdkVersion":")" +
                std::string(edge::sdk_version) + R"(","variables":{"v":1}})");
}

// Each option reaches the client's state: the branch, the language, and the logging URL with
// "/logging" appended. The fragments parse into a Root entry. The default interval of 0 leaves
// both periodic handles stopped.
TEST_F(Sdk, PassesEveryOptionToTheClient) {
  CreateOptions options = options_for_server();
  options.branch_name = "b1";
  options.language = edge::Language::Python;
  options.remote_logging_base_url += "/logging";
  auto client = create(json::Object{}, std::nullopt, "tok", query, R"({"Root":{"objectTypeName":"Root",)"
                                                                     R"("selection":{"flag":{}}}})",
                       options);
  ASSERT_TRUE(client) << client.error().text();
  {
    auto state = (*client)->read();
    EXPECT_EQ(state->branch_name, "b1");
    EXPECT_EQ(state->language, edge::Language::Python);
    EXPECT_EQ(state->edge_base_url, server.base_url());
    EXPECT_EQ(state->remote_logging_base_url, server.base_url() + "/logging");
    EXPECT_EQ(state->fragments.count("Root"), 1u);
    EXPECT_FALSE(state->runtime->listen_for_updates_handle.running());
    EXPECT_FALSE(state->runtime->flush_logs_handle.running());
  }
  (*client)->wait_for_initialization();
  (*client)->close();
  const auto request = server.requests("/init")[0];
  // The branch travels as a query parameter of its own, while the language appears inside the JSON
  // body.
  EXPECT_EQ(request.parameter("branch"), "b1");
  EXPECT_NE(request.parameter("body")->find(R"("sdkType":"python")"), std::string::npos);
}

// Requests go to the base URL's text followed by the path, as the URL
// parser reads it: "http:HOST" reaches the host, and base URLs of the usual
// forms keep the request paths they had.
TEST_F(Sdk, RequestsGoToTheBaseUrlFollowedByThePathAsTheUrlParserReadsIt) {
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  // Each case pairs a base URL with the path the server must see. A trailing "/" gives "//init",
  // because the path is appended as text. An uppercase scheme with backslashes, the form
  // "http:HOST", and a dot segment after an encoded space all parse to ordinary paths.
  const struct {
    std::string base_url;
    std::string path;
  } cases[] = {
      {"http://" + authority, "/init"},
      {"http://" + authority + "/", "//init"},
      {"http://" + authority + "/prefix", "/prefix/init"},
      {"http:" + authority, "/init"},
      {"HTTP:\\\\" + authority + "\\prefix", "/prefix/init"},
      {"http://" + authority + "/a b/../prefix", "/prefix/init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    // The reply is set on exactly the expected path. The hash "x" check and the last request's
    // path then both confirm where the request went.
    server.set_reply(c.path, Reply::ok(init_data_json(5, "x")));
    CreateOptions options = options_for_server();
    options.edge_base_url = c.base_url;
    auto client = create(json::Object{}, std::nullopt, "tok", query, "{}", options);
    ASSERT_TRUE(client) << client.error().text();
    (*client)->wait_for_initialization();
    EXPECT_EQ((*client)->read()->init_data->hash, "x");
    (*client)->close();
    EXPECT_EQ(server.requests().back().path, c.path);
  }
}

// The display text is the kind's fixed phrase followed by ": " and the cause, and the debug form
// wraps the cause in the kind's name. An out-of-memory cause replaces the whole text with "out of
// memory", whatever the message says. Its debug form still shows the full message.
TEST(SdkError, TextsAndDebugForms) {
  const Error cause{"cause"};
  const struct {
    BrevlonError error;
    std::string text;
    std::string debug;
  } cases[] = {
      {{BrevlonError::Kind::MissingToken, {}},
       "brevlon token environment variable must be set if token is not supplied", "MissingToken"},
      {{BrevlonError::Kind::JsonDeserializationError, cause}, "failed to deserialize from JSON: cause",
       "JsonDeserializationError(cause)"},
      {{BrevlonError::Kind::JsonSerializationError, cause}, "failed to serialize into JSON: cause",
       "JsonSerializationError(cause)"},
      {{BrevlonError::Kind::ContextInitializationError, cause}, "failed to initialize context: cause",
       "ContextInitializationError(cause)"},
      // Running out of memory has one text, whatever the layers that passed it on added.
      {{BrevlonError::Kind::ContextInitializationError,
        Error{"error sending request: out of memory", Error::Kind::OutOfMemory}},
       "out of memory", "ContextInitializationError(error sending request: out of memory)"},
      {{BrevlonError::Kind::JsonDeserializationError, out_of_memory_error()}, "out of memory",
       "JsonDeserializationError(out of memory)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug_text(), c.debug);
  }
}

}  // namespace
}  // namespace brevlon::sdk
