/*
 * Turns a normal-form expression tree into the JSON value a host receives, gathering the logs of
 * every node on the way. An Evaluation object walks the tree recursively through value_of,
 * evaluate_fields and evaluate_items, checks the remaining stack at each level, and merges each
 * node's logs into one accumulator before its children's. evaluate runs one Evaluation and returns
 * the value with the logs, or only the first error. The error names and messages come from one
 * table indexed by the enum's value.
 */
#include "core/eval/evaluate.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/stack_space.h"

namespace brevlon::evaluate {

namespace {

using expression::Expression;
using expression::Logs;

struct ErrorText {
  std::string_view name;
  std::string_view message;
};

// Indexed by the enum's value, so the entries must stay in the variants' declared order; the
// static_assert below checks only the count.
constexpr std::array<ErrorText, 4> error_texts{{
    {"ComplexFormExpression", "expression can not be evaluated because it is not fully reduced into normal form"},
    {"InvalidFloat", "could not convert float into JSON (because it's NaN or infinity)"},
    {"MissingExpression", "expression could not be evaluated because it is missing"},
    {"TooDeeplyNested", "expression could not be evaluated because it is nested too deeply"},
}};

static_assert(error_texts.size() == static_cast<std::size_t>(EvaluationError::TooDeeplyNested) + 1,
              "one text for every variant");

const ErrorText& text_of(EvaluationError error) { return error_texts[static_cast<std::size_t>(error)]; }

using ValueResult = Result<json::Value, EvaluationError>;

// One evaluation of a tree. The logs of all nodes are gathered into one
// accumulator in pre-order; since merging logs is associative this equals
// merging each node's logs with its children's results, child by child, and
// it touches every count once instead of once per enclosing node.
class Evaluation {
 public:
  ValueResult value_of(const Expression& expression) {
    // Checked before anything else is done at this level, so a tree that is too deep fails before
    // this node's logs are added.
    if (stack_space::position() < stack_floor_) return EvaluationError::TooDeeplyNested;
    // Each node adds its logs before any of its children's, which gives the pre-order merge; on
    // any error, evaluate discards the logs.
    add_own_logs(expression);
    using Kind = Expression::Kind;
    switch (expression.kind()) {
      case Kind::Object:
        return evaluate_fields(*expression.get_if<expression::ObjectExpression>());
      case Kind::List:
        return evaluate_items(*expression.get_if<expression::ListExpression>());
      case Kind::Boolean:
        return expression.get_if<expression::BooleanExpression>()->value;
      case Kind::Int:
        return expression.get_if<expression::IntExpression>()->value;
      case Kind::Float: {
        const double value = expression.get_if<expression::FloatExpression>()->value;
        // JSON cannot hold NaN or infinity, so such a float stops the whole evaluation with
        // InvalidFloat.
        if (!std::isfinite(value)) return EvaluationError::InvalidFloat;
        return value;
      }
      case Kind::String:
        return expression.get_if<expression::StringExpression>()->value;
      case Kind::Enum:
        return expression.get_if<expression::EnumExpression>()->value;
      case Kind::Regex:
        return expression.get_if<expression::RegexExpression>()->value;
      case Kind::NoOp:
        return true;
      case Kind::Application:
      case Kind::Function:
      case Kind::Switch:
      case Kind::Comparison:
      case Kind::GetField:
      case Kind::Variable:
      case Kind::LogEvent:
      case Kind::Split:
      case Kind::EnumSwitch:
      case Kind::Arithmetic:
      case Kind::UpdateObject:
      case Kind::RoundNumber:
      case Kind::StringifyNumber:
      case Kind::StringConcat:
      case Kind::GetUrlQueryParameter:
        // Every kind that still needs reduction falls through to ComplexFormExpression; because
        // there is no default label, compilers that warn on unhandled enumerators will flag a
        // newly added kind.
        break;
    }
    return EvaluationError::ComplexFormExpression;
  }

  // Called once, after a successful value_of.
  std::optional<Logs> take_logs() { return std::move(logs_); }

 private:
  // The node's own logs and one count of its id. Not inlined, so that the
  // temporaries of merging take no room in each level of the recursion.
  [[gnu::noinline]] void add_own_logs(const Expression& expression) {
    logs_ = Logs::merge(std::move(logs_), expression.get_logs());
    Logs::add_evaluation(logs_, expression);
  }

  ValueResult evaluate_fields(const expression::ObjectExpression& object) {
    json::Object members;
    for (const auto& [name, field] : object.fields) {
      // BREVLON_TRY returns the first failing field's error at once, and the members built so far
      // are discarded.
      BREVLON_TRY(value, value_of(*field));
      members.emplace(name, std::move(value));
    }
    // Set after the fields so that it overwrites a field named __typename: such a field with the
    // value "x" on an object of type User ends up as "User".
    members.insert_or_assign("__typename", json::Value(object.object_type_name));
    return members;
  }

  ValueResult evaluate_items(const expression::ListExpression& list) {
    json::Array items;
    items.reserve(list.items.size());
    for (const expression::ExpressionPtr& item : list.items) {
      BREVLON_TRY(value, value_of(*item));
      items.push_back(std::move(value));
    }
    return items;
  }

  std::optional<Logs> logs_;
  // Taken once per evaluation, on the evaluating thread; value_of compares the current stack
  // position against it at every level.
  const std::uintptr_t stack_floor_ = stack_space::floor();
};

}  // namespace

std::string_view variant_name(EvaluationError error) { return text_of(error).name; }

std::string_view message(EvaluationError error) { return text_of(error).message; }

Error to_error(EvaluationError error) { return Error{std::string(message(error))}; }

Result<Evaluated, EvaluationError> evaluate(const Expression& expression) {
  Evaluation evaluation;
  ValueResult value = evaluation.value_of(expression);
  // On failure the gathered logs stay in the Evaluation and are dropped with it.
  if (!value.ok()) return value.error();
  return Evaluated{std::move(value).value(), evaluation.take_logs()};
}

}  // namespace brevlon::evaluate
