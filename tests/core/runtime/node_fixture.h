// Shared pieces of the node tests: a flag tree with every kind of node the
// host meets, its initialization data, and clients of the fake edge server
// that serve them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/json/edge_json.h"
#include "core/runtime/context.h"
#include "core/runtime/node.h"
#include "core/runtime/runtime_fixture.h"
#include "support/fake_edge_server.h"

namespace brevlon::node_testing {

// What differs between the versions of the tree.
struct Tree {
  bool flag = true;
  std::size_t numbers = 3;  // items 10, 20, 30, ...
  std::int64_t deep_value = 7;
};

inline std::string int_json(const std::string& id, std::int64_t value) {
  return R"({"type":"IntExpression","id":")" + id + R"(","value":)" + std::to_string(value) + "}";
}

inline std::string string_json(const std::string& id, const std::string& value) {
  return R"({"type":"StringExpression","id":")" + id + R"(","value":")" + value + R"("})";
}

// Root (type Root):
//   flag: Boolean, count: Int 3, ratio: Float 3.0, name: String "n",
//   mode: Enum "On", nothing: NoOp, numbers: List of Int, empty: List,
//   inner (type Inner):
//     echo(args): args.x; pair(a, b): a function of two parameters,
//     nested (type Deep): value: Int
//   clicked: an event "Clicked" {"button": "ok"},
//   variant: the arm of split "s" for unit "u1" ("blue", with an exposure).
inline std::string tree_json(const Tree& tree = {}) {
  std::string numbers;
  for (std::size_t i = 0; i < tree.numbers; ++i) {
    numbers += (i > 0 ? "," : "") + int_json("n" + std::to_string(i), 10 * static_cast<std::int64_t>(i + 1));
  }
  return R"({"type":"ObjectExpression","id":"root","objectTypeName":"Root","fields":{)"
         R"("flag":{"type":"BooleanExpression","id":"flag","value":)" +
         std::string(tree.flag ? "true" : "false") + "}," +                       //
         R"("count":)" + int_json("count", 3) + "," +                              //
         R"("ratio":{"type":"FloatExpression","id":"ratio","value":3.0},)"         //
         R"("name":)" + string_json("name", "n") + "," +                           //
         R"("mode":{"type":"EnumExpression","id":"mode","value":"On"},)"           //
         R"("nothing":{"type":"NoOpExpression","id":"nothing"},)"                  //
         R"("numbers":{"type":"ListExpression","id":"numbers","items":[)" + numbers + "]}," +
         R"("empty":{"type":"ListExpression","id":"empty","items":[]},)"
         R"("inner":{"type":"ObjectExpression","id":"inner","objectTypeName":"Inner","fields":{)"
         R"("echo":{"type":"FunctionExpression","id":"echo","parameters":[{"id":"p","name":"args"}],)"
         R"("body":{"type":"GetFieldExpression","id":"get-x","fieldPath":"x",)"
         R"("object":{"type":"VariableExpression","id":"var-p","variableId":"p"}}},)"
         R"("pair":{"type":"FunctionExpression","id":"pair","parameters":[{"id":"a","name":"a"},{"id":"b","name":"b"}],)"
         R"("body":{"type":"NoOpExpression","id":"pair-body"}},)"
         R"("nested":{"type":"ObjectExpression","id":"nested","objectTypeName":"Deep","fields":{"value":)" +
         int_json("deep-value", tree.deep_value) + "}}}}," +
         R"("clicked":{"type":"LogEventExpression","id":"click","eventObjectTypeName":"Clicked","eventPayload":)"
         R"({"type":"ObjectExpression","id":"payload","objectTypeName":"Payload","fields":{"button":)" +
         string_json("button", "ok") + "}}}," +
         R"("variant":{"type":"SplitExpression","id":"split","splitId":"s","dimensionId":"d",)"
         R"("expose":{"type":"BooleanExpression","id":"expose","value":true},"unitId":)" +
         string_json("unit", "u1") + R"(,"dimensionMapping":{"type":"discrete","cases":{"on":)" +
         string_json("arm-on", "blue") + "}}}" +  //
         "}}";
}

// Split "s": one dimension "d" whose one arm "on" an epsilon-greedy
// configuration with epsilon 0 always picks.
inline std::string init_data_json(std::uint64_t commit_id, const std::string& hash, const Tree& tree = {}) {
  return R"({"reducedExpression":)" + tree_json(tree) + R"(,"hash":")" + hash +
         R"(","commitConfig":{"splitConfig":{"s":{"type":"EpsilonGreedyConfig","epsilon":0,)"
         R"("bestAssignment":{"d":{"type":"discrete","armId":"on"}}}}},)"
         R"("splits":{"s":{"id":"s","type":"ml","dimensions":{"d":{"type":"discrete","id":"d","splitId":"s",)"
         R"("index":0,"name":"D","arms":{"on":{"id":"on","dimensionId":"d","index":0,"name":"On",)"
         R"("allocation":1}}}}}},"commitId":)" +
         std::to_string(commit_id) + "}";
}

inline edge::InitializationData init_data(std::uint64_t commit_id, const std::string& hash, const Tree& tree = {}) {
  return edge::read_initialization_data(init_data_json(commit_id, hash, tree)).value();
}

// Tests on clients of one fake edge server. A started client has commit 1,
// hash "h1" and the default tree installed, and its initial fetch (which
// gets the same data) has ended, so nothing else touches it.
class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  context::Handle start(context::InitializeArguments arguments) {
    server.set_reply("/init", fake_edge::Reply::ok(init_data_json(1, "h1")));
    arguments.init_data = init_data(1, "h1");
    auto client = context::Context::initialize(std::move(arguments)).value();
    client->wait_for_initialization();
    return client;
  }
  context::Handle start() { return start(runtime_testing::client_of(server)); }

  static node::Handle root_of(const context::Handle& client) {
    return node::Node::create(node::NodeProps::root(client));
  }

  // The child reached by the field; the test fails when it is an error node.
  static node::Handle field(const node::Handle& node, const std::string& name,
                            json::Value arguments = json::Object{}) {
    auto child = node->get_field(name, std::move(arguments));
    EXPECT_TRUE(child.ok()) << "field " << name;
    return node::Node::create(child ? std::move(*child) : std::move(child).error().get_field);
  }

  fake_edge::FakeEdgeServer server;
};

}  // namespace brevlon::node_testing
