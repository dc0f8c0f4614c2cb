/*
 * Implements expression nodes: counting evaluations into logs, building exposure and event logs,
 * merging logs with saturating counts, transient constructors that give each node a fresh random
 * id, accessors over the payload variant, and conversion of JSON values into transient trees.
 * Conversion recurses once per nested array or object, and stops with the recursion-limit error
 * when the stack position falls below the reader floor; debug printing checks the same floor and
 * writes "..." instead. The destructor does not walk children of kinds that cannot have any, and
 * hands the children of the others to a teardown work list.
 */
#include "core/model/expression.h"

#include <array>
#include <limits>
#include <utility>
#include <variant>

#include "core/model/debug_text.h"
#include "core/model/expression_children.h"
#include "platform/json_error.h"
#include "platform/stack_space.h"
#include "platform/teardown.h"
#include "platform/uuid.h"

namespace brevlon::expression {

namespace {

// A kind's numeric value indexes its name here, as kind_name relies on.
constexpr std::array<std::string_view, Expression::kind_count> kind_names{
#define BREVLON_KIND_NAME(Name) #Name,
    BREVLON_EXPRESSION_KINDS(BREVLON_KIND_NAME)
#undef BREVLON_KIND_NAME
};

// The payload records' own descriptions carry the kind's name too.
constexpr bool named_after(std::string_view record, std::string_view kind) {
  // 10 is the length of "Expression": for the kind "Int" the record must be named exactly
  // "IntExpression", 13 characters.
  return record.size() == kind.size() + 10 && record.starts_with(kind) && record.ends_with("Expression");
}
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
  return (
      named_after(describe::description_of<std::variant_alternative_t<I, Expression::Records>>().name, kind_names[I]) &&
      ...);
}(std::make_index_sequence<Expression::kind_count>{}));

// Only some payload records have an is_transient member; the concept lets add_evaluation count
// those without it as never transient.
template <class P>
concept HasTransientFlag = requires(const P& payload) {
  payload.is_transient;
};

// Adds two counts, staying at the largest count instead of wrapping around:
// counts from downloaded data may already be that large.
std::uint64_t add_counts(std::uint64_t a, std::uint64_t b) {
  // Example: a = max - 1 and b = 5; a > max - 5, so the result is max instead of wrapping around
  // to 3.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

template <class T>
void append_items(std::vector<T>& into, const std::vector<T>& from) {
  into.insert(into.end(), from.begin(), from.end());
}

// Combines one optional field of two logs: absent on one side takes the
// other's, present on both combines them.
template <class T, class Combine>
void merge_field(std::optional<T>& into, const std::optional<T>& from, Combine combine) {
  if (!from) return;
  if (!into) {
    into = from;
  } else {
    combine(*into, *from);
  }
}

// Declared ahead because Expression::try_from, defined before it, calls it.
Result<ExpressionPtr> convert(json::Value&& value);


}  // namespace

// ---------------------------------------------------------------------------
// Logs

void Logs::add_evaluation(std::optional<Logs>& logs, const Expression& expression) {
  // Nodes made by the transient constructors carry fresh random ids and are left out of the
  // evaluation counts.
  const bool transient = expression.visit([](const auto& payload) {
    if constexpr (HasTransientFlag<std::decay_t<decltype(payload)>>) {
      return payload.is_transient;
    } else {
      return false;
    }
  });
  if (transient) return;
  // Logs and the evaluations map are made only when a count is added, so a node never counted
  // keeps absent logs rather than empty ones.
  if (!logs) logs.emplace();
  if (!logs->evaluations) logs->evaluations.emplace();
  // operator[] starts an unseen id at 0, so its first evaluation records 1.
  std::uint64_t& total = (*logs->evaluations)[expression.get_id()];
  total = add_counts(total, 1);
}

Logs Logs::exposure_logs(std::string_view split_id, std::string_view unit_id,
                         const std::optional<std::string>& event_object_type_name,
                         const std::optional<json::Object>& event_payload, const split::Assignment& assignment) {
  Logs logs;
  logs.exposure_list.emplace().push_back(Exposure{
      .assignment = assignment,
      .event_object_type_name = event_object_type_name,
      .event_payload = event_payload,
      .split_id = std::string(split_id),
      .unit_id = std::string(unit_id),
  });
  return logs;
}

Logs Logs::event_logs(std::string event_object_type_name, json::Object event_payload) {
  Logs logs;
  logs.event_list.emplace().push_back(Event{std::move(event_object_type_name), std::move(event_payload)});
  return logs;
}

// Printed as an optional: None, or Some(...) around the logs.
void append_debug(std::string& out, const NodeLogs& logs) {
  if (!logs) {
    out += "None";
    return;
  }
  out += "Some(";
  debug_text::append(out, *logs);
  out += ")";
}

void Logs::merge_into(Logs& first, const Logs& second) {
  // Counts for the same id add with saturation; ids only in the second logs are added with their
  // count.
  merge_field(first.evaluations, second.evaluations, [](Logs::Evaluations& into, const Logs::Evaluations& from) {
    for (const auto& [id, count] : from) {
      std::uint64_t& total = into[id];
      total = add_counts(total, count);
    }
  });
  // Event and exposure lists are joined, the first's items before the second's.
  merge_field(first.event_list, second.event_list, append_items<Event>);
  merge_field(first.exposure_list, second.exposure_list, append_items<Exposure>);
}

std::optional<Logs> Logs::merge(std::optional<Logs> first, std::optional<Logs>&& second) {
  // With no first logs the second is moved out whole; otherwise the const overload merges second
  // into first.
  if (!first) return std::move(second);
  return merge(std::move(first), std::as_const(second));
}

std::optional<Logs> Logs::merge(std::optional<Logs> first, const std::optional<Logs>& second) {
  // Either side absent returns the other unchanged; both present merges second into first.
  if (!second) return first;
  if (!first) return second;
  merge_into(*first, *second);
  return first;
}

// ---------------------------------------------------------------------------
// Transient constructors

ObjectExpression ObjectExpression::transient(ExpressionMap fields) {
  // Each transient node gets a new v4 UUID as its id and no logs; this object has no type name.
  return {.id = uuid::new_v4(), .logs = {}, .object_type_name = {}, .fields = std::move(fields), .is_transient = true};
}

BooleanExpression BooleanExpression::transient(bool value) {
  return {.id = uuid::new_v4(), .logs = {}, .value = value, .is_transient = true};
}

ListExpression ListExpression::transient(ExpressionList items) {
  return {.id = uuid::new_v4(), .logs = {}, .items = std::move(items), .is_transient = true};
}

IntExpression IntExpression::transient(std::int64_t value) {
  return {.id = uuid::new_v4(), .logs = {}, .value = value, .is_transient = true};
}

FloatExpression FloatExpression::transient(double value) {
  return {.id = uuid::new_v4(), .logs = {}, .value = value, .is_transient = true};
}

StringExpression StringExpression::transient(std::string value) {
  return {.id = uuid::new_v4(), .logs = {}, .value = std::move(value), .is_transient = true};
}

NoOpExpression NoOpExpression::transient() { return {.id = uuid::new_v4(), .logs = {}, .is_transient = true}; }

// ---------------------------------------------------------------------------
// Expression

Expression::~Expression() {
  // (An index past the kinds: the payload was lost to an exception.)
  const std::size_t index = payload_.index();
  // The check reads kinds_with_children, built from the payload records' field types, so leaf
  // kinds skip the walk entirely.
  if (index >= kind_count || !kinds_with_children[index]) return;
  teardown::WorkList<ExpressionPtr>::release([this](auto take) {
    auto has_children = [](const Expression& child) {
      return kinds_with_children[static_cast<std::size_t>(child.kind())];
    };
    // Each child pointer goes to hand_over_shared with the take callback and has_children, which
    // reads the same table, so children without children of their own can be told apart.
    auto hand_over = [&](ExpressionPtr& child) { teardown::hand_over_shared(take, child, has_children); };
    std::visit(
        [&](auto& stored) {
          // When held gives null there is no payload and nothing to hand over.
          if (auto* payload = detail::held(stored)) for_each_child(*payload, hand_over);
        },
        payload_);
  });
}

const Id& Expression::get_id() const {
  // Every payload record has id and logs members, so one generic lambda serves each kind.
  return visit([](const auto& payload) -> const Id& { return payload.id; });
}

const NodeLogs& Expression::get_logs() const {
  return visit([](const auto& payload) -> const NodeLogs& { return payload.logs; });
}

node_props::NodePropsType Expression::get_node_props_type() const {
  using Type = node_props::NodePropsType;
  // Only these seven kinds map to a host type; every other kind reports NotFullyReduced, and None
  // and Error are never returned here.
  switch (kind()) {
    case Kind::Object:
      // get_if cannot be null here, since the switch has checked the kind.
      return {Type::Object{get_if<ObjectExpression>()->object_type_name}};
    case Kind::Boolean:
      return {Type::Bool{}};
    case Kind::Int:
      return {Type::Int{}};
    case Kind::Float:
      return {Type::Float{}};
    case Kind::String:
      return {Type::String{}};
    case Kind::NoOp:
      return {Type::Void{}};
    case Kind::Enum:
      return {Type::Enum{get_if<EnumExpression>()->value}};
    default:
      return {Type::NotFullyReduced{}};
  }
}

// Takes the value by value so conversion can move its strings and containers out.
Result<ExpressionPtr> Expression::try_from(json::Value value) { return convert(std::move(value)); }

std::string_view kind_name(Expression::Kind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

Expression set_id(Expression expression, std::string id) {
  // The node is taken and returned by value, so a caller's copy is untouched unless they move it
  // in.
  expression.visit_to_change([&](auto& payload) { payload.id = std::move(id); });
  return expression;
}

ExpressionPtr set_id(const ExpressionPtr& expression, std::string id) {
  // Changes a copy and shares it, leaving the node behind the pointer as it was.
  return share(set_id(Expression(*expression), std::move(id)));
}

Expression merge_logs(Expression expression, const std::optional<Logs>& logs) {
  // Merges onto a copy of the node's logs, with the node's own logs first.
  expression.visit_to_change([&](auto& payload) { payload.logs = Logs::merge(payload.logs.copy(), logs); });
  return expression;
}

Expression merge_logs(Expression expression, std::optional<Logs>&& logs) {
  expression.visit_to_change(
      [&](auto& payload) { payload.logs = Logs::merge(payload.logs.copy(), std::move(logs)); });
  return expression;
}

ExpressionPtr merge_logs(const ExpressionPtr& expression, const std::optional<Logs>& logs) {
  // With nothing to merge, the same pointer comes back and the node is not copied.
  if (!logs) return expression;
  return share(merge_logs(Expression(*expression), logs));
}

ExpressionPtr merge_logs(const ExpressionPtr& expression, std::optional<Logs>&& logs) {
  if (!logs) return expression;
  return share(merge_logs(Expression(*expression), std::move(logs)));
}

// ---------------------------------------------------------------------------
// Conversion of JSON values

namespace {

constexpr std::string_view null_message = "Cannot convert a null JSON value into an expression";

Result<ExpressionPtr> convert(json::Value&& value) {
  // Each nested array or object recurses into convert; below the reader floor conversion stops
  // with the recursion-limit error instead of going deeper.
  if (stack_space::position() < stack_space::reader_floor()) return Error{std::string(json::recursion_limit_exceeded)};
  switch (value.kind()) {
    case json::Value::Kind::Null:
      return Error{std::string(null_message)};
    case json::Value::Kind::Bool:
      return share(BooleanExpression::transient(value.as_bool()));
    case json::Value::Kind::Number: {
      const json::Number& number = value.as_number();
      // A number that fits int64 becomes an Int; a u64 up to INT64_MAX (such as 42) also does; a
      // larger one, such as 2^63, or any other number becomes a Float through to_f64.
      if (number.is_i64()) return share(IntExpression::transient(number.i64()));
      if (number.is_u64() && number.u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return share(IntExpression::transient(static_cast<std::int64_t>(number.u64())));
      }
      return share(FloatExpression::transient(number.to_f64()));
    }
    case json::Value::Kind::String:
      return share(StringExpression::transient(std::move(value.as_string())));
    case json::Value::Kind::Array: {
      BREVLON_TRY(items, convert_json_items(std::move(value.as_array())));
      return share(ListExpression::transient(std::move(items)));
    }
    case json::Value::Kind::Object:
      // Objects fall out of the switch to the conversion below.
      break;
  }
  // Object members become the fields of an untyped transient object.
  BREVLON_TRY(fields, convert_json_fields(std::move(value.as_object())));
  return share(ObjectExpression::transient(std::move(fields)));
}

}  // namespace

Result<ExpressionMap> convert_json_fields(json::Object&& members) {
  ExpressionMap fields;
  fields.reserve(members.size());
  // Extracting each member node moves its key and value out without copying; the first member that
  // fails returns its error, leaving the unconverted members in `members`.
  while (!members.empty()) {
    auto member = members.extract(members.begin());
    BREVLON_TRY(converted, convert(std::move(member.mapped())));
    fields.emplace(std::move(member.key()), std::move(converted));
  }
  return fields;
}

Result<ExpressionMap> convert_json_fields(const json::Object& members) {
  ExpressionMap fields;
  fields.reserve(members.size());
  for (const auto& [name, value] : members) {
    // The const overload copies each value so convert can take it as an rvalue.
    BREVLON_TRY(converted, convert(json::Value(value)));
    fields.emplace(name, std::move(converted));
  }
  return fields;
}

Result<ExpressionList> convert_json_items(json::Array&& items) {
  ExpressionList converted;
  converted.reserve(items.size());
  // Items are converted in order; the first error stops the conversion and is returned.
  for (json::Value& item : items) {
    BREVLON_TRY(expression, convert(std::move(item)));
    converted.push_back(std::move(expression));
  }
  return converted;
}

// ---------------------------------------------------------------------------
// Debug text

void append_debug(std::string& out, const Expression& expression) {
  // A level of debug text is as light as a level of reading.
  if (stack_space::position() < stack_space::reader_floor()) {
    // Past the floor a node is written as "...", so the text of a very deep tree is cut short
    // instead of recursing further.
    out += "...";
    return;
  }
  // Written as the kind's name around the payload record's text.
  out += kind_name(expression.kind());
  out += '(';
  expression.visit([&](const auto& payload) { debug_text::append(out, payload); });
  out += ')';
}

void append_debug(std::string& out, const DimensionMapping& mapping) {
  // Prints whichever variant the mapping holds, with no wrapper name around it.
  std::visit([&](const auto& variant) { debug_text::append(out, variant); }, mapping.kind);
}

}  // namespace brevlon::expression
