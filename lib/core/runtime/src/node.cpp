/*
 * Gives out nodes over a reduced expression tree, each holding its props under its own shared
 * lock. A child is made from its parent by a step, either a named field with JSON arguments or a
 * list index, and keeps its parent alive through a handle. When the context's init data has a hash
 * other than the node's, the next get_field or get_items first rebuilds the node. The root takes
 * the new reduced expression, and a child rebuilds itself from its parent by its step. Failures
 * are logged through the context, and get_field hands back error-typed props in place of the
 * child.
 */
#include "core/runtime/node.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <variant>

#include "core/model/debug_text.h"
#include "core/model/expression.h"
#include "core/model/query.h"
#include "core/runtime/context.h"
#include "platform/json_writer.h"
#include "platform/teardown.h"

namespace brevlon::node {

using expression::ExpressionPtr;

namespace {

// "None", or "Some(" and the expression's debug text ")".
std::string optional_expression_debug(const ExpressionPtr& expression) {
  if (!expression) return "None";
  std::string out = "Some(";
  debug_text::append(out, *expression);
  out += ")";
  return out;
}

// The debug form of a JSON value in messages: Null, Bool(true), Number(3.0),
// String("text"), Array [..], Object {"key": ..}.
void append_value_debug(std::string& out, const json::Value& value) {
  // Arrays and objects recurse with ", " between members, so a two-item array may come out as
  // Array [Null, Bool(true)].
  switch (value.kind()) {
    case json::Value::Kind::Null:
      out += "Null";
      return;
    case json::Value::Kind::Bool:
      out += value.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case json::Value::Kind::Number:
      out += "Number(";
      json::write_number(value.as_number(), out);
      out += ")";
      return;
    case json::Value::Kind::String:
      out += "String(";
      debug_text::append_quoted(out, value.as_string());
      out += ")";
      return;
    case json::Value::Kind::Array: {
      out += "Array [";
      const char* separator = "";
      for (const json::Value& item : value.as_array()) {
        out += separator;
        append_value_debug(out, item);
        separator = ", ";
      }
      out += "]";
      return;
    }
    case json::Value::Kind::Object: {
      out += "Object {";
      const char* separator = "";
      for (const auto& [key, member] : value.as_object()) {
        out += separator;
        debug_text::append_quoted(out, key);
        out += ": ";
        append_value_debug(out, member);
        separator = ", ";
      }
      out += "}";
      return;
    }
  }
}

// Ok(<value>) or Err(<error kind>).
std::string evaluation_debug(const Evaluation& evaluation) {
  std::string out;
  if (evaluation) {
    out += "Ok(";
    append_value_debug(out, *evaluation);
  } else {
    out += "Err(";
    out += evaluate::variant_name(evaluation.error());
  }
  out += ")";
  return out;
}

// The node's own piece of its path.
void append_step(std::string& out, const std::optional<UpdateStep>& step) {
  // A root has no step and is written "{}". A field step is written as name(<arguments as JSON>)
  // and an item step as its index in brackets, so a path may read {} > user(...) > [0].
  if (!step) {
    out += "{}";
  } else if (const auto* field = std::get_if<UpdateStep::Field>(&step->kind)) {
    out += field->name;
    out += "(";
    json::write_to(field->arguments, out);
    out += ")";
  } else {
    out += "[";
    out += std::to_string(std::get<UpdateStep::Item>(step->kind).index);
    out += "]";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// NodeInner: runs under the node's lock

bool NodeInner::check_for_update() const {
  // Without init data there is nothing to update to. A node with no hash yet, or with a hash other
  // than the init data's, needs an update.
  const auto state = props.context->read();
  if (!state->init_data) return false;
  return !props.hash || *props.hash != state->init_data->hash;
}

Result<void> NodeInner::update(reduce::FunctionFieldMemo::Dropped& dropped) {
  // The root takes the current reduced expression and hash; the expression it held goes to
  // Context::retire.
  if (!props.parent) {
    const auto state = props.context->read();
    if (!state->init_data) return Error{"Could not get init data despite having already determined node needs to update"};
    context::Context::retire(std::exchange(props.expression, state->init_data->reduced_expression));
    props.hash = state->init_data->hash;
    return {};
  }
  if (!props.step) return Error{"Could not recreate child from parent as Node step was missing"};

  // Asks the parent for all its items, which may update the parent first under its own lock while
  // this node's lock is held. Locks are therefore taken child before parent, as in get_path.
  if (const auto* item = std::get_if<UpdateStep::Item>(&props.step->kind)) {
    const std::uint64_t index = item->index;
    BREVLON_TRY(items, props.parent->get_items());
    // Fails when the rebuilt list is shorter than this node's index.
    if (index >= items.size()) return Error{"Child node with index is no longer present in parent items"};
    props = std::move(items[index]);
    return {};
  }
  const auto& field = std::get<UpdateStep::Field>(props.step->kind);
  // The parent logs its own failure; here only NodePropsError's fixed message is passed on.
  auto rebuilt = props.parent->get_field(field.name, field.arguments, dropped);
  if (!rebuilt) return Error{std::string(NodePropsError::message)};
  props = std::move(*rebuilt);
  return {};
}

Result<NodeProps> NodeInner::get_field(const Handle& self, const std::string& name, const json::Value& arguments,
                                       reduce::FunctionFieldMemo::Dropped& dropped) const {
  // Only an object expression has fields; a null expression or any other kind fails with its debug
  // text.
  const auto* object = props.expression ? props.expression->get_if<expression::ObjectExpression>() : nullptr;
  if (object == nullptr) {
    return Error{"Cannot get field " + name + " as expression type is " + optional_expression_debug(props.expression)};
  }
  if (!arguments.is_object()) return Error{"field arguments must be an object value"};
  BREVLON_TRY(converted, expression::convert_json_fields(arguments.as_object()));

  // The field as a selection of it alone gives it: reduced, and applied to
  // the arguments when it is a function.
  const query::SelectionField selected{std::move(converted), std::nullopt};
  BREVLON_TRY(field, props.context->read()->reduce_field(*object, name, selected, dropped));
  if (!field) return Error{"Object expression does not contain field " + name};
  // step is left empty here and set by Node::get_field once the lock is released. The hash is the
  // parent's, so the child needs an update whenever the parent does.
  return NodeProps{
      .type = (*field)->get_node_props_type(),
      .hash = props.hash,
      .step = std::nullopt,
      .expression = *std::move(field),
      .context = props.context,
      .parent = self,
  };
}

Result<std::vector<NodeProps>> NodeInner::get_items(const Handle& self) const {
  const auto* list = props.expression ? props.expression->get_if<expression::ListExpression>() : nullptr;
  if (list == nullptr) {
    return Error{"Cannot get items as expression type is " + optional_expression_debug(props.expression)};
  }
  // Every item carries the list's logs and one evaluation of the list.
  std::optional<expression::Logs> list_logs = list->logs.copy();
  expression::Logs::add_evaluation(list_logs, *props.expression);
  std::vector<NodeProps> items;
  items.reserve(list->items.size());
  for (std::size_t index = 0; index < list->items.size(); ++index) {
    // Each item gets the list's logs merged in, and its index as its step.
    ExpressionPtr item = expression::merge_logs(list->items[index], list_logs);
    items.push_back(NodeProps{
        .type = item->get_node_props_type(),
        .hash = props.hash,
        .step = UpdateStep{UpdateStep::Item{index}},
        .expression = std::move(item),
        .context = props.context,
        .parent = self,
    });
  }
  return items;
}

// ---------------------------------------------------------------------------
// Node: takes its own lock

Handle Node::create(NodeProps props) { return std::make_shared<Node>(Passkey{}, std::move(props)); }

Node::Node(Passkey, NodeProps props) : inner_{std::move(props)} {}

Node::~Node() {
  // The parent handle is handed to teardown::WorkList for release instead of being dropped by the
  // member's own destructor.
  teardown::WorkList<Handle>::release([this](auto take) { teardown::hand_over_shared(take, inner_.props.parent); });
}

Result<NodeProps, NodePropsError> Node::get_field(std::string name, json::Value arguments) {
  reduce::FunctionFieldMemo::Dropped dropped;  // freed on return, after every lock
  return get_field(std::move(name), std::move(arguments), dropped);
}

Result<NodeProps, NodePropsError> Node::get_field(std::string name, json::Value arguments,
                                                  reduce::FunctionFieldMemo::Dropped& dropped) {
  // Children hold this handle as their parent.
  const Handle self = shared_from_this();
  auto child = [&]() -> Result<NodeProps> {
    // A unique lock, as an update may replace the props. It is released before the step is set and
    // before any error is logged.
    std::unique_lock lock(lock_);
    if (inner_.check_for_update()) BREVLON_CHECK(inner_.update(dropped));
    return inner_.get_field(self, name, arguments, dropped);
  }();
  if (child) {
    // name and arguments are moved only now, after the lambda that read them has finished.
    child->step = UpdateStep{UpdateStep::Field{std::move(name), std::move(arguments)}};
    return std::move(*child);
  }

  // The error props keep the step and parent but have no hash or expression.
  std::shared_lock lock(lock_);
  inner_.props.context->log_error(std::move(child).error().message);
  return NodePropsError{NodeProps{
      .type = {node_props::NodePropsType::Error{}},
      .hash = std::nullopt,
      .step = UpdateStep{UpdateStep::Field{std::move(name), std::move(arguments)}},
      .expression = nullptr,
      .context = inner_.props.context,
      .parent = self,
  }};
}

Result<std::vector<NodeProps>> Node::get_items() {
  const Handle self = shared_from_this();
  reduce::FunctionFieldMemo::Dropped dropped;  // freed on return, after every lock
  auto items = [&]() -> Result<std::vector<NodeProps>> {
    std::unique_lock lock(lock_);
    if (inner_.check_for_update()) BREVLON_CHECK(inner_.update(dropped));
    return inner_.get_items(self);
  }();
  // Failures are logged under a shared lock taken after the unique one is released; the error is
  // still returned to the caller.
  if (!items) {
    std::shared_lock lock(lock_);
    inner_.props.context->log_error(items.error().message);
  }
  return items;
}

Evaluation Node::evaluate() const {
  auto result = [&]() -> Evaluation {
    std::shared_lock lock(lock_);
    // A node without an expression, such as one made from error props, evaluates to
    // MissingExpression.
    if (!inner_.props.expression) return evaluate::EvaluationError::MissingExpression;
    auto evaluated = evaluate::evaluate(*inner_.props.expression);
    if (!evaluated) return evaluated.error();
    // Logs gathered while evaluating go to the backend logger through the context's write access,
    // taken while this node's shared lock is held.
    inner_.props.context->write()->backend_logger.reduction_logs(evaluated->logs);
    return std::move(evaluated->value);
  }();
  if (!result) {
    std::shared_lock lock(lock_);
    inner_.props.context->log_error(std::string(evaluate::message(result.error())));
  }
  return result;
}

std::string Node::get_path() const {
  // Each node's lock is held until the whole path is written, taken from
  // this node up to the root (child before parent).
  std::vector<std::shared_lock<shared_mutex::SharedMutex>> held;
  std::vector<const Node*> chain;
  for (const Node* node = this; node != nullptr; node = node->inner_.props.parent.get()) {
    held.emplace_back(node->lock_);
    chain.push_back(node);
  }
  std::string path;
  // The chain is walked backwards so the root's step comes first, with " > " between steps.
  for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
    if (!path.empty()) path += " > ";
    append_step(path, (*node)->inner_.props.step);
  }
  return path;
}

NodeProps Node::get_error_node_props() {
  std::shared_lock lock(lock_);
  return NodeProps{
      .type = {node_props::NodePropsType::Error{}},
      .context = inner_.props.context,
      .parent = shared_from_this(),
  };
}

void Node::log_unexpected_type_error() const {
  // The path is built before this lock is taken, as get_path locks this node itself.
  const std::string path = get_path();
  std::shared_lock lock(lock_);
  inner_.props.context->log_error("Unexpected type error at " + path);
}

void Node::log_unexpected_value_error(Evaluation value) const {
  const std::string path = get_path();
  std::shared_lock lock(lock_);
  // A node whose props are already error-typed logs nothing more.
  if (std::holds_alternative<node_props::NodePropsType::Error>(inner_.props.type.kind)) return;
  inner_.props.context->log_error("Unexpected value error at " + path + ": " + evaluation_debug(value));
}

void Node::wait_for_initialization() const { client()->wait_for_initialization(); }

void Node::close() const { client()->close(); }

void Node::flush_logs() const { client()->flush_logs_reporting_failure(); }

std::shared_ptr<context::Context> Node::client() const {
  std::shared_lock lock(lock_);
  return inner_.props.context;
}

// Returns a copy taken under the shared lock.
NodeProps Node::props() const {
  std::shared_lock lock(lock_);
  return inner_.props;
}

// ---------------------------------------------------------------------------
// ItemIterator

std::optional<NodeProps> ItemIterator::next() {
  // Each item is moved out and given once; after the last, every call gives nullopt.
  if (next_ == items_.size()) return std::nullopt;
  return std::move(items_[next_++]);
}

}  // namespace brevlon::node
