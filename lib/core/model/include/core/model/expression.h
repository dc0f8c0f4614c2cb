// The expression tree: 24 kinds of node, each carrying one payload record
// with an `id` and optional `logs`, plus the logs themselves.
//
// Nodes are immutable once built and shared by reference: children are held
// as ExpressionPtr, and a "copy" of a tree shares its nodes. Operations that
// change a node (set_id, merge_logs) build a new node whose payload is a
// shallow copy of the old one (its children stay shared); the old node and
// every holder of it are unaffected.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/model/arithmetic_operator.h"
#include "core/model/comparison_operator.h"
#include "core/model/describe.h"
#include "core/model/id.h"
#include "core/model/node_props_type.h"
#include "core/model/split.h"
#include "platform/json_value.h"
#include "platform/result.h"

namespace brevlon::expression {

class Expression;
using ExpressionPtr = std::shared_ptr<const Expression>;
using ExpressionList = std::vector<ExpressionPtr>;
// Name -> expression: an object's fields, the cases of an enum switch or of a
// discrete mapping, the updates of an update-object expression.
using ExpressionMap = std::unordered_map<std::string, ExpressionPtr>;

// ---------------------------------------------------------------------------
// Logs

// A logged event.
struct Event {
  std::string event_object_type_name;
  json::Object event_payload;
  bool operator==(const Event&) const = default;
};

// A unit's exposure to a split assignment.
struct Exposure {
  split::Assignment assignment;
  std::optional<std::string> event_object_type_name;
  std::optional<json::Object> event_payload;
  std::string split_id;
  std::string unit_id;
  bool operator==(const Exposure&) const = default;
};

class NodeLogs;

// What evaluating a tree leaves behind for upload. Every field may be absent,
// and an absent field differs from a present empty one.
struct Logs {
  // Expression id -> number of evaluations.
  using Evaluations = std::unordered_map<Id, std::uint64_t, IdHash>;

  std::optional<Evaluations> evaluations;
  std::optional<std::vector<Event>> event_list;
  std::optional<std::vector<Exposure>> exposure_list;

  bool operator==(const Logs&) const = default;

  // Adds one counted evaluation of the expression to `logs`, as merging in
  // {id: 1} would. Nothing for a transient expression, whose evaluations are
  // never counted.
  static void add_evaluation(std::optional<Logs>& logs, const Expression& expression);

  // Logs holding one exposure made of copies of the arguments.
  static Logs exposure_logs(std::string_view split_id, std::string_view unit_id,
                            const std::optional<std::string>& event_object_type_name,
                            const std::optional<json::Object>& event_payload, const split::Assignment& assignment);

  // Logs holding one event.
  static Logs event_logs(std::string event_object_type_name, json::Object event_payload);

  // Combines two optional logs field by field: counts of the same id are
  // added (saturating at the largest count instead of wrapping), lists are
  // concatenated with the first's items first, and a field absent on one side
  // takes the other's. Pass `first` as an rvalue to reuse its storage.
  static std::optional<Logs> merge(std::optional<Logs> first, const std::optional<Logs>& second);
  // The same, taking over `second` when `first` is absent.
  static std::optional<Logs> merge(std::optional<Logs> first, std::optional<Logs>&& second);
  // Merges `second` into `first` as merge does.
  static void merge_into(Logs& first, const Logs& second);
  // The same with a node's logs (only those: Logs convert to both).
  template <std::same_as<NodeLogs> L>
  static std::optional<Logs> merge(std::optional<Logs> first, const L& second);
};

// A node's own logs: absent, or logs shared by every copy of the node.
// Reductions copy a node whenever anything about it changes (a child, its
// logs), so sharing spares copying its logs each time, and a node without
// logs holds a pointer's room instead of the logs' own. Compares and prints
// as std::optional<Logs> does.
class NodeLogs {
 public:
  NodeLogs() = default;
  NodeLogs(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): absent, as std::nullopt is
  NodeLogs(Logs logs) : logs_(std::make_shared<const Logs>(std::move(logs))) {}  // NOLINT(google-explicit-constructor)
  NodeLogs(std::optional<Logs> logs)                                             // NOLINT(google-explicit-constructor)
      : logs_(logs ? std::make_shared<const Logs>(std::move(*logs)) : nullptr) {}

  bool has_value() const { return logs_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const Logs& operator*() const { return *logs_; }
  const Logs* operator->() const { return logs_.get(); }

  // A copy of the logs, to merge more into.
  std::optional<Logs> copy() const { return logs_ ? std::optional<Logs>(*logs_) : std::nullopt; }

  friend bool operator==(const NodeLogs& a, const NodeLogs& b) {
    return a.logs_ == b.logs_ || (a.logs_ && b.logs_ && *a.logs_ == *b.logs_);
  }
  friend bool operator==(const NodeLogs& a, const std::optional<Logs>& b) {
    return a.has_value() ? b.has_value() && *a == *b : !b.has_value();
  }
  friend bool operator==(const NodeLogs& a, const Logs& b) { return a.has_value() && *a == b; }

 private:
  std::shared_ptr<const Logs> logs_;
};

// "None", or "Some(" the logs' debug text ")".
void append_debug(std::string& out, const NodeLogs& logs);

template <std::same_as<NodeLogs> L>
std::optional<Logs> Logs::merge(std::optional<Logs> first, const L& second) {
  if (!second) return first;
  if (!first) return *second;
  merge_into(*first, *second);
  return first;
}

// ---------------------------------------------------------------------------
// Component records

struct SwitchCase {
  ExpressionPtr when;
  ExpressionPtr then;
};

struct FunctionParameter {
  std::string id;  // what Variable expressions of the body refer to
  std::string name;
};

// The result of a split expression for each arm of its dimension.
struct DimensionMapping {
  struct Discrete {
    ExpressionMap cases;  // arm id -> result
  };
  struct Continuous {
    ExpressionPtr function;
  };

  std::variant<Discrete, Continuous> kind;
};

// ---------------------------------------------------------------------------
// Payload records, in the declared order of the kinds

struct ApplicationExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr function;
  ExpressionList arguments;
};

struct ObjectExpression {
  Id id;
  NodeLogs logs;
  std::string object_type_name;
  ExpressionMap fields;
  bool is_transient = false;

  static ObjectExpression transient(ExpressionMap fields);
};

struct BooleanExpression {
  Id id;
  NodeLogs logs;
  bool value = false;
  bool is_transient = false;

  static BooleanExpression transient(bool value);
};

struct FunctionExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr body;
  std::vector<FunctionParameter> parameters;
};

struct SwitchExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr control;
  std::vector<SwitchCase> cases;
  ExpressionPtr default_;
};

struct ComparisonExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr a;
  ExpressionPtr b;
  comparison_operator::ComparisonOperator operator_{};
};

struct GetFieldExpression {
  Id id;
  NodeLogs logs;
  std::string field_path;  // field names joined by " > "
  ExpressionPtr object;
};

struct ListExpression {
  Id id;
  NodeLogs logs;
  ExpressionList items;
  bool is_transient = false;

  static ListExpression transient(ExpressionList items);
};

struct IntExpression {
  Id id;
  NodeLogs logs;
  std::int64_t value = 0;
  bool is_transient = false;

  static IntExpression transient(std::int64_t value);
};

struct FloatExpression {
  Id id;
  NodeLogs logs;
  double value = 0.0;
  bool is_transient = false;

  static FloatExpression transient(double value);
};

struct StringExpression {
  Id id;
  NodeLogs logs;
  std::string value;
  bool is_transient = false;

  static StringExpression transient(std::string value);
};

struct VariableExpression {
  Id id;
  NodeLogs logs;
  std::string variable_id;  // the id of the function parameter it stands for
};

struct LogEventExpression {
  Id id;
  NodeLogs logs;
  std::string event_object_type_name;
  ExpressionPtr event_payload;
};

struct SplitExpression {
  Id id;
  NodeLogs logs;
  std::string split_id;
  std::string dimension_id;
  ExpressionPtr expose;
  ExpressionPtr unit_id;
  DimensionMapping dimension_mapping;
  std::optional<std::string> event_object_type_name;
  std::optional<ExpressionPtr> event_payload;
};

struct EnumSwitchExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr control;
  ExpressionMap cases;  // enum value -> result
};

struct ArithmeticExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr a;
  ExpressionPtr b;
  arithmetic_operator::ArithmeticOperator operator_{};
};

struct NoOpExpression {
  Id id;
  NodeLogs logs;
  bool is_transient = false;

  static NoOpExpression transient();
};

struct EnumExpression {
  Id id;
  NodeLogs logs;
  std::string value;
};

struct RegexExpression {
  Id id;
  NodeLogs logs;
  std::string value;
};

struct UpdateObjectExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr object;
  ExpressionMap updates;  // field name -> new value
};

struct RoundNumberExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr number;
};

struct StringifyNumberExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr number;
};

struct StringConcatExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr strings;
};

struct GetUrlQueryParameterExpression {
  Id id;
  NodeLogs logs;
  ExpressionPtr url;
  ExpressionPtr query_parameter_name;
};

// ---------------------------------------------------------------------------
// The node

// Every kind of expression in declared order; kind Name holds the payload
// record NameExpression. The kind enumeration, the payload variant and the
// kind names are all made from this one list.
#define BREVLON_EXPRESSION_KINDS(X)                                                                              \
  X(Application) X(Object) X(Boolean) X(Function) X(Switch) X(Comparison) X(GetField) X(List) X(Int) X(Float)    \
  X(String) X(Variable) X(LogEvent) X(Split) X(EnumSwitch) X(Arithmetic) X(NoOp) X(Enum) X(Regex) X(UpdateObject) \
  X(RoundNumber) X(StringifyNumber) X(StringConcat) X(GetUrlQueryParameter)

namespace detail {
// std::variant of the types after the leading void.
template <class... P>
struct VariantOf;
template <class... P>
struct VariantOf<void, P...> {
  using type = std::variant<P...>;
};

template <class P, class Variant>
inline constexpr bool is_alternative = false;
template <class P, class... A>
inline constexpr bool is_alternative<P, std::variant<A...>> = (std::is_same_v<P, A> || ...);

// A payload held in an allocation of its own, copied with its node.
template <class P>
class Boxed {
 public:
  explicit Boxed(P payload) : payload_(std::make_unique<P>(std::move(payload))) {}
  Boxed(const Boxed& other) : payload_(std::make_unique<P>(*other.payload_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    payload_ = std::make_unique<P>(*other.payload_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;

  P& get() { return *payload_; }
  const P& get() const { return *payload_; }
  // The payload, or null once it was moved away.
  P* held() { return payload_.get(); }

 private:
  std::unique_ptr<P> payload_;
};

// Every node has the room of the largest payload held in it, so payloads
// much larger than the usual ones (a split's) are held boxed.
inline constexpr std::size_t max_inline_payload = 128;
template <class P>
inline constexpr bool is_boxed = sizeof(P) > max_inline_payload;
template <class P>
using Stored = std::conditional_t<is_boxed<P>, Boxed<P>, P>;

template <class P>
const P& unboxed(const P& payload) {
  return payload;
}
template <class P>
const P& unboxed(const Boxed<P>& payload) {
  return payload.get();
}
template <class P>
P& unboxed(P& payload) {
  return payload;
}
template <class P>
P& unboxed(Boxed<P>& payload) {
  return payload.get();
}
// The payload, or null when it was moved away with its box.
template <class P>
P* held(P& payload) {
  return &payload;
}
template <class P>
P* held(Boxed<P>& payload) {
  return payload.held();
}
}  // namespace detail

class Expression {
 public:
  // The kinds in declared order; a kind's number is its position, which is
  // also the index of its payload in Payload.
  enum class Kind : std::uint8_t {
#define BREVLON_KIND_ENUMERATOR(Name) Name,
    BREVLON_EXPRESSION_KINDS(BREVLON_KIND_ENUMERATOR)
#undef BREVLON_KIND_ENUMERATOR
  };
#define BREVLON_COUNT_KIND(Name) +1
  static constexpr std::size_t kind_count = 0 BREVLON_EXPRESSION_KINDS(BREVLON_COUNT_KIND);
#undef BREVLON_COUNT_KIND

  // Kind i holds the payload record NameExpression of kind i.
#define BREVLON_KIND_PAYLOAD(Name) , Name##Expression
  using Records = detail::VariantOf<void BREVLON_EXPRESSION_KINDS(BREVLON_KIND_PAYLOAD)>::type;
#undef BREVLON_KIND_PAYLOAD
#define BREVLON_KIND_STORED(Name) , detail::Stored<Name##Expression>
  using Payload = detail::VariantOf<void BREVLON_EXPRESSION_KINDS(BREVLON_KIND_STORED)>::type;
#undef BREVLON_KIND_STORED

  // True for the 24 payload record types.
  template <class P>
  static constexpr bool is_payload = detail::is_alternative<P, Records>;

  // Wraps a payload record in its kind.
  template <class P>
    requires is_payload<P>
  Expression(P payload) : payload_(std::in_place_type<detail::Stored<P>>, std::move(payload)) {}
  Expression(const Expression&) = default;
  Expression(Expression&&) = default;
  Expression& operator=(const Expression&) = default;
  Expression& operator=(Expression&&) = default;
  // Frees the children that die with the node through a work list
  // (platform/teardown.h): trees of any depth are freed in constant stack.
  ~Expression();

  Kind kind() const { return static_cast<Kind>(payload_.index()); }

  // Calls `visitor` with the payload record.
  template <class Visitor>
  decltype(auto) visit(Visitor&& visitor) const {
    return std::visit([&](const auto& stored) -> decltype(auto) { return visitor(detail::unboxed(stored)); },
                      payload_);
  }

  // The payload when it is a P, else nullptr.
  template <class P>
    requires is_payload<P>
  const P* get_if() const {
    const auto* stored = std::get_if<detail::Stored<P>>(&payload_);
    return stored != nullptr ? &detail::unboxed(*stored) : nullptr;
  }

  const Id& get_id() const;
  const NodeLogs& get_logs() const;

  // The node type the host sees for this expression; never None or Error.
  node_props::NodePropsType get_node_props_type() const;

  // Converts a plain JSON value into a tree of transient literal, list and
  // object expressions. A JSON object is always data, never a tagged
  // expression. Fails with "Cannot convert a null JSON value into an
  // expression" when the value holds a null at any depth, and with
  // "recursion limit exceeded" when it is nested more deeply than the stack
  // of the calling thread allows (stack_space.h).
  static Result<ExpressionPtr> try_from(json::Value value);

 private:
  friend Expression set_id(Expression expression, std::string id);
  friend Expression merge_logs(Expression expression, const std::optional<Logs>& logs);
  friend Expression merge_logs(Expression expression, std::optional<Logs>&& logs);

  // Calls `visitor` with the payload record, to change it.
  template <class Visitor>
  void visit_to_change(Visitor&& visitor) {
    std::visit([&](auto& stored) { visitor(detail::unboxed(stored)); }, payload_);
  }

  Payload payload_;
};

static_assert(std::variant_size_v<Expression::Records> == Expression::kind_count);
static_assert(std::variant_size_v<Expression::Payload> == Expression::kind_count);
static_assert(Expression::kind_count == 24);

// The kind's name: "Application" ... "GetUrlQueryParameter".
std::string_view kind_name(Expression::Kind kind);

// A shared node holding the expression.
inline ExpressionPtr share(Expression expression) { return std::make_shared<const Expression>(std::move(expression)); }

// The expression with its id replaced; every other field unchanged.
Expression set_id(Expression expression, std::string id);
// A new node with the id replaced; the given node is left as it is.
ExpressionPtr set_id(const ExpressionPtr& expression, std::string id);

// The expression whose logs are Logs::merge(its own logs, logs).
Expression merge_logs(Expression expression, const std::optional<Logs>& logs);
Expression merge_logs(Expression expression, std::optional<Logs>&& logs);
// A node whose logs are Logs::merge(its own logs, logs): the same node when
// `logs` is absent (nothing would change), otherwise a new node.
ExpressionPtr merge_logs(const ExpressionPtr& expression, const std::optional<Logs>& logs);
ExpressionPtr merge_logs(const ExpressionPtr& expression, std::optional<Logs>&& logs);

// Converts the members of a JSON object (taken over) or the elements of a
// JSON array (taken over) with Expression::try_from, stopping at the first
// failure. Members are converted in the object's (sorted) key order.
Result<ExpressionMap> convert_json_fields(json::Object&& members);
// The same for members that stay with the caller: each value is copied
// before it is converted.
Result<ExpressionMap> convert_json_fields(const json::Object& members);
Result<ExpressionList> convert_json_items(json::Array&& items);

// ---------------------------------------------------------------------------
// Field tables (declared order and in-memory names) of the records above.
// They drive the debug texts and the JSON readers.

constexpr auto record_description(std::type_identity<Event>) {
  using R = Event;
  return describe::record<R>("Event", describe::field("event_object_type_name", &R::event_object_type_name),
                             describe::field("event_payload", &R::event_payload));
}

constexpr auto record_description(std::type_identity<Exposure>) {
  using R = Exposure;
  return describe::record<R>("Exposure", describe::field("assignment", &R::assignment),
                             describe::field("event_object_type_name", &R::event_object_type_name),
                             describe::field("event_payload", &R::event_payload),
                             describe::field("split_id", &R::split_id), describe::field("unit_id", &R::unit_id));
}

constexpr auto record_description(std::type_identity<Logs>) {
  using R = Logs;
  return describe::record<R>("Logs", describe::field("evaluations", &R::evaluations),
                             describe::field("event_list", &R::event_list),
                             describe::field("exposure_list", &R::exposure_list));
}

constexpr auto record_description(std::type_identity<SwitchCase>) {
  using R = SwitchCase;
  return describe::record<R>("SwitchCase", describe::field("when", &R::when), describe::field("then", &R::then));
}

constexpr auto record_description(std::type_identity<FunctionParameter>) {
  using R = FunctionParameter;
  return describe::record<R>("FunctionParameter", describe::field("id", &R::id), describe::field("name", &R::name));
}

constexpr auto record_description(std::type_identity<DimensionMapping::Discrete>) {
  using R = DimensionMapping::Discrete;
  return describe::variant_record<R>("DimensionMapping", "Discrete", describe::field("cases", &R::cases));
}

constexpr auto record_description(std::type_identity<DimensionMapping::Continuous>) {
  using R = DimensionMapping::Continuous;
  return describe::variant_record<R>("DimensionMapping", "Continuous", describe::field("function", &R::function));
}

// The payload records: `id` and `logs` first, then their own fields.
template <class R, class... T>
constexpr auto payload_record(std::string_view name, describe::Field<R, T>... fields) {
  return describe::record<R>(name, describe::field("id", &R::id), describe::field("logs", &R::logs), fields...);
}

constexpr auto record_description(std::type_identity<ApplicationExpression>) {
  using R = ApplicationExpression;
  return payload_record("ApplicationExpression", describe::field("function", &R::function),
                        describe::field("arguments", &R::arguments));
}

constexpr auto record_description(std::type_identity<ObjectExpression>) {
  using R = ObjectExpression;
  return payload_record("ObjectExpression", describe::field("object_type_name", &R::object_type_name),
                        describe::field("fields", &R::fields), describe::field("is_transient", &R::is_transient));
}

constexpr auto record_description(std::type_identity<BooleanExpression>) {
  using R = BooleanExpression;
  return payload_record("BooleanExpression", describe::field("value", &R::value),
                        describe::field("is_transient", &R::is_transient));
}

constexpr auto record_description(std::type_identity<FunctionExpression>) {
  using R = FunctionExpression;
  return payload_record("FunctionExpression", describe::field("body", &R::body),
                        describe::field("parameters", &R::parameters));
}

constexpr auto record_description(std::type_identity<SwitchExpression>) {
  using R = SwitchExpression;
  return payload_record("SwitchExpression", describe::field("control", &R::control),
                        describe::field("cases", &R::cases), describe::field("default", &R::default_));
}

constexpr auto record_description(std::type_identity<ComparisonExpression>) {
  using R = ComparisonExpression;
  return payload_record("ComparisonExpression", describe::field("a", &R::a), describe::field("b", &R::b),
                        describe::field("operator", &R::operator_));
}

constexpr auto record_description(std::type_identity<GetFieldExpression>) {
  using R = GetFieldExpression;
  return payload_record("GetFieldExpression", describe::field("field_path", &R::field_path),
                        describe::field("object", &R::object));
}

constexpr auto record_description(std::type_identity<ListExpression>) {
  using R = ListExpression;
  return payload_record("ListExpression", describe::field("items", &R::items),
                        describe::field("is_transient", &R::is_transient));
}

constexpr auto record_description(std::type_identity<IntExpression>) {
  using R = IntExpression;
  return payload_record("IntExpression", describe::field("value", &R::value),
                        describe::field("is_transient", &R::is_transient));
}

constexpr auto record_description(std::type_identity<FloatExpression>) {
  using R = FloatExpression;
  return payload_record("FloatExpression", describe::field("value", &R::value),
                        describe::field("is_transient", &R::is_transient));
}

constexpr auto record_description(std::type_identity<StringExpression>) {
  using R = StringExpression;
  return payload_record("StringExpression", describe::field("value", &R::value),
                        describe::field("is_transient", &R::is_transient));
}

constexpr auto record_description(std::type_identity<VariableExpression>) {
  using R = VariableExpression;
  return payload_record("VariableExpression", describe::field("variable_id", &R::variable_id));
}

constexpr auto record_description(std::type_identity<LogEventExpression>) {
  using R = LogEventExpression;
  return payload_record("LogEventExpression", describe::field("event_object_type_name", &R::event_object_type_name),
                        describe::field("event_payload", &R::event_payload));
}

constexpr auto record_description(std::type_identity<SplitExpression>) {
  using R = SplitExpression;
  return payload_record("SplitExpression", describe::field("split_id", &R::split_id),
                        describe::field("dimension_id", &R::dimension_id), describe::field("expose", &R::expose),
                        describe::field("unit_id", &R::unit_id),
                        describe::field("dimension_mapping", &R::dimension_mapping),
                        describe::field("event_object_type_name", &R::event_object_type_name),
                        describe::field("event_payload", &R::event_payload));
}

constexpr auto record_description(std::type_identity<EnumSwitchExpression>) {
  using R = EnumSwitchExpression;
  return payload_record("EnumSwitchExpression", describe::field("control", &R::control),
                        describe::field("cases", &R::cases));
}

constexpr auto record_description(std::type_identity<ArithmeticExpression>) {
  using R = ArithmeticExpression;
  return payload_record("ArithmeticExpression", describe::field("a", &R::a), describe::field("b", &R::b),
                        describe::field("operator", &R::operator_));
}

constexpr auto record_description(std::type_identity<NoOpExpression>) {
  using R = NoOpExpression;
  return payload_record("NoOpExpression", describe::field("is_transient", &R::is_transient));
}

constexpr auto record_description(std::type_identity<EnumExpression>) {
  using R = EnumExpression;
  return payload_record("EnumExpression", describe::field("value", &R::value));
}

constexpr auto record_description(std::type_identity<RegexExpression>) {
  using R = RegexExpression;
  return payload_record("RegexExpression", describe::field("value", &R::value));
}

constexpr auto record_description(std::type_identity<UpdateObjectExpression>) {
  using R = UpdateObjectExpression;
  return payload_record("UpdateObjectExpression", describe::field("object", &R::object),
                        describe::field("updates", &R::updates));
}

constexpr auto record_description(std::type_identity<RoundNumberExpression>) {
  using R = RoundNumberExpression;
  return payload_record("RoundNumberExpression", describe::field("number", &R::number));
}

constexpr auto record_description(std::type_identity<StringifyNumberExpression>) {
  using R = StringifyNumberExpression;
  return payload_record("StringifyNumberExpression", describe::field("number", &R::number));
}

constexpr auto record_description(std::type_identity<StringConcatExpression>) {
  using R = StringConcatExpression;
  return payload_record("StringConcatExpression", describe::field("strings", &R::strings));
}

constexpr auto record_description(std::type_identity<GetUrlQueryParameterExpression>) {
  using R = GetUrlQueryParameterExpression;
  return payload_record("GetUrlQueryParameterExpression", describe::field("url", &R::url),
                        describe::field("query_parameter_name", &R::query_parameter_name));
}

// Debug texts of the two tagged unions of this module. An expression prints
// as its kind name around its payload record: Int(IntExpression { ... }); a
// dimension mapping as its variant's record: Discrete { cases: {...} }. A
// tree deeper than the stack of the calling thread allows (reduction may
// build it on a thread with a larger stack) prints down to where the stack
// runs low, with "..." in place of each expression below.
void append_debug(std::string& out, const Expression& expression);
void append_debug(std::string& out, const DimensionMapping& mapping);

}  // namespace brevlon::expression
