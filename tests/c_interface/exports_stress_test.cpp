// Many host threads on one client through the exported functions, while the
// loopback edge changes its data every few milliseconds and one thread
// closes the client: every value evaluated must come from a data set the
// server served. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "brevlon.h"
#include "platform/json_read.h"
#include "platform/json_value.h"
#include "support/fake_edge_server.h"

namespace brevlon::exports_stress {
namespace {

using namespace std::chrono_literals;
using fake_edge::FakeEdgeServer;
using fake_edge::Reply;

// Data set `k`: every value the walkers can reach is k, except the function
// "fn", which returns the "n" of its arguments.
std::string data_set(std::uint64_t k) {
  const std::string n = std::to_string(k);
  auto integer = [&](const std::string& id) { return R"({"type":"IntExpression","id":")" + id + R"(","value":)" + n + "}"; };
  const std::string root =
      R"({"type":"ObjectExpression","id":"root","objectTypeName":"Query","fields":{)"
      R"("n":)" + integer("n") + "," +
      R"("o":{"type":"ObjectExpression","id":"o","objectTypeName":"Settings","fields":{"x":)" + integer("x") + "}}," +
      R"("l":{"type":"ListExpression","id":"l","items":[)" + integer("l0") + "," + integer("l1") + "]}," +
      R"("fn":{"type":"FunctionExpression","id":"fn","parameters":[{"id":"args","name":"args"}],)"
      R"("body":{"type":"GetFieldExpression","id":"fn-get","fieldPath":"n",)"
      R"("object":{"type":"VariableExpression","id":"fn-var","variableId":"args"}}}}})";
  return R"({"reducedExpression":)" + root + R"(,"hash":"h)" + n +
         R"(","commitConfig":{"splitConfig":{}},"splits":{},"commitId":)" + n + "}";
}

constexpr const char* fragments =
    R"({"Query":{"objectTypeName":"Query","selection":{"n":{},"o":{},"l":{},)"
    R"("fn":{"fieldArguments":{"__isPartialObject__":true}}}}})";

class ExportsStress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  // The node's value as an unsigned integer; records a failure otherwise.
  static std::uint64_t evaluate_integer(std::uint32_t node_id) {
    const EvaluationResult result = node_evaluate(node_id);
    if (result.has_error != 0) {
      ADD_FAILURE() << "evaluation failed";
      return 0;
    }
    auto value = json::parse(std::string_view(reinterpret_cast<const char*>(result.json), result.len));
    if (!value || !value->is_number() || !value->as_number().is_u64()) {
      ADD_FAILURE() << "not an integer";
      return 0;
    }
    return value->as_number().u64();
  }

  // A data set the server has served (0 stands for none yet).
  void expect_served(std::uint64_t value) const {
    EXPECT_TRUE(value >= 1 && value <= last_served.load()) << value;
  }

  std::uint32_t field(std::uint32_t node_id, const char* name, const char* arguments = "{}") {
    const NodeResult child = node_get_field(node_id, name, arguments);
    EXPECT_EQ(child.has_error, 0);
    return child.id;
  }

  // One walk over every kind of node, freeing what it made.
  void walk(std::uint32_t root, int round) {
    const std::uint32_t n = field(root, "n");
    expect_served(evaluate_integer(n));
    const std::uint32_t o = field(root, "o");
    const std::uint32_t x = field(o, "x");
    expect_served(evaluate_integer(x));
    const std::string arguments = R"({"n":)" + std::to_string(round) + "}";
    const std::uint32_t fn = field(root, "fn", arguments.c_str());
    EXPECT_EQ(evaluate_integer(fn), static_cast<std::uint64_t>(round));
    const std::uint32_t l = field(root, "l");
    const ItemsResult items = node_get_items(l);
    ASSERT_EQ(items.has_error, 0);
    int count = 0;
    for (IteratorNextResult item = node_iterator_next(items.iterator_id); item.done == 0;
         item = node_iterator_next(items.iterator_id)) {
      EXPECT_EQ(item.has_error, 0);
      expect_served(evaluate_integer(item.node.id));
      node_free(item.node.id);
      ++count;
    }
    EXPECT_EQ(count, 2);
    for (const std::uint32_t id : {n, x, o, fn, l}) node_free(id);
  }

  FakeEdgeServer server;
  std::atomic<std::uint64_t> last_served{0};
};

TEST_F(ExportsStress, ThreadsWalkFlushAndCloseWhileTheDataChange) {
  server.set_reply("/init", Reply::ok(data_set(1), "application/json"));
  server.set_reply("/hash", Reply::ok("1_h1"));
  last_served = 1;
  const std::string options = R"({"edge_base_url":")" + server.base_url() + R"(","remote_logging_base_url":")" +
                              server.base_url() +
                              R"(","init_data_refresh_interval_ms":2,"logs_flush_interval_ms":5})";
  const NodeResult root = create("{}", nullptr, "token", R"({"type":"StoredQuery","id":"q"})", fragments,
                                 options.c_str());
  ASSERT_EQ(root.has_error, 0);
  wait_for_initialization(root.id);

  std::atomic<bool> stop = false;
  // The data change every few milliseconds; a data set counts as served
  // before the server can hand it out.
  std::thread publisher([&] {
    for (std::uint64_t k = 2; !stop; ++k) {
      last_served = k;
      server.set_reply("/init", Reply::ok(data_set(k), "application/json"));
      server.set_reply("/hash", Reply::ok(std::to_string(k) + "_h" + std::to_string(k)));
      std::this_thread::sleep_for(3ms);
    }
  });
  std::vector<std::thread> walkers;
  for (int t = 0; t < 6; ++t) {
    walkers.emplace_back([&, t] {
      for (int round = 0; !stop; ++round) walk(root.id, t * 100000 + round);
    });
  }
  std::thread flusher([&] {
    while (!stop) node_flush_logs(root.id);
  });
  std::this_thread::sleep_for(700ms);
  node_close(root.id);  // the walkers go on with the installed data
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (auto& walker : walkers) walker.join();
  flusher.join();
  publisher.join();
  node_free(root.id);
  EXPECT_GT(server.requests("/logs").size(), 0u);
}

}  // namespace
}  // namespace brevlon::exports_stress
