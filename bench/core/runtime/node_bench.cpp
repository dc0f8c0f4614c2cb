// The cost of walking a flag tree through nodes: one field request (a
// function-valued flag applied to its arguments) and one evaluation of the
// resulting node, for a small and a large generated tree. A field request
// should cost what it touches, so both should stay flat as the tree grows.
//
// Each client's edge server and logging endpoint are a closed loopback
// port: its initial fetch fails at once and its final flush at exit fails
// too (a message on standard error each), while the data given at creation
// stay installed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/model/expression.h"
#include "core/runtime/context.h"
#include "core/runtime/node.h"

namespace {

using namespace brevlon;
using expression::Expression;
using expression::ExpressionPtr;
using expression::share;

std::string next_id() {
  static std::uint64_t next = 0;
  return "e" + std::to_string(next++);
}

// flag(args) = args.user == "vip" ? true : false, as flag configurations
// read: a switch on a field of the arguments.
ExpressionPtr flag() {
  const std::string parameter = next_id();
  auto control = share(expression::GetFieldExpression{
      .id = next_id(),
      .logs = {},
      .field_path = "user",
      .object = share(expression::VariableExpression{.id = next_id(), .logs = {}, .variable_id = parameter})});
  auto vip = share(expression::StringExpression{.id = next_id(), .logs = {}, .value = "vip", .is_transient = false});
  auto yes = share(expression::BooleanExpression{.id = next_id(), .logs = {}, .value = true, .is_transient = false});
  auto no = share(expression::BooleanExpression{.id = next_id(), .logs = {}, .value = false, .is_transient = false});
  auto body = share(expression::SwitchExpression{.id = next_id(),
                                                 .logs = {},
                                                 .control = std::move(control),
                                                 .cases = {{std::move(vip), std::move(yes)}},
                                                 .default_ = std::move(no)});
  return share(expression::FunctionExpression{
      .id = next_id(), .logs = {}, .body = std::move(body), .parameters = {{parameter, "args"}}});
}

// Root { group_0 .. group_{groups-1}: Group { flag_0 .. flag_{flags-1} } }.
ExpressionPtr tree(int groups, int flags) {
  expression::ExpressionMap root_fields;
  for (int g = 0; g < groups; ++g) {
    expression::ExpressionMap group_fields;
    for (int f = 0; f < flags; ++f) group_fields.emplace("flag_" + std::to_string(f), flag());
    root_fields.emplace("group_" + std::to_string(g),
                        share(expression::ObjectExpression{.id = next_id(),
                                                           .logs = {},
                                                           .object_type_name = "Group",
                                                           .fields = std::move(group_fields),
                                                           .is_transient = false}));
  }
  return share(expression::ObjectExpression{.id = next_id(),
                                            .logs = {},
                                            .object_type_name = "Root",
                                            .fields = std::move(root_fields),
                                            .is_transient = false});
}

context::Handle start_client(int groups, int flags) {
  context::InitializeArguments arguments;
  arguments.token = "bench";
  arguments.query = types::InitQuery{types::GraphqlQuery{"{ flags }"}};
  arguments.init_data_refresh_interval_ms = 0;
  arguments.logs_flush_interval_ms = 0;
  arguments.edge_base_url = "http://127.0.0.1:1";
  arguments.remote_logging_base_url = "http://127.0.0.1:1";
  arguments.init_data = edge::InitializationData{
      .reduced_expression = tree(groups, flags), .hash = "h", .commit_config = {}, .splits = {}, .commit_id = 1};
  auto handle = context::Context::initialize(std::move(arguments)).value();
  handle->wait_for_initialization();
  return handle;
}

// A group node of a client whose tree has args(0) groups of args(1) flags
// each; one client per tree size, shared by the runs of both benchmarks.
node::Handle group_node(const benchmark::State& state) {
  static std::map<std::pair<std::int64_t, std::int64_t>, node::Handle> groups;
  auto& group = groups[{state.range(0), state.range(1)}];
  if (!group) {
    auto root = node::Node::create(
        node::NodeProps::root(start_client(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))));
    group = node::Node::create(root->get_field("group_0", json::Object{}).value());
  }
  return group;
}

void FieldRequest(benchmark::State& state) {
  const auto group = group_node(state);
  const json::Value arguments = json::Object{{"user", "vip"}};
  for (auto _ : state) {
    auto child = group->get_field("flag_1", arguments);
    benchmark::DoNotOptimize(child);
  }
}

void Evaluation(benchmark::State& state) {
  const auto flag_node =
      node::Node::create(group_node(state)->get_field("flag_1", json::Object{{"user", "vip"}}).value());
  for (auto _ : state) {
    auto value = flag_node->evaluate();
    benchmark::DoNotOptimize(value);
  }
}

// Small: 5 groups of 10 flags. Large: 500 groups of 100 flags (50,000 flags).
BENCHMARK(FieldRequest)->ArgNames({"groups", "flags"})->Args({5, 10})->Args({500, 100});
BENCHMARK(Evaluation)->ArgNames({"groups", "flags"})->Args({5, 10})->Args({500, 100});

}  // namespace
