// Deep JSON handed to the exports on host threads with small stacks:
// create's initialization data and variables, and a field request's
// arguments. Every call returns, with a node or with its error form; none
// overflows the thread's stack.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brevlon.h"
#include "support/fake_edge_server.h"
#include "support/stack_thread.h"

namespace brevlon::deep_json {
namespace {

using brevlon::testing::run_with_stack;
using fake_edge::FakeEdgeServer;

constexpr const char* query = R"({"type":"StoredQuery","id":"q"})";
// The root's field "fn" returns the "a" of its arguments.
constexpr const char* fragments = R"({"Query":{"objectTypeName":"Query","selection":{"fn":{}}}})";

std::string initialization_data(const std::string& expression) {
  return R"({"reducedExpression":)" + expression +
         R"(,"hash":"h","commitConfig":{"splitConfig":{}},"splits":{},"commitId":1})";
}

const std::string root = initialization_data(
    R"({"type":"ObjectExpression","id":"root","objectTypeName":"Query","fields":{)"
    R"("fn":{"type":"FunctionExpression","id":"fn","parameters":[{"id":"args","name":"args"}],)"
    R"("body":{"type":"GetFieldExpression","id":"get","fieldPath":"a",)"
    R"("object":{"type":"VariableExpression","id":"var","variableId":"args"}}}}})");

// Initialization data whose expression is `lists` list expressions around an
// integer: two JSON levels per list, two more around them.
std::string nested_lists(std::size_t lists) {
  std::string text;
  for (std::size_t i = 0; i < lists; ++i) text += R"({"type":"ListExpression","id":"l","items":[)";
  text += R"({"type":"IntExpression","id":"i","value":1})";
  for (std::size_t i = 0; i < lists; ++i) text += "]}";
  return initialization_data(text);
}

// {"a":[[...]]}: `levels` JSON levels, as variables or field arguments.
std::string nested_member(std::size_t levels) {
  return R"({"a":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

class DeepJson : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  std::string options() const {
    return R"({"edge_base_url":")" + server.base_url() + R"(","remote_logging_base_url":")" + server.base_url() +
           R"("})";
  }

  FakeEdgeServer server;
};

TEST_F(DeepJson, CallsOnSmallStacksEndWithANodeOrAnError) {
  server.set_reply("/init", fake_edge::Reply::ok(root, "application/json"));
  server.set_reply("/hash", fake_edge::Reply::ok("1_h"));
  const std::string options_text = options();
  const NodeResult fn_root = create("{}", root.c_str(), "token", query, fragments, options_text.c_str());
  ASSERT_EQ(fn_root.has_error, 0);

  // Each case is one call: create, or a field request when it has arguments.
  struct Case {
    std::string init_data;  // empty: none
    std::string variables;
    std::string arguments;
    bool too_deep;  // deeper than the readers read on any stack
  };
  const std::vector<Case> cases = {
      // As deep as the readers read on a large stack.
      {nested_lists(62), "{}", "", false},
      {"", nested_member(127), "", false},
      {"", "", nested_member(127), false},
      // Far deeper.
      {nested_lists(50000), "{}", "", true},
      {"", nested_member(100000), "", true},
      {"", "", nested_member(100000), true},
  };
  for (const std::size_t stack : {std::size_t{64} << 10, std::size_t{128} << 10}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      NodeResult result{};
      run_with_stack(stack, [&] {
        if (!c.arguments.empty()) {
          result = node_get_field(fn_root.id, "fn", c.arguments.c_str());
        } else {
          result = create(c.variables.c_str(), c.init_data.empty() ? nullptr : c.init_data.c_str(), "token", query,
                          fragments, options_text.c_str());
        }
      });
      EXPECT_TRUE(!c.too_deep || result.has_error == 1) << (stack >> 10) << " KiB stack, case " << i;
      // Nodes are freed on this thread: the small stack is for the calls only.
      if (result.has_error == 0) {
        if (c.arguments.empty()) node_close(result.id);
        node_free(result.id);
      }
    }
  }
  node_close(fn_root.id);
  node_free(fn_root.id);
}

}  // namespace
}  // namespace brevlon::deep_json
