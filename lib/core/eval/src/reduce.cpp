#include "core/eval/reduce.h"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/eval/arithmetic_evaluate.h"
#include "core/eval/comparison_evaluate.h"
#include "core/eval/evaluate.h"
#include "core/eval/split_assignment.h"
#include "core/eval/value_equality.h"
#include "platform/float_math.h"
#include "platform/number_text.h"
#include "platform/this_process.h"
#include "platform/url.h"

namespace brevlon::reduce {

// A field access reduces its object expanding partial objects and, when its
// path finds nothing there, reduces it again without expanding them. The
// second reduction can differ from the first only where the first expanded
// a partial object or drew random numbers (ml splits), so without either the
// first result is kept. With either, the second reduction takes the results
// of the accesses nested in the object that drew nothing from the first:
// what an access gives does not depend on whether partial objects are
// expanded around it, only on the node, its depth and the variables it
// sees. So a chain of accesses costs linear time instead of doubling with
// every level.

// Passes every draw on to `random` and counts it.
struct CountedDraws : random::UniformSource {
  explicit CountedDraws(random::UniformSource& outer_random) : random(outer_random) {}

  double uniform() override {
    ++draws;
    return random.uniform();
  }

  random::UniformSource& random;
  std::size_t draws = 0;
};

struct FieldAccess final : CountedDraws {
  FieldAccess(random::UniformSource& outer_random, const Binding* visible)
      : CountedDraws(outer_random), variables(visible) {}

  // A nested access's result. Holding the node and the bound values keeps
  // their addresses from being taken by other nodes meanwhile.
  struct Nested {
    expression::ExpressionPtr access;
    // The bindings it saw beyond this access's own, innermost first.
    std::vector<std::pair<std::string, expression::ExpressionPtr>> bindings;
    Result<expression::ExpressionPtr> result;
  };

  const Binding* variables;  // what the access sees
  bool expanded_partial = false;
  std::multimap<std::pair<const expression::Expression*, std::size_t>, Nested> nested;  // by node and depth
};

// The functions on the path of the recursion (reduce, the kinds' rules and
// the helpers that reduce children) keep their frames small so that deep
// trees fit the stack: evaluating reduced children and building results
// happen in functions of their own that are not inlined into them.

namespace {

using namespace expression;
using evaluate::EvaluationError;
using Kind = Expression::Kind;
using describe::set;
using describe::with_members;
using Reduced = Result<ExpressionPtr>;
using Selection = std::unordered_map<std::string, query::SelectionField>;

// ---------------------------------------------------------------------------
// Environment of children

// A child's environment: the given fragments, no arguments, one level deeper.
Environment child_environment(const Environment& environment, const query::Fragments* fragments) {
  Environment child = environment;
  child.fragments = fragments;
  child.arguments = nullptr;
  child.depth = environment.depth + 1;
  return child;
}

[[gnu::noinline]] Reduced reduce_child(const ExpressionPtr& child, const Environment& environment,
                                       const query::Fragments* fragments) {
  return reduce(child, child_environment(environment, fragments));
}

// ---------------------------------------------------------------------------
// Logs and evaluation of reduced children

// The expression's own logs and one evaluation of its id (none for a
// transient expression): the logs a kind attaches to what it computes.
std::optional<Logs> step_logs(const Expression& expression) {
  std::optional<Logs> logs = expression.get_logs().copy();
  Logs::add_evaluation(logs, expression);
  return logs;
}

// The computed result with the step logs of `input` after its own.
[[gnu::noinline]] ExpressionPtr with_step_logs(const ExpressionPtr& result, const Expression& input) {
  return merge_logs(result, step_logs(input));
}

// Why a reduced child gave no value: it is not fully reduced yet, so the
// kind returns its residual, or its evaluation failed with `error`.
struct Blocked {
  bool residual = false;
  Error error;
};

using Operand = Result<evaluate::Evaluated, Blocked>;

[[gnu::noinline]] Operand evaluate_operand(const ExpressionPtr& reduced) {
  Result<evaluate::Evaluated, EvaluationError> evaluated = evaluate::evaluate(*reduced);
  if (evaluated.ok()) return std::move(evaluated).value();
  if (evaluated.error() == EvaluationError::ComplexFormExpression) return Blocked{.residual = true, .error = {}};
  return Blocked{.residual = false, .error = evaluate::to_error(evaluated.error())};
}

struct OperandPair {
  evaluate::Evaluated a;
  evaluate::Evaluated b;
};

// Both operands are evaluated before either outcome is looked at: a residual
// when either is not fully reduced, else the error of the one that failed,
// or both errors' texts on two lines when both failed.
Result<OperandPair, Blocked> evaluate_operands(const ExpressionPtr& a, const ExpressionPtr& b) {
  Operand first = evaluate_operand(a);
  Operand second = evaluate_operand(b);
  if (first.ok() && second.ok()) return OperandPair{std::move(first).value(), std::move(second).value()};
  if ((!first.ok() && first.error().residual) || (!second.ok() && second.error().residual)) {
    return Blocked{.residual = true, .error = {}};
  }
  if (first.ok()) return std::move(second).error();
  if (second.ok()) return std::move(first).error();
  return Blocked{.residual = false, .error = Error{first.error().error.message + "\n" + second.error().error.message}};
}

// The kind's residual when the child was not fully reduced, else the error.
template <class MakeResidual>
Reduced stop(Blocked blocked, MakeResidual make_residual) {
  if (blocked.residual) return make_residual();
  return std::move(blocked.error);
}

bool is_partial(const Expression& expression) {
  const auto* object = expression.get_if<ObjectExpression>();
  return object != nullptr && object->fields.contains("__isPartialObject__");
}

// ---------------------------------------------------------------------------
// Helpers of several kinds' rules

// Folds the logs into `start` with Logs::merge, in order.
template <std::same_as<std::optional<Logs>>... L>
std::optional<Logs> merge_child_logs(std::optional<Logs> start, const L&... logs) {
  ((start = Logs::merge(std::move(start), logs)), ...);
  return start;
}

// The first expression of the list that is a partial object (an object
// with a field "__isPartialObject__"), or null.
const ExpressionPtr* is_partial_object(const ExpressionList& expressions) {
  const auto found =
      std::find_if(expressions.begin(), expressions.end(), [](const ExpressionPtr& e) { return is_partial(*e); });
  return found != expressions.end() ? &*found : nullptr;
}

// The expression reached from `expression` through the fields named by the
// steps of `field_path` (field names joined by " > "; every piece is a step,
// empty ones included), or null when a step finds no object or no such field.
const ExpressionPtr* get_field(const ExpressionPtr& expression, std::string_view field_path) {
  static constexpr std::string_view separator = " > ";
  const ExpressionPtr* current = &expression;
  while (true) {
    const std::size_t end = field_path.find(separator);
    const std::string_view step = field_path.substr(0, end);
    const auto* object = (*current)->get_if<ObjectExpression>();
    if (object == nullptr) return nullptr;
    const auto field = object->fields.find(std::string(step));
    if (field == object->fields.end()) return nullptr;
    current = &field->second;
    if (end == std::string_view::npos) return current;
    field_path.remove_prefix(end + separator.size());
  }
}

// ---------------------------------------------------------------------------
// Lists and maps of children

bool same_items(const ExpressionList& a, const ExpressionList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

[[gnu::noinline]] Result<ExpressionList> reduce_items(const ExpressionList& items, const query::Fragments* fragments,
                                                      const Environment& environment) {
  const Environment child = child_environment(environment, fragments);
  ExpressionList reduced;
  reduced.reserve(items.size());
  for (const ExpressionPtr& item : items) {
    BREVLON_TRY(value, reduce(item, child));
    reduced.push_back(std::move(value));
  }
  return reduced;
}

// A map with the values of `map` reduced by `reduce_value`, in the map's
// iteration order; none when every value came back as itself, so that the
// caller keeps the map it has and nothing is copied.
template <class ReduceValue>
[[gnu::noinline]] Result<std::optional<ExpressionMap>> reduce_values(const ExpressionMap& map,
                                                                     ReduceValue reduce_value) {
  ExpressionList values;
  values.reserve(map.size());
  bool changed = false;
  for (const auto& [name, value] : map) {
    BREVLON_TRY(reduced, reduce_value(value));
    changed = changed || reduced != value;
    values.push_back(std::move(reduced));
  }
  if (!changed) return std::optional<ExpressionMap>();
  ExpressionMap reduced;
  reduced.reserve(map.size());
  auto next = values.begin();
  for (const auto& entry : map) reduced.emplace(entry.first, std::move(*next++));
  return std::optional<ExpressionMap>(std::move(reduced));
}

[[gnu::noinline]] Result<std::optional<ExpressionMap>> reduce_map_values(const ExpressionMap& map,
                                                                         const query::Fragments* fragments,
                                                                         const Environment& environment) {
  const Environment child = child_environment(environment, fragments);
  return reduce_values(map, [&](const ExpressionPtr& value) { return reduce(value, child); });
}

const ExpressionMap& reduced_or_original(const std::optional<ExpressionMap>& reduced, const ExpressionMap& original) {
  return reduced ? *reduced : original;
}

// ---------------------------------------------------------------------------
// Functions applied to a selection's arguments

// The one argument a selected function is applied to: a new transient object
// of the field's arguments (no fields when there are none).
[[gnu::noinline]] ExpressionList field_argument_list(const std::optional<ExpressionMap>* field_arguments) {
  return {share(ObjectExpression::transient(
      field_arguments != nullptr && field_arguments->has_value() ? **field_arguments : ExpressionMap{}))};
}

[[gnu::noinline]] Reduced apply_to_field_arguments(const ExpressionPtr& function,
                                                   const std::optional<ExpressionMap>* field_arguments,
                                                   const query::Fragments* fragments, const Environment& environment) {
  const ExpressionList arguments = field_argument_list(field_arguments);
  Environment applied = child_environment(environment, fragments);
  applied.arguments = &arguments;
  return reduce(function, applied);
}

const query::Fragments* field_query_of(const query::SelectionField* selected) {
  return selected != nullptr && selected->field_query ? &*selected->field_query : nullptr;
}

// The environment with draws going to `random`.
Environment drawing_from(const Environment& environment, random::UniformSource& random) {
  return Environment{.fragments = environment.fragments,
                     .arguments = environment.arguments,
                     .variables = environment.variables,
                     .expand_partial = environment.expand_partial,
                     .splits = environment.splits,
                     .commit_config = environment.commit_config,
                     .random = random,
                     .depth = environment.depth,
                     .stack_floor = environment.stack_floor,
                     .field_access = environment.field_access,
                     .function_fields = environment.function_fields};
}

// A selected field's value reduced with the given fragments, before any
// application. A function node the memo keeps, with nothing bound around it
// and no fragments, comes from the memo when it is there, and goes into it
// when its reduction drew no random numbers.
[[gnu::noinline]] Reduced reduce_field_value(const ExpressionPtr& value, const Environment& environment,
                                             const query::Fragments* fragments) {
  const MemoInUse* memo = environment.function_fields;
  if (memo == nullptr || value->kind() != Kind::Function || !memo->memo.keeps(*value) || fragments != nullptr ||
      environment.variables != nullptr || environment.expand_partial || environment.field_access != nullptr) {
    return reduce_child(value, environment, fragments);
  }
  if (std::optional<ExpressionPtr> kept = memo->memo.find(value)) return *std::move(kept);
  CountedDraws counted(environment.random);
  Reduced reduced = reduce_child(value, drawing_from(environment, counted), nullptr);
  if (reduced && counted.draws == 0) memo->memo.keep(value, *reduced, memo->dropped);
  return reduced;
}

// A selected field's value: reduced with the selection's fragments for it,
// and applied to its arguments when it reduces to a function. A field the
// object's type has no fragment for is selected with neither.
[[gnu::noinline]] Reduced reduce_selected_field(const ExpressionPtr& value, const query::SelectionField* selected,
                                                const Environment& environment) {
  const query::Fragments* fragments = field_query_of(selected);
  BREVLON_TRY(reduced, reduce_field_value(value, environment, fragments));
  if (reduced->kind() != Kind::Function) return reduced;
  return apply_to_field_arguments(reduced, selected != nullptr ? &selected->field_arguments : nullptr, fragments,
                                  environment);
}

// The fields that the selection names, each reduced as selected; names the
// object lacks are ignored. Walks the smaller of the two maps, so that a
// small selection costs what it touches however large the object.
[[gnu::noinline]] Result<ExpressionMap> reduce_object_fields(const ExpressionMap& fields, const Selection& selection,
                                                             const Environment& environment) {
  ExpressionMap reduced;
  reduced.reserve(std::min(fields.size(), selection.size()));
  auto add = [&](const std::string& name, const ExpressionPtr& value,
                 const query::SelectionField& selected) -> Result<void> {
    BREVLON_TRY(field, reduce_selected_field(value, &selected, environment));
    reduced.emplace(name, std::move(field));
    return {};
  };
  if (selection.size() <= fields.size()) {
    for (const auto& [name, selected] : selection) {
      const auto field = fields.find(name);
      if (field != fields.end()) BREVLON_CHECK(add(name, field->second, selected));
    }
  } else {
    for (const auto& [name, value] : fields) {
      const auto selected = selection.find(name);
      if (selected != selection.end()) BREVLON_CHECK(add(name, value, selected->second));
    }
  }
  return reduced;
}

// ---------------------------------------------------------------------------
// Literals, objects and lists

[[gnu::noinline]] ExpressionPtr object_with_fields(const ObjectExpression& object, ExpressionMap fields) {
  return share(with_members(object, set(&ObjectExpression::fields, std::move(fields))));
}

[[gnu::noinline]] Reduced reduce_object(const ExpressionPtr& input, const ObjectExpression& object,
                                        const Environment& environment) {
  if (environment.fragments == nullptr) {
    BREVLON_TRY(fields, reduce_map_values(object.fields, nullptr, environment));
    return fields ? object_with_fields(object, std::move(*fields)) : input;
  }
  const auto fragment = environment.fragments->find(object.object_type_name);
  if (fragment != environment.fragments->end()) {
    BREVLON_TRY(fields, reduce_object_fields(object.fields, fragment->second.selection, environment));
    return object_with_fields(object, std::move(fields));
  }
  // No fragment for this type: every field is selected, without arguments.
  BREVLON_TRY(fields, reduce_values(object.fields, [&](const ExpressionPtr& value) {
                return reduce_selected_field(value, nullptr, environment);
              }));
  return fields ? object_with_fields(object, std::move(*fields)) : input;
}

[[gnu::noinline]] ExpressionPtr list_with_items(const ExpressionPtr& input, const ListExpression& list,
                                                ExpressionList items) {
  if (same_items(items, list.items)) return input;
  return share(with_members(list, set(&ListExpression::items, std::move(items))));
}

[[gnu::noinline]] Reduced reduce_list(const ExpressionPtr& input, const ListExpression& list,
                                      const Environment& environment) {
  BREVLON_TRY(items, reduce_items(list.items, environment.fragments, environment));
  return list_with_items(input, list, std::move(items));
}

// ---------------------------------------------------------------------------
// Variables, functions and applications

// The value a variable stands for: its binding's value reduced, or none
// when the variable stays (unbound, or bound to a partial object that is
// not to be expanded). The variable's step logs are not attached yet.
[[gnu::noinline]] Result<std::optional<ExpressionPtr>> bound_value(const VariableExpression& variable,
                                                                   const Environment& environment) {
  const Binding* binding = find_variable(environment.variables, variable.variable_id);
  if (binding == nullptr) return std::optional<ExpressionPtr>();
  const ExpressionPtr& bound = binding->value;
  std::optional<ExpressionPtr> value;
  if (binding->literal && environment.fragments == nullptr) {
    value = bound;
  } else {
    Environment child = child_environment(environment, environment.fragments);
    if (bound->kind() == Kind::Function) child.arguments = environment.arguments;
    BREVLON_TRY(reduced, reduce(bound, child));
    value = std::move(reduced);
  }
  if (is_partial(**value)) {
    if (!environment.expand_partial) return std::optional<ExpressionPtr>();
    if (environment.field_access != nullptr) environment.field_access->expanded_partial = true;
  }
  return value;
}

[[gnu::noinline]] Reduced reduce_variable(const ExpressionPtr& input, const VariableExpression& variable,
                                          const Environment& environment) {
  BREVLON_TRY(value, bound_value(variable, environment));
  if (!value) return input;
  return with_step_logs(*value, *input);
}

// Whether the expression is made of literals, lists and objects only; no
// when the stack runs low, which only costs the shortcut.
bool is_literal_tree(const Expression& expression, std::uintptr_t stack_floor) {
  if (stack_space::position() < stack_floor) return false;
  if (const auto* object = expression.get_if<ObjectExpression>()) {
    return std::ranges::all_of(object->fields,
                               [&](const auto& field) { return is_literal_tree(*field.second, stack_floor); });
  }
  if (const auto* list = expression.get_if<ListExpression>()) {
    return std::ranges::all_of(list->items,
                               [&](const ExpressionPtr& item) { return is_literal_tree(*item, stack_floor); });
  }
  const Kind kind = expression.kind();
  return kind == Kind::Boolean || kind == Kind::Int || kind == Kind::Float || kind == Kind::String ||
         kind == Kind::NoOp || kind == Kind::Enum || kind == Kind::Regex;
}

[[gnu::noinline]] ExpressionPtr function_with_body(const ExpressionPtr& input, const FunctionExpression& function,
                                                   ExpressionPtr body) {
  if (body == function.body) return input;
  return share(with_members(function, set(&FunctionExpression::body, std::move(body))));
}

[[gnu::noinline]] Error arity_error(std::size_t parameters, std::size_t arguments) {
  return Error{"Function expression has " + std::to_string(parameters) + " parameters but was passed " +
               std::to_string(arguments) + " arguments."};
}

// Binds each parameter to the argument at its position and reduces the body.
[[gnu::noinline]] Reduced apply_function(const ExpressionPtr& input, const FunctionExpression& function,
                                         const Environment& environment) {
  const ExpressionList& arguments = *environment.arguments;
  if (arguments.size() != function.parameters.size()) {
    return arity_error(function.parameters.size(), arguments.size());
  }
  std::vector<Binding> bindings;
  bindings.reserve(arguments.size());
  const Binding* variables = environment.variables;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    bindings.push_back(Binding{.variable_id = function.parameters[i].id,
                               .value = arguments[i],
                               .outer = variables,
                               .literal = is_literal_tree(*arguments[i], environment.stack_floor)});
    variables = &bindings.back();
  }
  Environment body_environment = child_environment(environment, environment.fragments);
  body_environment.variables = variables;
  BREVLON_TRY(body, reduce(function.body, body_environment));
  // A partial object argument leaves the application open: the function
  // stays, its body already reduced with the bindings.
  if (is_partial_object(arguments) != nullptr) return function_with_body(input, function, std::move(body));
  return with_step_logs(body, *input);
}

[[gnu::noinline]] Reduced reduce_function(const ExpressionPtr& input, const FunctionExpression& function,
                                          const Environment& environment) {
  if (environment.arguments != nullptr) return apply_function(input, function, environment);
  BREVLON_TRY(body, reduce_child(function.body, environment, environment.fragments));
  return function_with_body(input, function, std::move(body));
}

[[gnu::noinline]] ExpressionPtr application_with_parts(const ExpressionPtr& input,
                                                       const ApplicationExpression& application, ExpressionPtr function,
                                                       ExpressionList arguments) {
  if (function == application.function && same_items(arguments, application.arguments)) return input;
  return share(with_members(application, set(&ApplicationExpression::function, std::move(function)),
                            set(&ApplicationExpression::arguments, std::move(arguments))));
}

[[gnu::noinline]] Reduced reduce_application(const ExpressionPtr& input, const ApplicationExpression& application,
                                             const Environment& environment) {
  BREVLON_TRY(function, reduce_child(application.function, environment, environment.fragments));
  BREVLON_TRY(arguments, reduce_items(application.arguments, nullptr, environment));
  if (function->kind() == Kind::Function) {
    Environment applied = child_environment(environment, environment.fragments);
    applied.arguments = &arguments;
    BREVLON_TRY(result, reduce(function, applied));
    return with_step_logs(result, *input);
  }
  return application_with_parts(input, application, std::move(function), std::move(arguments));
}

// ---------------------------------------------------------------------------
// Switches

[[gnu::noinline]] Result<std::vector<SwitchCase>> reduce_switch_cases(const std::vector<SwitchCase>& cases,
                                                                      const Environment& environment) {
  const Environment when_environment = child_environment(environment, nullptr);
  const Environment then_environment = child_environment(environment, environment.fragments);
  std::vector<SwitchCase> reduced;
  reduced.reserve(cases.size());
  for (const SwitchCase& switch_case : cases) {
    BREVLON_TRY(when, reduce(switch_case.when, when_environment));
    BREVLON_TRY(then, reduce(switch_case.then, then_environment));
    reduced.push_back(SwitchCase{.when = std::move(when), .then = std::move(then)});
  }
  return reduced;
}

// The first case whose `when` evaluates to a value equal to the control's,
// or null when none does. Each evaluated `when` adds its logs to `logs`.
Result<const SwitchCase*, Blocked> find_matching_switch_case(const std::vector<SwitchCase>& cases,
                                                             const json::Value& control, std::optional<Logs>& logs) {
  for (const SwitchCase& switch_case : cases) {
    Operand when = evaluate_operand(switch_case.when);
    if (!when.ok()) return std::move(when).error();
    logs = Logs::merge(std::move(logs), when->logs);
    if (values_are_equal(control, when->value)) return &switch_case;
  }
  return static_cast<const SwitchCase*>(nullptr);
}

[[gnu::noinline]] Reduced decide_switch(const ExpressionPtr& input, const SwitchExpression& switch_,
                                        ExpressionPtr control, std::vector<SwitchCase> cases, ExpressionPtr default_) {
  auto residual = [&]() -> ExpressionPtr {
    const bool same_cases =
        std::equal(cases.begin(), cases.end(), switch_.cases.begin(), switch_.cases.end(),
                   [](const SwitchCase& a, const SwitchCase& b) { return a.when == b.when && a.then == b.then; });
    if (control == switch_.control && same_cases && default_ == switch_.default_) return input;
    return share(with_members(switch_, set(&SwitchExpression::control, control),
                              set(&SwitchExpression::cases, std::move(cases)),
                              set(&SwitchExpression::default_, default_)));
  };
  Operand control_value = evaluate_operand(control);
  if (!control_value.ok()) return stop(std::move(control_value).error(), residual);
  std::optional<Logs> logs = Logs::merge(step_logs(*input), control_value->logs);
  Result<const SwitchCase*, Blocked> match = find_matching_switch_case(cases, control_value->value, logs);
  if (!match.ok()) return stop(std::move(match).error(), residual);
  // Without a match the default comes back as it is; the logs gathered while
  // looking for a match are dropped.
  if (*match == nullptr) return default_;
  return merge_logs((*match)->then, logs);
}

[[gnu::noinline]] Reduced reduce_switch(const ExpressionPtr& input, const SwitchExpression& switch_,
                                        const Environment& environment) {
  BREVLON_TRY(control, reduce_child(switch_.control, environment, nullptr));
  BREVLON_TRY(cases, reduce_switch_cases(switch_.cases, environment));
  BREVLON_TRY(default_, reduce_child(switch_.default_, environment, environment.fragments));
  return decide_switch(input, switch_, std::move(control), std::move(cases), std::move(default_));
}

[[gnu::noinline]] Reduced decide_enum_switch(const ExpressionPtr& input, const EnumSwitchExpression& switch_,
                                             ExpressionPtr control, std::optional<ExpressionMap> reduced_cases) {
  const ExpressionMap& cases = reduced_or_original(reduced_cases, switch_.cases);
  auto residual = [&]() -> ExpressionPtr {
    if (control == switch_.control && !reduced_cases) return input;
    if (!reduced_cases) return share(with_members(switch_, set(&EnumSwitchExpression::control, control)));
    return share(with_members(switch_, set(&EnumSwitchExpression::control, control),
                              set(&EnumSwitchExpression::cases, std::move(*reduced_cases))));
  };
  Operand control_value = evaluate_operand(control);
  if (!control_value.ok()) return stop(std::move(control_value).error(), residual);
  if (!control_value->value.is_string()) {
    return Error{"Evaluated control of enum switch expression is not a string"};
  }
  const std::string& value = control_value->value.as_string();
  const auto found = cases.find(value);
  if (found == cases.end()) {
    return Error{"Evaluated control of enum switch expression " + value + " is missing in cases"};
  }
  return merge_logs(found->second, Logs::merge(step_logs(*input), control_value->logs));
}

[[gnu::noinline]] Reduced reduce_enum_switch(const ExpressionPtr& input, const EnumSwitchExpression& switch_,
                                             const Environment& environment) {
  BREVLON_TRY(control, reduce_child(switch_.control, environment, nullptr));
  BREVLON_TRY(cases, reduce_map_values(switch_.cases, environment.fragments, environment));
  return decide_enum_switch(input, switch_, std::move(control), std::move(cases));
}

// ---------------------------------------------------------------------------
// Comparisons and arithmetic

Result<ExpressionPtr> apply_operator(comparison_operator::ComparisonOperator op, const json::Value& a,
                                     const json::Value& b) {
  BREVLON_TRY(value, comparison_operator::evaluate(op, a, b));
  return share(BooleanExpression::transient(value));
}

Result<ExpressionPtr> apply_operator(arithmetic_operator::ArithmeticOperator op, const json::Value& a,
                                     const json::Value& b) {
  return arithmetic_operator::evaluate(op, a, b);
}

// ComparisonExpression or ArithmeticExpression: the operator applied to the
// values of the two reduced operands.
template <class P>
[[gnu::noinline]] Reduced decide_operator(const ExpressionPtr& input, const P& payload, ExpressionPtr a,
                                          ExpressionPtr b) {
  auto residual = [&]() -> ExpressionPtr {
    if (a == payload.a && b == payload.b) return input;
    return share(with_members(payload, set(&P::a, a), set(&P::b, b)));
  };
  Result<OperandPair, Blocked> operands = evaluate_operands(a, b);
  if (!operands.ok()) return stop(std::move(operands).error(), residual);
  BREVLON_TRY(result, apply_operator(payload.operator_, operands->a.value, operands->b.value));
  return merge_logs(result, merge_child_logs(step_logs(*input), operands->a.logs, operands->b.logs));
}

template <class P>
[[gnu::noinline]] Reduced reduce_operator(const ExpressionPtr& input, const P& payload,
                                          const Environment& environment) {
  BREVLON_TRY(a, reduce_child(payload.a, environment, nullptr));
  BREVLON_TRY(b, reduce_child(payload.b, environment, nullptr));
  return decide_operator(input, payload, std::move(a), std::move(b));
}

// ---------------------------------------------------------------------------
// Field access and object updates

// A field found by an access: its own logs, then the object's, then the
// access's step logs; the objects passed on the way add none.
[[gnu::noinline]] ExpressionPtr found_field(const ExpressionPtr& field, std::optional<Logs> object_logs,
                                            const Expression& input) {
  return merge_logs(field, Logs::merge(std::move(object_logs), step_logs(input)));
}

[[gnu::noinline]] ExpressionPtr get_field_of(const ExpressionPtr& input, const GetFieldExpression& get_field_,
                                             ExpressionPtr object) {
  if (object == get_field_.object) return input;
  return share(with_members(get_field_, set(&GetFieldExpression::object, std::move(object))));
}

// The environment of a field access's object: no fragments, draws counted
// by the access.
Environment object_environment(const Environment& environment, FieldAccess& access, bool expand_partial) {
  Environment object = drawing_from(child_environment(environment, nullptr), access);
  object.expand_partial = expand_partial;
  object.field_access = &access;
  return object;
}

// The object of a field access reduced expanding partial objects. A field
// the access finds in the value of a variable takes the logs the variable's
// node would give it, without that node being made (the usual access of a
// request's context); it is made when the access finds nothing.
[[gnu::noinline]] Reduced access_field(const ExpressionPtr& input, const GetFieldExpression& get_field_,
                                       const Environment& environment, FieldAccess& access) {
  const Environment expanding = object_environment(environment, access, true);
  ExpressionPtr object;
  if (const auto* variable = get_field_.object->get_if<VariableExpression>()) {
    if (stack_space::position() < expanding.stack_floor) return Error{std::string(max_depth_message)};
    BREVLON_TRY(value, bound_value(*variable, expanding));
    if (!value) {
      object = get_field_.object;
    } else if (const ExpressionPtr* found = get_field(*value, get_field_.field_path)) {
      return found_field(*found, Logs::merge((*value)->get_logs().copy(), step_logs(*get_field_.object)), *input);
    } else {
      object = with_step_logs(*value, *get_field_.object);
    }
  } else {
    BREVLON_TRY(reduced, reduce(get_field_.object, expanding));
    object = std::move(reduced);
  }
  if (const ExpressionPtr* found = get_field(object, get_field_.field_path)) {
    return found_field(*found, object->get_logs().copy(), *input);
  }
  // Not found: the access stays, on the object reduced without expanding
  // partial objects, so that a variable bound to one stays a variable.
  if (!access.expanded_partial && access.draws == 0) return get_field_of(input, get_field_, std::move(object));
  BREVLON_TRY(plain_object, reduce(get_field_.object, object_environment(environment, access, false)));
  return get_field_of(input, get_field_, std::move(plain_object));
}

// Whether the bindings from `variables` out to `enclosing` (not included)
// are `bindings`, innermost first.
bool same_bindings(const Binding* variables, const Binding* enclosing,
                   const std::vector<std::pair<std::string, ExpressionPtr>>& bindings) {
  auto next = bindings.begin();
  for (const Binding* binding = variables; binding != enclosing; binding = binding->outer) {
    if (binding == nullptr || next == bindings.end() || next->first != binding->variable_id ||
        next->second != binding->value) {
      return false;
    }
    ++next;
  }
  return next == bindings.end();
}

// The enclosing access's record of this nested access, when it has one for
// the same node, depth and variables.
const Reduced* recalled_access(const ExpressionPtr& input, const Environment& environment) {
  const FieldAccess* enclosing = environment.field_access;
  if (enclosing == nullptr) return nullptr;
  const auto [first, last] = enclosing->nested.equal_range({input.get(), environment.depth});
  for (auto entry = first; entry != last; ++entry) {
    if (same_bindings(environment.variables, enclosing->variables, entry->second.bindings)) {
      return &entry->second.result;
    }
  }
  return nullptr;
}

void remember_access(const ExpressionPtr& input, const Environment& environment, const FieldAccess& access,
                     const Reduced& result) {
  FieldAccess* enclosing = environment.field_access;
  if (enclosing == nullptr || access.draws != 0) return;
  FieldAccess::Nested nested{.access = input, .bindings = {}, .result = result};
  for (const Binding* binding = environment.variables; binding != enclosing->variables; binding = binding->outer) {
    if (binding == nullptr) return;
    nested.bindings.emplace_back(binding->variable_id, binding->value);
  }
  enclosing->nested.emplace(std::pair(input.get(), environment.depth), std::move(nested));
}

[[gnu::noinline]] Reduced reduce_get_field(const ExpressionPtr& input, const GetFieldExpression& get_field_,
                                           const Environment& environment) {
  if (const Reduced* recalled = recalled_access(input, environment)) return *recalled;
  FieldAccess access(environment.random, environment.variables);
  Reduced result = access_field(input, get_field_, environment, access);
  remember_access(input, environment, access, result);
  return result;
}

[[gnu::noinline]] Error missing_update_field(const std::string& name) {
  return Error{"Update object expression has object with missing update field " + name};
}

// Reduces each update into `fields`, replacing what is there. With a
// selection, an update must be a field the object has when the selection
// names it, and a function-valued update is applied to the arguments of a
// selected field and refused for any other.
[[gnu::noinline]] Result<void> apply_object_updates(const ExpressionMap& updates, const Selection* selection,
                                                    ExpressionMap& fields, const Environment& environment) {
  for (const auto& [name, update] : updates) {
    const query::SelectionField* selected = nullptr;
    if (selection != nullptr) {
      const auto found = selection->find(name);
      if (found != selection->end()) selected = &found->second;
    }
    if (selected != nullptr && !fields.contains(name)) return missing_update_field(name);
    const query::Fragments* fragments = field_query_of(selected);
    BREVLON_TRY(reduced, reduce_child(update, environment, fragments));
    if (selection != nullptr && reduced->kind() == Kind::Function) {
      if (selected == nullptr) return missing_update_field(name);
      BREVLON_TRY(applied, apply_to_field_arguments(reduced, &selected->field_arguments, fragments, environment));
      reduced = std::move(applied);
    }
    fields.insert_or_assign(name, std::move(reduced));
  }
  return {};
}

[[gnu::noinline]] ExpressionPtr update_of(const ExpressionPtr& input, const UpdateObjectExpression& update,
                                          ExpressionPtr object) {
  if (object == update.object) return input;
  return share(with_members(update, set(&UpdateObjectExpression::object, std::move(object))));
}

// The reduced object with its fields updated: the step logs of the update
// come before the object's own logs.
[[gnu::noinline]] ExpressionPtr updated_object(const ObjectExpression& object, ExpressionMap fields,
                                               const Expression& input) {
  return share(with_members(object, set(&ObjectExpression::logs, NodeLogs(Logs::merge(step_logs(input), object.logs))),
                            set(&ObjectExpression::fields, std::move(fields))));
}

// The selection that applies to updates of an object of the type: none
// without fragments, nothing selected when no fragment is for that type.
const Selection* update_selection(const query::Fragments* fragments, const std::string& object_type_name) {
  if (fragments == nullptr) return nullptr;
  // A process object: never destroyed, since an update check may still
  // reduce while the process exits, and built again in a forked child.
  struct NothingSelected {
    const Selection selection{};
  };
  const auto fragment = fragments->find(object_type_name);
  return fragment != fragments->end() ? &fragment->second.selection : &process_object<NothingSelected>().selection;
}

[[gnu::noinline]] Reduced reduce_update_object(const ExpressionPtr& input, const UpdateObjectExpression& update,
                                               const Environment& environment) {
  BREVLON_TRY(object, reduce_child(update.object, environment, environment.fragments));
  const auto* reduced_object = object->get_if<ObjectExpression>();
  if (reduced_object == nullptr) return update_of(input, update, std::move(object));
  ExpressionMap fields = reduced_object->fields;
  BREVLON_CHECK(apply_object_updates(
      update.updates, update_selection(environment.fragments, reduced_object->object_type_name), fields, environment));
  return updated_object(*reduced_object, std::move(fields), *input);
}

// ---------------------------------------------------------------------------
// Kinds that compute a value from one operand: log events, rounding, number
// texts and string concatenation

// Each kind's result from its operand's value: `logs` are the operand's
// evaluation logs and `step` the kind's step logs.

Reduced compute(const LogEventExpression& log_event, json::Value payload, const std::optional<Logs>& logs,
                const std::optional<Logs>& step) {
  if (!payload.is_object()) return Error{"Evaluated event payload of log event expression is not an object"};
  const std::optional<Logs> event = Logs::event_logs(log_event.event_object_type_name, std::move(payload.as_object()));
  return share(merge_logs(NoOpExpression::transient(), merge_child_logs({}, step, logs, event)));
}

Reduced compute(const RoundNumberExpression&, json::Value number, const std::optional<Logs>& logs,
                const std::optional<Logs>& step) {
  if (!number.is_number()) return Error{"Evaluated number of round number expression is not a number"};
  const double rounded = float_math::round_half_away_from_zero(number.as_number().to_f64());
  return share(merge_logs(IntExpression::transient(float_math::saturating_to_i64(rounded)), Logs::merge(logs, step)));
}

Reduced compute(const StringifyNumberExpression&, json::Value number, const std::optional<Logs>& logs,
                const std::optional<Logs>& step) {
  if (!number.is_number()) return Error{"Evaluated number of stringify number expression is not a number"};
  return share(merge_logs(StringExpression::transient(number_text::positional(number.as_number().to_f64())),
                          Logs::merge(logs, step)));
}

Reduced compute(const StringConcatExpression&, json::Value strings, const std::optional<Logs>& logs,
                const std::optional<Logs>& step) {
  if (!strings.is_array()) return Error{"Evaluated strings of string concat expression is not an array"};
  std::string joined;
  for (const json::Value& item : strings.as_array()) {
    if (!item.is_string()) {
      return Error{"Evaluated strings array of string concat expression contains a value that isn't a string"};
    }
    joined += item.as_string();
  }
  return share(merge_logs(StringExpression::transient(std::move(joined)), Logs::merge(logs, step)));
}

// The one operand of each of these kinds.
template <class P>
inline constexpr ExpressionPtr P::*operand_member = nullptr;
template <>
inline constexpr ExpressionPtr LogEventExpression::*operand_member<LogEventExpression> =
    &LogEventExpression::event_payload;
template <>
inline constexpr ExpressionPtr RoundNumberExpression::*operand_member<RoundNumberExpression> =
    &RoundNumberExpression::number;
template <>
inline constexpr ExpressionPtr StringifyNumberExpression::*operand_member<StringifyNumberExpression> =
    &StringifyNumberExpression::number;
template <>
inline constexpr ExpressionPtr StringConcatExpression::*operand_member<StringConcatExpression> =
    &StringConcatExpression::strings;

template <class P>
[[gnu::noinline]] Reduced decide_computed(const ExpressionPtr& input, const P& payload, ExpressionPtr operand) {
  constexpr ExpressionPtr P::*member = operand_member<P>;
  auto residual = [&]() -> ExpressionPtr {
    if (operand == payload.*member) return input;
    return share(with_members(payload, set(member, operand)));
  };
  Operand value = evaluate_operand(operand);
  if (!value.ok()) return stop(std::move(value).error(), residual);
  return compute(payload, std::move(value->value), value->logs, step_logs(*input));
}

template <class P>
[[gnu::noinline]] Reduced reduce_computed(const ExpressionPtr& input, const P& payload,
                                          const Environment& environment) {
  BREVLON_TRY(operand, reduce_child(payload.*operand_member<P>, environment, nullptr));
  return decide_computed(input, payload, std::move(operand));
}

// ---------------------------------------------------------------------------
// URL query parameters

[[gnu::noinline]] Reduced decide_url_query_parameter(const ExpressionPtr& input,
                                                     const GetUrlQueryParameterExpression& get_parameter,
                                                     ExpressionPtr url, ExpressionPtr name) {
  auto residual = [&]() -> ExpressionPtr {
    if (url == get_parameter.url && name == get_parameter.query_parameter_name) return input;
    return share(with_members(get_parameter, set(&GetUrlQueryParameterExpression::url, url),
                              set(&GetUrlQueryParameterExpression::query_parameter_name, name)));
  };
  Result<OperandPair, Blocked> operands = evaluate_operands(url, name);
  if (!operands.ok()) return stop(std::move(operands).error(), residual);
  const json::Value& url_value = operands->a.value;
  const json::Value& name_value = operands->b.value;
  if (!url_value.is_string() && !name_value.is_string()) {
    return Error{"Evaluated url and query parameter name of get url query parameter expression are not strings"};
  }
  if (!url_value.is_string()) return Error{"Evaluated url of get url query parameter expression is not a string"};
  if (!name_value.is_string()) {
    return Error{"Evaluated query parameter name of get url query parameter expression is not a string"};
  }
  std::string value = url::query_parameter(url_value.as_string(), name_value.as_string());
  return share(merge_logs(StringExpression::transient(std::move(value)),
                          merge_child_logs({}, operands->a.logs, operands->b.logs, step_logs(*input))));
}

[[gnu::noinline]] Reduced reduce_url_query_parameter(const ExpressionPtr& input,
                                                     const GetUrlQueryParameterExpression& get_parameter,
                                                     const Environment& environment) {
  BREVLON_TRY(url, reduce_child(get_parameter.url, environment, nullptr));
  BREVLON_TRY(name, reduce_child(get_parameter.query_parameter_name, environment, nullptr));
  return decide_url_query_parameter(input, get_parameter, std::move(url), std::move(name));
}

// ---------------------------------------------------------------------------
// Split expressions

struct ReducedSplit {
  ExpressionPtr expose;
  ExpressionPtr unit_id;
  std::optional<ExpressionMap> cases;  // none: the cases as they were
  std::optional<ExpressionPtr> event_payload;
};

[[gnu::noinline]] Reduced decide_split(const ExpressionPtr& input, const SplitExpression& split_expression,
                                       const DimensionMapping::Discrete& mapping, const split::Split& split,
                                       ReducedSplit reduced, const Environment& environment) {
  const ExpressionMap& cases = reduced_or_original(reduced.cases, mapping.cases);
  auto residual = [&]() -> ExpressionPtr {
    if (reduced.expose == split_expression.expose && reduced.unit_id == split_expression.unit_id && !reduced.cases &&
        reduced.event_payload == split_expression.event_payload) {
      return input;
    }
    SplitExpression residual_split = split_expression;
    residual_split.expose = reduced.expose;
    residual_split.unit_id = reduced.unit_id;
    if (reduced.cases) residual_split.dimension_mapping.kind = DimensionMapping::Discrete{std::move(*reduced.cases)};
    residual_split.event_payload = reduced.event_payload;
    return share(std::move(residual_split));
  };

  Operand expose = evaluate_operand(reduced.expose);
  if (!expose.ok()) return stop(std::move(expose).error(), residual);
  if (!expose->value.is_bool()) return Error{"Evaluated expose of split expression is not a boolean"};
  Operand unit_id = evaluate_operand(reduced.unit_id);
  if (!unit_id.ok()) return stop(std::move(unit_id).error(), residual);
  if (!unit_id->value.is_string()) return Error{"Evaluated unit ID of split expression is not a string"};
  std::optional<evaluate::Evaluated> features;
  if (reduced.event_payload) {
    Operand payload = evaluate_operand(*reduced.event_payload);
    if (!payload.ok()) return stop(std::move(payload).error(), residual);
    if (!payload->value.is_object()) return Error{"Evaluated event payload of split expression is not an object"};
    features = std::move(payload).value();
  }
  const std::string& unit = unit_id->value.as_string();

  BREVLON_TRY(assignment, get_assignment(environment.commit_config, split, unit, features ? &features->value : nullptr,
                                         environment.random));
  const bool exposed = expose->value.as_bool() && has_non_default_arm(assignment);
  const auto entry = assignment.find(split_expression.dimension_id);
  if (entry == assignment.end()) return Error{"Split expression has invalid dimension ID"};
  const auto* discrete = std::get_if<split::SplitAssignmentEntry::Discrete>(&entry->second.kind);
  if (discrete == nullptr) return Error{"Split expression has continuous dimension"};
  const auto chosen = cases.find(discrete->arm_id);
  if (chosen == cases.end()) {
    return Error{"Split expression has reduced dimension mapping with missing case for assigned arm " +
                 discrete->arm_id};
  }
  std::optional<Logs> exposure;
  if (exposed) {
    exposure = Logs::exposure_logs(split_expression.split_id, unit, split_expression.event_object_type_name,
                                   features ? std::optional<json::Object>(features->value.as_object()) : std::nullopt,
                                   assignment);
  }
  const std::optional<Logs> no_logs;
  return merge_logs(chosen->second, merge_child_logs({}, step_logs(*input), expose->logs, unit_id->logs,
                                                     features ? features->logs : no_logs, exposure));
}

[[gnu::noinline]] Reduced reduce_split(const ExpressionPtr& input, const SplitExpression& split_expression,
                                       const Environment& environment) {
  const auto split = environment.splits.find(split_expression.split_id);
  if (split == environment.splits.end()) return Error{"Split expression has invalid split ID"};
  const Environment child = child_environment(environment, nullptr);
  BREVLON_TRY(expose, reduce(split_expression.expose, child));
  BREVLON_TRY(unit_id, reduce(split_expression.unit_id, child));
  const auto* mapping = std::get_if<DimensionMapping::Discrete>(&split_expression.dimension_mapping.kind);
  if (mapping == nullptr) return Error{"Split expression has dimension which isn't discrete."};
  BREVLON_TRY(cases, reduce_map_values(mapping->cases, environment.fragments, environment));
  std::optional<ExpressionPtr> event_payload;
  if (split_expression.event_payload) {
    BREVLON_TRY(payload, reduce(*split_expression.event_payload, child));
    event_payload = std::move(payload);
  }
  return decide_split(input, split_expression, *mapping, split->second,
                      ReducedSplit{.expose = std::move(expose),
                                   .unit_id = std::move(unit_id),
                                   .cases = std::move(cases),
                                   .event_payload = std::move(event_payload)},
                      environment);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points and shared rules

const Binding* find_variable(const Binding* variables, std::string_view variable_id) {
  for (const Binding* binding = variables; binding != nullptr; binding = binding->outer) {
    if (binding->variable_id == variable_id) return binding;
  }
  return nullptr;
}

Result<ExpressionPtr> reduce(const ExpressionPtr& expression, const Environment& environment) {
  if (stack_space::position() < environment.stack_floor) return Error{std::string(max_depth_message)};
  const Expression& node = *expression;
  switch (node.kind()) {
    case Kind::Boolean:
    case Kind::Int:
    case Kind::Float:
    case Kind::String:
    case Kind::NoOp:
    case Kind::Enum:
    case Kind::Regex:
      return expression;
    case Kind::Object:
      return reduce_object(expression, *node.get_if<ObjectExpression>(), environment);
    case Kind::List:
      return reduce_list(expression, *node.get_if<ListExpression>(), environment);
    case Kind::Variable:
      return reduce_variable(expression, *node.get_if<VariableExpression>(), environment);
    case Kind::Function:
      return reduce_function(expression, *node.get_if<FunctionExpression>(), environment);
    case Kind::Application:
      return reduce_application(expression, *node.get_if<ApplicationExpression>(), environment);
    case Kind::Switch:
      return reduce_switch(expression, *node.get_if<SwitchExpression>(), environment);
    case Kind::EnumSwitch:
      return reduce_enum_switch(expression, *node.get_if<EnumSwitchExpression>(), environment);
    case Kind::Comparison:
      return reduce_operator(expression, *node.get_if<ComparisonExpression>(), environment);
    case Kind::Arithmetic:
      return reduce_operator(expression, *node.get_if<ArithmeticExpression>(), environment);
    case Kind::GetField:
      return reduce_get_field(expression, *node.get_if<GetFieldExpression>(), environment);
    case Kind::UpdateObject:
      return reduce_update_object(expression, *node.get_if<UpdateObjectExpression>(), environment);
    case Kind::LogEvent:
      return reduce_computed(expression, *node.get_if<LogEventExpression>(), environment);
    case Kind::RoundNumber:
      return reduce_computed(expression, *node.get_if<RoundNumberExpression>(), environment);
    case Kind::StringifyNumber:
      return reduce_computed(expression, *node.get_if<StringifyNumberExpression>(), environment);
    case Kind::StringConcat:
      return reduce_computed(expression, *node.get_if<StringConcatExpression>(), environment);
    case Kind::GetUrlQueryParameter:
      return reduce_url_query_parameter(expression, *node.get_if<GetUrlQueryParameterExpression>(), environment);
    case Kind::Split:
      return reduce_split(expression, *node.get_if<SplitExpression>(), environment);
  }
  return expression;
}

namespace {

// The environment of a reduction as the client starts it: the given
// fragments, no arguments, no variables, expand_partial false, the calling
// thread's random generator.
Environment client_environment(const query::Fragments* fragments, const split::Splits& splits,
                               const split::CommitConfig& commit_config, const MemoInUse* function_fields) {
  return Environment{.fragments = fragments,
                     .arguments = nullptr,
                     .variables = nullptr,
                     .expand_partial = false,
                     .splits = splits,
                     .commit_config = commit_config,
                     .random = random::thread_generator(),
                     .depth = 0,
                     .function_fields = function_fields};
}

}  // namespace

Result<ExpressionPtr> reduce(const ExpressionPtr& expression, const query::Fragments* fragments,
                             const split::Splits& splits, const split::CommitConfig& commit_config) {
  return reduce(expression, client_environment(fragments, splits, commit_config, nullptr));
}

Result<std::optional<ExpressionPtr>> reduce_field(const ObjectExpression& object, const std::string& name,
                                                  const query::SelectionField& selected, const split::Splits& splits,
                                                  const split::CommitConfig& commit_config,
                                                  const MemoInUse* function_fields) {
  const Environment environment = client_environment(nullptr, splits, commit_config, function_fields);
  if (stack_space::position() < environment.stack_floor) return Error{std::string(max_depth_message)};
  const auto field = object.fields.find(name);
  if (field == object.fields.end()) return std::optional<ExpressionPtr>();
  BREVLON_TRY(reduced, reduce_selected_field(field->second, &selected, environment));
  return std::optional<ExpressionPtr>(std::move(reduced));
}

}  // namespace brevlon::reduce
