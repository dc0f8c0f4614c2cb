// Nodes against a client of the loopback fake server: paths, field and item
// requests with every failure they report, evaluation, the two loggers,
// refresh after an update check brings new data, and the upload of what
// the requests gathered.
#include "core/runtime/node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/model/debug_text.h"
#include "core/json/edge_json.h"
#include "core/json/query_json.h"
#include "core/model/expression.h"
#include "core/runtime/context.h"
#include "core/runtime/node_fixture.h"
#include "core/runtime/runtime_fixture.h"
#include "platform/json_read.h"
#include "support/stack_thread.h"

namespace brevlon::node {
namespace {

using namespace std::chrono_literals;
using fake_edge::Reply;
using node_props::NodePropsType;
using node_testing::ClientTest;
using node_testing::Tree;
using runtime_testing::CapturedStream;

// Reads the Field variant of a node's step. The props of every field request carry one, but an
// item step or an empty step makes std::get or value() throw, so only pass it props from
// get_field.
const UpdateStep::Field& field_step(const NodeProps& props) {
  return std::get<UpdateStep::Field>(props.step.value().kind);
}

// ---------------------------------------------------------------------------

class NodePath : public ClientTest {};

// A path starts at "{}" for the root. Each field step adds " > name(arguments as JSON)" and each
// item step adds " > [index]". A node with no step, like the error node, adds a bare "{}".
TEST_F(NodePath, NamesEveryStepFromTheRoot) {
  const auto root = root_of(start());
  const auto numbers = field(root, "numbers");
  const auto item = Node::create(numbers->get_items().value().at(2));
  // The arguments are given with "b" before "a", but the path prints the object with its keys
  // sorted, as {"a":...,"b":1}.
  const auto inner = field(root, "inner", json::Object{{"b", 1}, {"a", json::Array{true, "x"}}});
  const auto error_node = Node::create(root->get_error_node_props());
  // A request with null arguments fails, but its error node still keeps the step, so the null
  // shows in the path.
  const auto failed = Node::create(root->get_field("flag", nullptr).error().get_field);

  const struct {
    Handle node;
    std::string path;
  } cases[] = {
      {root, "{}"},
      {numbers, "{} > numbers({})"},
      {item, "{} > numbers({}) > [2]"},
      {inner, R"({} > inner({"a":[true,"x"],"b":1}))"},
      {field(inner, "nested"), R"({} > inner({"a":[true,"x"],"b":1}) > nested({}))"},
      {error_node, "{} > {}"},
      {failed, "{} > flag(null)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.node->get_path(), c.path);
}

// ---------------------------------------------------------------------------

class NodeFieldRequest : public ClientTest {};

// Each scalar field of the reduced root gets the NodePropsType of its expression, and "mode" keeps
// its value. The "numbers" list is reported as NotFullyReduced rather than as a list type. Every
// child also records the installed hash, its Field step, the root as parent and the client as
// context.
TEST_F(NodeFieldRequest, DescribesTheFieldOfTheReducedObject) {
  const auto client = start();
  const auto root = root_of(client);
  const struct {
    std::string name;
    NodePropsType type;
  } cases[] = {
      {"flag", {NodePropsType::Bool{}}},
      {"count", {NodePropsType::Int{}}},
      {"ratio", {NodePropsType::Float{}}},
      {"name", {NodePropsType::String{}}},
      {"mode", {NodePropsType::Enum{"On"}}},
      {"nothing", {NodePropsType::Void{}}},
      {"numbers", {NodePropsType::NotFullyReduced{}}},
      {"inner", {NodePropsType::Object{"Inner"}}},
  };
  for (const auto& c : cases) {
    const auto child = root->get_field(c.name, json::Object{});
    ASSERT_TRUE(child.ok()) << c.name;
    EXPECT_EQ(debug_text::of(child->type), debug_text::of(c.type)) << c.name;
    EXPECT_EQ(child->hash, "h1");
    EXPECT_EQ(field_step(*child).name, c.name);
    EXPECT_EQ(child->parent, root);
    EXPECT_EQ(child->context, client);
  }
  // The root took the installed data at its first request, and stays None.
  const auto root_state = root->props();
  EXPECT_EQ(root_state.hash, "h1");
  // The root has no step and no field type of its own, so its type stays None even after it has
  // taken data.
  EXPECT_TRUE(std::holds_alternative<NodePropsType::None>(root_state.type.kind));
  // Both sides are shared pointers, so this checks that the root points at the installed reduced
  // expression object itself.
  EXPECT_EQ(root_state.expression, client->read()->init_data->reduced_expression);
}

// The arguments object is bound to echo's one parameter, args, so its body args.x yields 5 for
// {"x":5} and "text" for {"x":"text"}. The Field step keeps the arguments as they were given.
TEST_F(NodeFieldRequest, AppliesAFunctionFieldToTheArguments) {
  const auto inner = field(root_of(start()), "inner");
  const auto five = field(inner, "echo", json::Object{{"x", 5}});
  EXPECT_EQ(five->evaluate().value(), json::Value(5));
  EXPECT_EQ(field_step(five->props()).arguments, json::Value(json::Object{{"x", 5}}));
  EXPECT_EQ(field(inner, "echo", json::Object{{"x", "text"}})->evaluate().value(), json::Value("text"));
  // Without x the body cannot be finished.
  const auto pending = field(inner, "echo");
  // With an empty arguments object, args.x cannot be resolved, so the child is a NotFullyReduced
  // node and is not an error node.
  EXPECT_TRUE(std::holds_alternative<NodePropsType::NotFullyReduced>(pending->props().type.kind));
}

// Each kind of failure gives an error node with type Error, no hash and no expression. That node
// still records the step, the arguments and the parent, so its path shows where the request went
// wrong. Each failure also writes exactly one line to standard error. The pair case shows that a
// whole arguments object counts as one argument against two parameters.
TEST_F(NodeFieldRequest, EveryFailureIsLoggedAndYieldsAnErrorNode) {
  const auto client = start();
  const auto root = root_of(client);
  const auto numbers = field(root, "numbers");
  const auto inner = field(root, "inner");
  const struct {
    Handle node;
    std::string name;
    json::Value arguments;
    std::string message;  // a prefix when it ends with "..."
    std::string path;
  } cases[] = {
      {root, "flag", nullptr, "field arguments must be an object value", "{} > flag(null)"},
      {root, "flag", json::Array{1}, "field arguments must be an object value", "{} > flag([1])"},
      {root, "flag", json::Object{{"a", json::Array{nullptr}}}, "Cannot convert a null JSON value into an expression",
       R"({} > flag({"a":[null]}))"},
      {root, "nope", json::Object{}, "Object expression does not contain field nope", "{} > nope({})"},
      {numbers, "x", nullptr, "Cannot get field x as expression type is Some(List(ListExpression { id: \"numbers\"...",
       "{} > numbers({}) > x(null)"},
      {inner, "pair", json::Object{}, "Function expression has 2 parameters but was passed 1 arguments.",
       "{} > inner({}) > pair({})"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so every request is checked for its own single log line.
    CapturedStream err(stderr);
    auto result = c.node->get_field(c.name, c.arguments);
    ASSERT_FALSE(result.ok()) << c.path;
    const NodeProps& error_node = result.error().get_field;
    EXPECT_TRUE(std::holds_alternative<NodePropsType::Error>(error_node.type.kind));
    EXPECT_FALSE(error_node.hash.has_value());
    EXPECT_EQ(error_node.expression, nullptr);
    EXPECT_EQ(field_step(error_node).name, c.name);
    EXPECT_EQ(field_step(error_node).arguments, c.arguments);
    EXPECT_EQ(error_node.parent, c.node);
    EXPECT_EQ(Node::create(error_node)->get_path(), c.path);

    const auto lines = err.lines();
    ASSERT_EQ(lines.size(), 1u) << c.path;
    // Messages that end in "..." are compared as a prefix only, because the rest is a long debug
    // dump of the expression.
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(lines[0].starts_with(c.message.substr(0, c.message.size() - 3))) << lines[0];
    } else {
      EXPECT_EQ(lines[0], c.message);
    }
  }
  // The failures changed nothing: the nodes still serve.
  EXPECT_TRUE(root->get_field("flag", json::Object{}).ok());
}

// The gate holds back the /init reply and the arguments carry no init_data, so nothing is
// installed yet. The root has no expression, and its request fails with "expression type is None".
TEST_F(NodeFieldRequest, BeforeAnyDataTheRootHasNoExpression) {
  auto gate = std::make_shared<fake_edge::Gate>();
  Reply held = Reply::ok(node_testing::init_data_json(1, "h1"));
  held.gate = gate;
  server.set_reply("/init", held);
  // Unlike start(), these arguments carry no initialization data and the code does not wait for
  // the fetch.
  const auto client = context::Context::initialize(runtime_testing::client_of(server)).value();
  const auto root = root_of(client);
  Handle error_node;
  {
    CapturedStream err(stderr);
    auto result = root->get_field("flag", json::Object{});
    ASSERT_FALSE(result.ok());
    // The error node is taken out of the result so that it outlives this capture scope and can be
    // used after the data arrive.
    error_node = Node::create(std::move(result).error().get_field);
    EXPECT_EQ(error_node->get_path(), "{} > flag({})");
    EXPECT_EQ(err.lines(), std::vector<std::string>{"Cannot get field flag as expression type is None"});
    EXPECT_FALSE(root->props().hash.has_value()) << "nothing to refresh from";
  }
  gate->open();
  // The node can wait for its client's initialization, so the fetch held by the gate has ended
  // before the next request.
  root->wait_for_initialization();

  // The error node replays its field once data are installed and becomes
  // the flag's node (which has no items).
  CapturedStream err(stderr);
  // This request first replays the stored "flag" step through the root, which now has data. Only
  // then does get_items fail, because the rebuilt node holds a Boolean.
  EXPECT_FALSE(error_node->get_items().ok());
  EXPECT_TRUE(err.lines().at(0).starts_with("Cannot get items as expression type is Some(Boolean("));
  const auto state = error_node->props();
  EXPECT_TRUE(std::holds_alternative<NodePropsType::Bool>(state.type.kind));
  EXPECT_EQ(state.hash, "h1");
  EXPECT_EQ(error_node->evaluate().value(), json::Value(true));
  // The root took the installed data during the replay above.
  EXPECT_EQ(root->props().hash, "h1");
}

// ---------------------------------------------------------------------------

class NodeItems : public ClientTest {};

// The items of "numbers" are Int nodes whose Item steps count up from 0. They carry the list's
// hash and have the list node as their parent.
TEST_F(NodeItems, DescribesEveryItemWithTheListsLogs) {
  const auto root = root_of(start());
  const auto numbers = field(root, "numbers");
  const auto items = numbers->get_items().value();
  ASSERT_EQ(items.size(), 3u);
  for (std::uint64_t i = 0; i < items.size(); ++i) {
    EXPECT_TRUE(std::holds_alternative<NodePropsType::Int>(items[i].type.kind));
    EXPECT_EQ(std::get<UpdateStep::Item>(items[i].step->kind).index, i);
    EXPECT_EQ(items[i].hash, "h1");
    EXPECT_EQ(items[i].parent, numbers);
    // The item's own count, then one evaluation of the list.
    const auto& logs = items[i].expression->get_logs();
    ASSERT_TRUE(logs.has_value());
    // The evaluation counts hold only the list's id, once. No count for the item's own expression
    // is present yet.
    EXPECT_EQ(logs->evaluations, (expression::Logs::Evaluations{{"numbers", 1}}));
  }
  // Item i holds 10 * (i + 1), so index 1 evaluates to 20.
  EXPECT_EQ(Node::create(items[1])->evaluate().value(), json::Value(20));

  CapturedStream err(stderr);
  // An empty list gives an empty vector and logs nothing, so an empty result is not treated as a
  // failure.
  EXPECT_TRUE(field(root, "empty")->get_items().value().empty());
  EXPECT_EQ(err.text(), "");
}

// Asking an object for its items fails. The returned message begins with the object's debug dump,
// and that same message is the only line logged.
TEST_F(NodeItems, AnythingButAListIsLoggedAndReturned) {
  const auto root = root_of(start());
  CapturedStream err(stderr);
  const auto items = field(root, "inner")->get_items();
  ASSERT_FALSE(items.ok());
  const std::string prefix = "Cannot get items as expression type is Some(Object(ObjectExpression { id: \"inner\"";
  EXPECT_TRUE(items.error().message.starts_with(prefix)) << items.error().message;
  EXPECT_EQ(err.lines(), std::vector<std::string>{items.error().message});
}

// next() moves items out one at a time as optionals, here from a thread that did not make the
// iterator. Once the items run out it keeps returning an empty optional.
TEST_F(NodeItems, TheIteratorHandsOutItemsOnAnyThread) {
  const auto numbers = field(root_of(start()), "numbers");
  ItemIterator iterator(numbers->get_items().value());
  std::vector<json::Value> values;
  std::thread([&] {
    while (auto item = iterator.next()) values.push_back(Node::create(std::move(*item))->evaluate().value());
  }).join();
  EXPECT_EQ(values, (std::vector<json::Value>{10, 20, 30}));
  EXPECT_FALSE(iterator.next().has_value());
}

// ---------------------------------------------------------------------------

class NodeEvaluate : public ClientTest {};

// "nothing" (a NoOp) evaluates to true. "variant" gives "blue" because the split's epsilon-greedy
// config with epsilon 0 always picks arm "on". A list evaluates to the array of its items.
TEST_F(NodeEvaluate, ValuesOfTheTree) {
  const auto root = root_of(start());
  const struct {
    std::string name;
    json::Value value;
  } cases[] = {
      {"flag", true},     {"count", 3},        {"ratio", 3.0},
      {"name", "n"},      {"mode", "On"},      {"nothing", true},
      {"variant", "blue"}, {"numbers", json::Array{10, 20, 30}},
  };
  for (const auto& c : cases) EXPECT_EQ(field(root, c.name)->evaluate().value(), c.value) << c.name;
}

// This capture takes the message logged while the cases are built by the failing "nope" request,
// so each case's own capture sees only its evaluation.
TEST_F(NodeEvaluate, ErrorsAreLoggedAndReturned) {
  const auto root = root_of(start());
  CapturedStream made_with_errors(stderr);
  const struct {
    Handle node;
    evaluate::EvaluationError error;
    std::string message;
  } cases[] = {
      {Node::create(root->get_error_node_props()), evaluate::EvaluationError::MissingExpression,
       "expression could not be evaluated because it is missing"},
      {Node::create(root->get_field("nope", json::Object{}).error().get_field),
       evaluate::EvaluationError::MissingExpression, "expression could not be evaluated because it is missing"},
      {field(field(root, "inner"), "echo"), evaluate::EvaluationError::ComplexFormExpression,
       "expression can not be evaluated because it is not fully reduced into normal form"},
  };
  // A node without an expression fails with MissingExpression, and echo called without x fails
  // with ComplexFormExpression. Each failure is returned and also logged as one line.
  for (const auto& c : cases) {
    CapturedStream err(stderr);
    const auto result = c.node->evaluate();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(err.lines(), std::vector<std::string>{c.message});
  }
}

// ---------------------------------------------------------------------------

class NodeLoggers : public ClientTest {};

// The message is "Unexpected value error at <path>: <debug text>". Integers print as Number(3),
// floats keep their ".0", and quotes inside strings are escaped. Object keys print sorted even
// though "b" was given first, and errors print as Err(Name).
TEST_F(NodeLoggers, UnexpectedValuesWithTheirDebugTexts) {
  const auto flag = field(root_of(start()), "flag");
  const struct {
    Evaluation value;
    std::string debug;
  } cases[] = {
      {json::Value(false), "Ok(Bool(false))"},
      {json::Value(3), "Ok(Number(3))"},
      {json::Value(-3), "Ok(Number(-3))"},
      {json::Value(3.0), "Ok(Number(3.0))"},
      {json::Value(nullptr), "Ok(Null)"},
      {json::Value("a\"b"), R"(Ok(String("a\"b")))"},
      {json::Value(json::Array{}), "Ok(Array [])"},
      {json::Value(json::Array{1, "x"}), R"(Ok(Array [Number(1), String("x")]))"},
      {json::Value(json::Object{{"b", true}, {"a", json::Object{}}}), R"(Ok(Object {"a": Object {}, "b": Bool(true)}))"},
      {evaluate::EvaluationError::MissingExpression, "Err(MissingExpression)"},
      {evaluate::EvaluationError::InvalidFloat, "Err(InvalidFloat)"},
  };
  for (const auto& c : cases) {
    CapturedStream err(stderr);
    flag->log_unexpected_value_error(c.value);
    EXPECT_EQ(err.lines(), std::vector<std::string>{"Unexpected value error at {} > flag({}): " + c.debug});
  }
}

// The error node logs the type error at its path "{} > {}", but its value error writes nothing.
// The root's type error shows the bare root path.
TEST_F(NodeLoggers, AnErrorNodeLogsTypeErrorsButNoValueErrors) {
  const auto root = root_of(start());
  const auto error_node = Node::create(root->get_error_node_props());
  CapturedStream err(stderr);
  error_node->log_unexpected_value_error(json::Value(1));
  error_node->log_unexpected_type_error();
  root->log_unexpected_type_error();
  EXPECT_EQ(err.lines(), (std::vector<std::string>{"Unexpected type error at {} > {}", "Unexpected type error at {}"}));
}

// ---------------------------------------------------------------------------

class NodeRefresh : public ClientTest {};

// Data that an update check brings: /hash reports another commit, /init
// serves it, and the nodes rebuild themselves at their next request.
TEST_F(NodeRefresh, NodesRebuildFromTheDataAnUpdateCheckBrings) {
  // /hash answers with the commit and hash already installed, so update checks find nothing new
  // until the reply changes.
  server.set_reply("/hash", Reply::ok("1_h1"));
  server.set_reply("/init", Reply::ok(node_testing::init_data_json(1, "h1")));
  auto arguments = runtime_testing::client_of(server);
  // A 20 ms refresh interval makes update checks run often enough for the new data to arrive
  // within eventually().
  arguments.init_data_refresh_interval_ms = 20;
  const auto client = context::Context::initialize(std::move(arguments)).value();
  client->wait_for_initialization();

  const auto root = root_of(client);
  const auto flag = field(root, "flag");
  const auto inner = field(root, "inner");
  const auto nested = field(inner, "nested");
  const auto numbers = field(root, "numbers");
  const auto last_item = Node::create(numbers->get_items().value().at(2));
  EXPECT_EQ(field(nested, "value")->evaluate().value(), json::Value(7));

  // The new commit has flag false, a list cut to two items and a deep value of 8.
  server.set_reply("/init", Reply::ok(node_testing::init_data_json(2, "h2", Tree{.flag = false, .numbers = 2,
                                                                                    .deep_value = 8})));
  // /init is changed before /hash, so any check that sees the new hash can only fetch the new
  // data.
  server.set_reply("/hash", Reply::ok("2_h2"));
  // eventually() polls until the client has installed hash h2 from an update check.
  ASSERT_TRUE(runtime_testing::eventually([&] { return client->read()->init_data->hash == "h2"; }));

  // A stale node evaluates what it holds; a new request sees the new data.
  EXPECT_EQ(flag->evaluate().value(), json::Value(true));
  EXPECT_EQ(flag->props().hash, "h1");

  // The grandchild's request rebuilds it through its parent and the root.
  const auto value = field(nested, "value");
  // The new request on "nested" finds the data changed, so nested is rebuilt through inner and the
  // root. The value then reads 8.
  EXPECT_EQ(value->evaluate().value(), json::Value(8));
  for (const auto& node : {nested, inner, root}) EXPECT_EQ(node->props().hash, "h2") << node->get_path();
  EXPECT_EQ(numbers->props().hash, "h1") << "nodes nobody asks for are not rebuilt";

  // The list shrank below the item's index: the item keeps its old state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CapturedStream err(stderr);
    const auto result = last_item->get_field("x", json::Object{});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(err.lines(), std::vector<std::string>{"Child node with index is no longer present in parent items"});
    EXPECT_EQ(last_item->props().hash, "h1");
    EXPECT_EQ(last_item->evaluate().value(), json::Value(30));
  }
  // A fresh request from the root, which is already rebuilt, sees the new flag.
  EXPECT_EQ(field(root, "flag")->evaluate().value(), json::Value(false));
  client->close();
}

// The data the host gave are replaced by the first fetch. Once the root has
// moved on to the fetched data nothing holds the given ones: they are freed
// soon, not at the next update check an hour later.
TEST_F(NodeRefresh, DataTheRootLetsGoOfAreFreedWithoutWaitingForAnUpdateCheck) {
  // The gate holds back the fetched commit 2 until the root has used the given commit 1.
  auto gate = std::make_shared<fake_edge::Gate>();
  Reply fetched = Reply::ok(node_testing::init_data_json(2, "h2"));
  fetched.gate = gate;
  server.set_reply("/init", fetched);
  // /hash matches the given data, so an update check would not bring anything new.
  server.set_reply("/hash", Reply::ok("1_h1"));
  auto arguments = runtime_testing::client_of(server);
  arguments.init_data = node_testing::init_data(1, "h1");
  // A one-hour refresh interval keeps any update check from running during this test, so only the
  // first fetch can replace the data.
  arguments.init_data_refresh_interval_ms = 3'600'000;
  const auto client = context::Context::initialize(std::move(arguments)).value();
  const auto root = root_of(client);
  // The root's first request takes the given data, which are still the installed ones because the
  // fetch is gated.
  EXPECT_EQ(field(root, "flag")->evaluate().value(), json::Value(true));
  // A weak pointer, so it does not itself keep the given expression alive.
  const std::weak_ptr<const expression::Expression> given = client->read()->init_data->reduced_expression;

  gate->open();
  client->wait_for_initialization();
  // The client has installed commit 2, but the root has not made a request since, so it still
  // shares ownership of the old expression.
  EXPECT_FALSE(given.expired()) << "the root still holds the given data";
  // This request moves the root on to h2. It drops the root's hold on the given data.
  EXPECT_EQ(field(root, "count")->props().hash, "h2");
  // The given expression expires soon after, with no update check involved.
  EXPECT_TRUE(runtime_testing::eventually([&] { return given.expired(); }));
  client->close();
}

// New data with another commit but the same hash are installed without error. The nodes do not
// rebuild: nested keeps its expression, and "value" still reads 7 rather than 9.
TEST_F(NodeRefresh, DataWithTheSameHashLeaveEveryNodeAsItWas) {
  const auto client = start();
  const auto root = root_of(client);
  const auto nested = field(field(root, "inner"), "nested");
  const auto before = nested->props().expression;

  auto same_hash = node_testing::init_data(2, "h1", Tree{.deep_value = 9});
  ASSERT_TRUE(client->write()->init(std::move(same_hash)).ok());
  EXPECT_EQ(field(nested, "value")->evaluate().value(), json::Value(7));
  EXPECT_EQ(nested->props().expression, before);
  // The root still holds the expression it took first, not the newly installed one, because the
  // hash did not change.
  EXPECT_NE(root->props().expression, client->read()->init_data->reduced_expression);
}

TEST_F(NodeRefresh, FailedReplaysAreLoggedByParentAndChild) {
  const auto client = start();
  const auto root = root_of(client);
  CapturedStream err(stderr);
  // This request logs the first "field arguments..." line, and its error node holds no hash.
  const auto failed = Node::create(root->get_field("flag", json::Array{}).error().get_field);
  // Its arguments still are not an object: replaying fails the same way,
  // logged by the parent and then by the child.
  EXPECT_FALSE(failed->get_items().ok());
  // The three lines are, in order, the original failure, the parent's log of the failed replay,
  // and the child's own "failed to get field", which is the NodePropsError message.
  EXPECT_EQ(err.lines(), (std::vector<std::string>{"field arguments must be an object value",
                                                   "field arguments must be an object value", "failed to get field"}));

  const auto nope = Node::create(root->get_error_node_props());
  // An error node with no step has nothing to replay, so it logs that the step is missing.
  EXPECT_FALSE(nope->get_items().ok());
  EXPECT_EQ(err.lines().back(), "Could not recreate child from parent as Node step was missing");
}

// ---------------------------------------------------------------------------

class NodeUpload : public ClientTest {};

// What requests and evaluations gather reaches the logging endpoint with the
// next flush.
TEST_F(NodeUpload, CountsEventsExposuresAndMessagesReachTheUpload) {
  // Two evaluations of "count", an event, a split and one list item are gathered, together with
  // one failed request, then flushed once.
  const auto root = root_of(start());
  const auto count = field(root, "count");
  (void)count->evaluate();
  (void)count->evaluate();
  (void)field(root, "clicked")->evaluate();
  (void)field(root, "variant")->evaluate();
  (void)Node::create(field(root, "numbers")->get_items().value().at(0))->evaluate();
  {
    // The capture only keeps the failed request's message off the real standard error. That
    // message is still gathered for the upload.
    CapturedStream err(stderr);
    (void)root->get_field("nope", json::Object{});
  }
  root->flush_logs();

  ASSERT_EQ(server.requests("/logs").size(), 1u);
  // Each evaluation entry carries the commit id as the string "1", an expression id and a count.
  // The map keeps these counts by id.
  const auto body = json::parse(server.requests("/logs").at(0).body).value();
  std::map<std::string, std::uint64_t> counts;
  for (const auto& entry : body.find("evaluations")->as_array()) {
    EXPECT_EQ(entry.find("commitId")->as_string(), "1");
    counts[entry.find("expressionId")->as_string()] = entry.find("count")->as_number().u64();
  }
  EXPECT_EQ(counts["count"], 2u);
  // The item's evaluation counts the list once and its own expression "n0" once.
  EXPECT_EQ(counts["numbers"], 1u);
  EXPECT_EQ(counts["n0"], 1u);
  // Evaluating the split is counted under its id "split". It also yields the one exposure checked
  // below.
  EXPECT_EQ(counts["split"], 1u);

  const auto& events = body.find("events")->as_array();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].find("eventObjectTypeName")->as_string(), "Clicked");
  // The payload is uploaded as a JSON string, so the check only looks for the button field inside
  // it.
  EXPECT_NE(events[0].find("eventPayloadJson")->as_string().find(R"("button":"ok")"), std::string::npos);

  const auto& exposures = body.find("exposures")->as_array();
  ASSERT_EQ(exposures.size(), 1u);
  EXPECT_EQ(exposures[0].find("splitId")->as_string(), "s");
  EXPECT_EQ(exposures[0].find("unitId")->as_string(), "u1");

  const auto& logs = body.find("logs")->as_array();
  ASSERT_EQ(logs.size(), 1u);
  // The failed "nope" request from above becomes the one message in the upload.
  EXPECT_EQ(logs[0].find("message")->as_string(), "Object expression does not contain field nope");
}

TEST_F(NodeUpload, AFailedFlushIsReportedOnStandardError) {
  const auto root = root_of(start());
  // The logging endpoint answers 500, so the flush fails and the HTTP status is reported.
  server.set_reply("/logs", Reply::status_only(500));
  (void)field(root, "count")->evaluate();
  CapturedStream err(stderr);
  root->flush_logs();
  EXPECT_EQ(err.lines(), std::vector<std::string>{"Failed to flush logs: HTTP status 500 (server error)"});
  server.set_reply("/logs", Reply::ok(""));  // for the final flush
}

TEST_F(NodeUpload, CloseThroughANodeClosesTheClient) {
  const auto client = start();
  const auto root = root_of(client);
  (void)field(root, "count")->evaluate();
  // Closing any node closes the whole client. The runtime is gone and one final flush has reached
  // /logs.
  field(root, "flag")->close();
  EXPECT_FALSE(client->read()->runtime.has_value());
  EXPECT_EQ(server.requests("/logs").size(), 1u) << "the final flush";
  // After close, field requests still succeed against the installed data.
  EXPECT_TRUE(root->get_field("flag", json::Object{}).ok()) << "a closed client keeps its data";
}

// ---------------------------------------------------------------------------

class NodeThreads : public ClientTest {};

// Several threads share the nodes of one client, walking, evaluating and
// asking for paths, while newer data with other hashes are installed and
// the logs are flushed in the background.
TEST_F(NodeThreads, WalkAndEvaluateWhileTheDataAreSwapped) {
  auto arguments = runtime_testing::client_of(server);
  // Logs are flushed every 5 ms, so flushes keep running alongside the walkers.
  arguments.logs_flush_interval_ms = 5;
  const auto client = start(std::move(arguments));
  const auto root = root_of(client);
  const auto inner = field(root, "inner");
  const auto nested = field(inner, "nested");
  const auto numbers = field(root, "numbers");
  const auto last_item = Node::create(numbers->get_items().value().at(2));
  CapturedStream err(stderr);  // the messages of the item whose list shrinks and grows

  // Commits 2 to 150 are installed, 149 swaps in all, each with its own hash so that nodes keep
  // rebuilding.
  constexpr std::uint64_t last_commit = 150;
  std::atomic<bool> swapped_all = false;
  std::thread swapper([&] {
    for (std::uint64_t commit = 2; commit <= last_commit; ++commit) {
      // Even commits have three items and odd ones two, so last_item's index 2 keeps appearing and
      // vanishing. The deep value equals the commit number.
      const bool even = commit % 2 == 0;
      auto data = node_testing::init_data(
          commit, "h" + std::to_string(commit),
          Tree{.flag = even, .numbers = even ? 3u : 2u, .deep_value = static_cast<std::int64_t>(commit)});
      EXPECT_TRUE(client->write()->init(std::move(data)).ok());
      // The pause lets walker requests run between installs.
      std::this_thread::sleep_for(300us);
    }
    swapped_all = true;
  });
  std::vector<std::thread> walkers;
  for (int walker = 0; walker < 4; ++walker) {
    // Each walker captures its own index, so echo must return that walker's own argument even
    // while other threads call it at the same time.
    walkers.emplace_back([&, walker] {
      // A do-while makes each walker run at least once, even if the swapper has already finished.
      do {
        const auto value = field(nested, "value")->evaluate();
        EXPECT_TRUE(value.ok() && value->is_number());
        auto items = numbers->get_items();
        // In a lambda, ASSERT_TRUE returns only from this walker's lambda, not from the whole
        // test.
        ASSERT_TRUE(items.ok());
        for (auto& item : *items) EXPECT_TRUE(Node::create(std::move(item))->evaluate().ok());
        EXPECT_EQ(field(inner, "echo", json::Object{{"x", walker}})->evaluate().value(), json::Value(walker));
        (void)last_item->get_field("x", json::Object{});
        (void)last_item->evaluate();
        // The path stays the same whether or not the item could be rebuilt.
        EXPECT_EQ(last_item->get_path(), "{} > numbers({}) > [2]");
        (void)field(root, "flag")->evaluate();
      } while (!swapped_all);
    });
  }
  swapper.join();
  for (auto& walker : walkers) walker.join();

  // After every swap the last install is commit 150, so a fresh request reads deep value 150.
  EXPECT_EQ(field(nested, "value")->evaluate().value(), json::Value(last_commit));
  client->close();
}

// ---------------------------------------------------------------------------
// The client's memo of function fields

class KeptFunctionFields : public ClientTest {
 protected:
  // A client whose installed data have the expression (JSON) and no splits,
  // and whose query selects the named fields of Query with a partial object
  // as their argument, so that they stay functions at install.
  context::Handle start_with(const std::string& expression, const std::vector<std::string>& functions) {
    // The data have no splits and an empty split config, so only the given expression matters.
    const std::string data = R"({"reducedExpression":)" + expression +
                             R"(,"hash":"h1","commitConfig":{"splitConfig":{}},"splits":{},"commitId":1})";
    server.set_reply("/init", fake_edge::Reply::ok(data));
    auto arguments = runtime_testing::client_of(server);
    // The host data are the same as what /init serves, so the first fetch changes nothing.
    arguments.init_data = edge::read_initialization_data(data).value();
    std::string selection;
    for (const std::string& name : functions) {
      // Each name becomes a "name":{...} entry. A comma goes before every entry except the first,
      // so the selection stays valid JSON.
      selection += (selection.empty() ? "\"" : ",\"") + name + R"(":{"fieldArguments":{"__isPartialObject__":true}})";
    }
    const auto fragments =
        query::read_fragments(R"({"Query":{"objectTypeName":"Query","selection":{)" + selection + "}}}");
    arguments.fragments = fragments.value();
    auto client = context::Context::initialize(std::move(arguments)).value();
    client->wait_for_initialization();
    return client;
  }

  static std::string function_json(const std::string& id, const std::string& parameter, const std::string& body) {
    // The parameter's id and name are the same string.
    return R"({"type":"FunctionExpression","id":")" + id + R"(","parameters":[{"id":")" + parameter +
           R"(","name":")" + parameter + R"("}],"body":)" + body + "}";
  }
  static std::string object_json(const std::string& type, const std::string& fields) {
    // The object's id is its type name, so each object type can appear only once per tree without
    // repeating an id.
    return R"({"type":"ObjectExpression","id":")" + type + R"(","objectTypeName":")" + type + R"(","fields":{)" +
           fields + "}}";
  }
  static std::string get_json(const std::string& variable, const std::string& path) {
    // The ids come from the variable name. That keeps get_json("args", ...) and get_json("x", ...)
    // in f0 distinct from each other.
    return R"({"type":"GetFieldExpression","id":"get-)" + variable + R"(","fieldPath":")" + path +
           R"(","object":{"type":"VariableExpression","id":"var-)" + variable + R"(","variableId":")" + variable +
           R"("}})";
  }
};

// Query.root = fn(args) -> Root{inner: fn(x) -> Inner{f0:
// switch(args.context.country; "SE" -> x.m; default "no")}}: `inner` uses the
// outer argument, so every root request makes a new `inner` node.
TEST_F(KeptFunctionFields, NoFunctionNodeARequestMadeIsKept) {
  // The field path "context > country" reads args.context.country. The switch yields x.m for "SE"
  // and "no" otherwise.
  const std::string f0 = R"({"type":"SwitchExpression","id":"f0","control":)" + get_json("args", "context > country") +
                         R"(,"cases":[{"when":)" + node_testing::string_json("se", "SE") + R"(,"then":)" +
                         get_json("x", "m") + R"(}],"default":)" + node_testing::string_json("no", "no") + "}";
  const std::string inner = function_json("inner", "x", object_json("Inner", R"("f0":)" + f0));
  const auto client = start_with(
      object_json("Query", R"("root":)" + function_json("root", "args", object_json("Root", R"("inner":)" + inner))),
      {"root"});
  const auto root = root_of(client);
  for (int i = 0; i < 5; ++i) {
    // Each pass gives different root arguments (n changes) and a different m, and f0 evaluates to
    // i because the country is "SE".
    const auto applied = field(root, "root", json::Object{{"context", json::Object{{"country", "SE"}, {"n", i}}}});
    const auto nested = field(applied, "inner", json::Object{{"m", i}});
    EXPECT_EQ(field(nested, "f0")->evaluate().value(), json::Value(i));
  }
  // After five distinct root requests, the memo still holds a single entry.
  EXPECT_EQ(client->read()->function_fields->held().entries, 1u) << "the root's reduction alone";
  client->close();
}

// What the memo drops when it is full comes back to the caller of the field
// request, which frees it once it holds no lock.
TEST_F(KeptFunctionFields, WhatAFullMemoDropsGoesToTheCaller) {
  constexpr int functions = 257;  // one more than the memo keeps
  std::string fields;
  std::vector<std::string> names;
  for (int i = 0; i < functions; ++i) {
    names.push_back("g" + std::to_string(i));
    // Every function gN returns p.v, so applying it to {"v": i} evaluates to i.
    fields += (i > 0 ? ",\"" : "\"") + names.back() + "\":" + function_json(names.back(), "p", get_json("p", "v"));
  }
  const auto client = start_with(object_json("Query", fields), names);
  const auto root = root_of(client);
  // This overload of get_field collects what the memo drops into the caller's list, so freeing
  // happens outside the request.
  reduce::FunctionFieldMemo::Dropped dropped;
  for (int i = 0; i < functions; ++i) {
    const auto child = root->get_field("g" + std::to_string(i), json::Object{{"v", i}}, dropped);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(Node::create(*child)->evaluate().value(), json::Value(i));
    // Nothing is dropped for the first 256 requests. The 257th finds the memo full and hands back
    // all 256 entries it held.
    EXPECT_EQ(dropped.size(), i + 1 < functions ? 0u : 256u) << "request " << i;
  }
  EXPECT_EQ(client->read()->function_fields->held().entries, 1u);
  client->close();
}

// Every node holds its parent, so a host that walks down a deep tree holds a
// chain as long as its walk; freeing the last node frees the chain.
TEST(NodeTeardown, AChainOfAnyLengthIsFreedOnASmallStack) {
  // Each new node holds the previous one as parent, so the chain has 100,001 nodes and only the
  // last handle keeps them all alive.
  Handle node = Node::create(NodeProps{});
  const std::weak_ptr<Node> first = node;
  for (int i = 0; i < 100'000; ++i) node = Node::create(NodeProps{.parent = node});
  // Releasing the last handle on a 64 KiB stack passes only if freeing the chain does not need
  // stack depth proportional to its length.
  brevlon::testing::run_with_stack(std::size_t{64} << 10, [&] { node.reset(); });
  EXPECT_TRUE(first.expired());
}

}  // namespace
}  // namespace brevlon::node
