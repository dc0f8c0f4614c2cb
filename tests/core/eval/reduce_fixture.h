// Building blocks of the reducer's tests: short constructors of expression
// nodes, logs that show their merge order, a compact deterministic text of a
// whole result (kind, id, value, children and logs of every node), and a
// fixture that reduces against splits, a commit configuration and scripted
// random draws.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/eval/reduce.h"
#include "core/model/expression.h"
#include "core/model/query.h"
#include "core/model/split.h"
#include "platform/json_writer.h"
#include "platform/number_text.h"
#include "platform/random.h"

namespace brevlon::reduce::testing {

using namespace expression;
using CmpOp = comparison_operator::ComparisonOperator;
using ArOp = arithmetic_operator::ArithmeticOperator;

// ---------------------------------------------------------------------------
// Logs whose merge order is visible: each log-bearing node carries an event
// named after it, so a result's event list spells the order of the merges.

inline Logs events(std::initializer_list<const char*> names) {
  Logs logs;
  // The list is made present even when no names are given, so an empty call still prints as "ev:"
  // alone rather than leaving the event part out.
  logs.event_list.emplace();
  for (const char* name : names) logs.event_list->push_back(Event{name, {}});
  return logs;
}

// Only the evaluation counts are set; the event and exposure lists stay absent and print nothing.
inline Logs counts(Logs::Evaluations evaluations) {
  Logs logs;
  logs.evaluations = std::move(evaluations);
  return logs;
}

// One event named `name` and one evaluation of `id`.
inline Logs tagged(const char* id_and_name) {
  // The id doubles as the event name, so tagged("own") prints as " <c:own=1; ev:own>" after its
  // node's payload.
  Logs logs = events({id_and_name});
  logs.evaluations = Logs::Evaluations{{id_and_name, 1}};
  return logs;
}

// ---------------------------------------------------------------------------
// Nodes. Every constructor takes the id first; `logs` is last and optional.

inline ExpressionPtr int_(std::string id, std::int64_t value, std::optional<Logs> logs = {}) {
  // The value literals built here carry is_transient false, so their text has no "*"; transient
  // nodes come only from the reducer or explicit transient() calls.
  return share(IntExpression{.id = std::move(id), .logs = std::move(logs), .value = value, .is_transient = false});
}
inline ExpressionPtr float_(std::string id, double value, std::optional<Logs> logs = {}) {
  return share(FloatExpression{.id = std::move(id), .logs = std::move(logs), .value = value, .is_transient = false});
}
inline ExpressionPtr string_(std::string id, std::string value, std::optional<Logs> logs = {}) {
  return share(
      StringExpression{.id = std::move(id), .logs = std::move(logs), .value = std::move(value), .is_transient = false});
}
inline ExpressionPtr bool_(std::string id, bool value, std::optional<Logs> logs = {}) {
  return share(BooleanExpression{.id = std::move(id), .logs = std::move(logs), .value = value, .is_transient = false});
}
inline ExpressionPtr enum_(std::string id, std::string value, std::optional<Logs> logs = {}) {
  return share(EnumExpression{.id = std::move(id), .logs = std::move(logs), .value = std::move(value)});
}
inline ExpressionPtr object_(std::string id, std::string type, ExpressionMap fields, std::optional<Logs> logs = {}) {
  return share(ObjectExpression{.id = std::move(id),
                                .logs = std::move(logs),
                                .object_type_name = std::move(type),
                                .fields = std::move(fields),
                                .is_transient = false});
}
inline ExpressionPtr list_(std::string id, ExpressionList items, std::optional<Logs> logs = {}) {
  return share(
      ListExpression{.id = std::move(id), .logs = std::move(logs), .items = std::move(items), .is_transient = false});
}
inline ExpressionPtr var_(std::string id, std::string variable_id, std::optional<Logs> logs = {}) {
  return share(VariableExpression{.id = std::move(id), .logs = std::move(logs), .variable_id = std::move(variable_id)});
}
inline ExpressionPtr fn_(std::string id, std::vector<std::string> parameters, ExpressionPtr body,
                         std::optional<Logs> logs = {}) {
  std::vector<FunctionParameter> list;
  // Each parameter's name is derived as "name-" plus its id; the shape text prints only the id, so
  // the name never shows in expected strings.
  for (std::string& parameter : parameters) list.push_back({.id = parameter, .name = "name-" + parameter});
  return share(FunctionExpression{
      .id = std::move(id), .logs = std::move(logs), .body = std::move(body), .parameters = std::move(list)});
}
inline ExpressionPtr app_(std::string id, ExpressionPtr function, ExpressionList arguments,
                          std::optional<Logs> logs = {}) {
  return share(ApplicationExpression{.id = std::move(id),
                                     .logs = std::move(logs),
                                     .function = std::move(function),
                                     .arguments = std::move(arguments)});
}
inline ExpressionPtr switch_(std::string id, ExpressionPtr control, std::vector<SwitchCase> cases,
                             ExpressionPtr default_, std::optional<Logs> logs = {}) {
  return share(SwitchExpression{.id = std::move(id),
                                .logs = std::move(logs),
                                .control = std::move(control),
                                .cases = std::move(cases),
                                .default_ = std::move(default_)});
}
inline ExpressionPtr enum_switch_(std::string id, ExpressionPtr control, ExpressionMap cases,
                                  std::optional<Logs> logs = {}) {
  return share(EnumSwitchExpression{
      .id = std::move(id), .logs = std::move(logs), .control = std::move(control), .cases = std::move(cases)});
}
inline ExpressionPtr compare_(std::string id, ExpressionPtr a, CmpOp op, ExpressionPtr b,
                              std::optional<Logs> logs = {}) {
  return share(ComparisonExpression{
      .id = std::move(id), .logs = std::move(logs), .a = std::move(a), .b = std::move(b), .operator_ = op});
}
inline ExpressionPtr arith_(std::string id, ExpressionPtr a, ArOp op, ExpressionPtr b, std::optional<Logs> logs = {}) {
  return share(ArithmeticExpression{
      .id = std::move(id), .logs = std::move(logs), .a = std::move(a), .b = std::move(b), .operator_ = op});
}
inline ExpressionPtr get_(std::string id, std::string path, ExpressionPtr object, std::optional<Logs> logs = {}) {
  return share(GetFieldExpression{
      .id = std::move(id), .logs = std::move(logs), .field_path = std::move(path), .object = std::move(object)});
}
inline ExpressionPtr update_(std::string id, ExpressionPtr object, ExpressionMap updates,
                             std::optional<Logs> logs = {}) {
  return share(UpdateObjectExpression{
      .id = std::move(id), .logs = std::move(logs), .object = std::move(object), .updates = std::move(updates)});
}
// A child that fails to reduce with a message naming `tag`.
inline ExpressionPtr failing_(const std::string& tag) {
  // An enum switch whose control is the string `tag` and which has no cases, so reducing it fails;
  // the message names the control's value, the tag, not the node's id "fail-" + tag.
  return enum_switch_("fail-" + tag, string_("fail-" + tag + "-control", tag), {});
}
inline std::string failing_message(const std::string& tag) {
  // This text must match the reducer's message exactly, with the "error: " prefix that outcome()
  // adds, so failing_("x") compares equal to failing_message("x").
  return "error: Evaluated control of enum switch expression " + tag + " is missing in cases";
}
// A child that is not fully reduced: a variable nothing binds.
inline ExpressionPtr free_(std::string id) { return var_(std::move(id), "unbound"); }

// ---------------------------------------------------------------------------
// The text of a result

inline bool is_fresh_id(const std::string& id) {
  // Tests only the layout of a version-4 UUID text: 36 characters, hyphens at 8, 13, 18 and 23,
  // and '4' at 14; the other characters are not checked. Ids matching it print as "~", so ids the
  // reducer generates do not make expected text vary between runs.
  return id.size() == 36 && id[8] == '-' && id[13] == '-' && id[14] == '4' && id[18] == '-' && id[23] == '-';
}

// Declared ahead because the pointer overload and the map, list and payload printers below all
// recurse into this overload, which is defined after them.
inline void append_shape(std::string& out, const Expression& expression);

inline void append_shape(std::string& out, const ExpressionPtr& expression) {
  // A null child prints as "null" instead of being dereferenced.
  if (!expression) {
    out += "null";
    return;
  }
  append_shape(out, *expression);
}

// Map entries by name, so the text does not depend on iteration order.
inline void append_entries(std::string& out, const ExpressionMap& map) {
  // Pointers into the map avoid copying each ExpressionPtr; std::map orders the names, so fields
  // {b, a} print as "{a=..., b=...}" whatever the source map's order.
  std::map<std::string, const ExpressionPtr*> sorted;
  for (const auto& [name, value] : map) sorted.emplace(name, &value);
  out += "{";
  bool first = true;
  for (const auto& [name, value] : sorted) {
    if (!first) out += ", ";
    first = false;
    out += name + "=";
    append_shape(out, *value);
  }
  out += "}";
}

// Items keep their list order, separated by ", ", e.g. "[Int#i=1, Int#j=2]".
inline void append_items(std::string& out, const ExpressionList& items) {
  out += "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_shape(out, items[i]);
  }
  out += "]";
}

// <c:id=n,...; ev:a,b; ex:split/unit{dimension=arm,...},...> with the parts
// that are present; "ev:" alone for a present empty event list.
inline void append_logs(std::string& out, const std::optional<Logs>& logs) {
  // Absent logs add nothing, not even the angle brackets; logs that are present but have no parts
  // print " <>".
  if (!logs) return;
  std::vector<std::string> parts;
  if (logs->evaluations) {
    // Copied into a std::map so ids print sorted, e.g. counts {y:1, x:1} print as "c:x=1,y=1".
    std::map<std::string, std::uint64_t> sorted(logs->evaluations->begin(), logs->evaluations->end());
    std::string part = "c:";
    for (const auto& [id, count] : sorted) {
      // Anything longer than the "c:" prefix means an entry is already written, so a comma goes
      // before the next one.
      if (part.size() > 2) part += ",";
      // Fresh ids print as "~", so two generated ids both appear as "~=n" entries.
      part += (is_fresh_id(id) ? std::string("~") : id) + "=" + std::to_string(count);
    }
    parts.push_back(part);
  }
  if (logs->event_list) {
    std::string part = "ev:";
    for (std::size_t i = 0; i < logs->event_list->size(); ++i) {
      const Event& event = (*logs->event_list)[i];
      if (i > 0) part += ",";
      part += event.event_object_type_name;
      // A non-empty payload follows the event name directly as JSON; an empty one prints nothing
      // extra.
      if (!event.event_payload.empty()) part += json::write(json::Value(event.event_payload));
    }
    parts.push_back(part);
  }
  if (logs->exposure_list) {
    std::string part = "ex:";
    for (std::size_t i = 0; i < logs->exposure_list->size(); ++i) {
      const Exposure& exposure = (*logs->exposure_list)[i];
      if (i > 0) part += ",";
      part += exposure.split_id + "/" + exposure.unit_id + "{";
      std::map<std::string, std::string> arms;
      // Discrete entries print their arm id and every other kind prints "continuous"; the map
      // sorts the dimensions by name.
      for (const auto& [dimension, entry] : exposure.assignment) {
        const auto* discrete = std::get_if<split::SplitAssignmentEntry::Discrete>(&entry.kind);
        arms.emplace(dimension, discrete != nullptr ? discrete->arm_id : "continuous");
      }
      bool first = true;
      for (const auto& [dimension, arm] : arms) {
        part += (first ? "" : ",") + dimension + "=" + arm;
        first = false;
      }
      part += "}";
      if (exposure.event_object_type_name) part += " " + *exposure.event_object_type_name;
      if (exposure.event_payload) part += json::write(json::Value(*exposure.event_payload));
    }
    parts.push_back(part);
  }
  // The parts appear in a fixed order, counts then events then exposures, joined by "; ", e.g. "
  // <c:own=1; ev:own>".
  out += " <";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "; " : "") + parts[i];
  out += ">";
}

// Kind#id, "*" when transient, then the payload: "=value" for literals,
// ":Type{...}" for objects, "[...]" for lists, "(...)" with the children in
// declared order for the others; then the node's logs. A fresh (UUID) id
// prints as "~".
inline void append_shape(std::string& out, const Expression& expression) {
  // The prefix is always kind, "#", then the id or "~", e.g. "Int#i" or "Boolean#~".
  out += kind_name(expression.kind());
  out += "#";
  out += is_fresh_id(expression.get_id().str()) ? std::string("~") : expression.get_id().str();
  expression.visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        // Only payload types that declare is_transient are checked; types without that member
        // never print a star.
        if constexpr (requires { p.is_transient; }) {
          if (p.is_transient) out += "*";
        }
        if constexpr (std::is_same_v<P, IntExpression>) {
          out += "=" + std::to_string(p.value);
        } else if constexpr (std::is_same_v<P, FloatExpression>) {
          out += "=" + number_text::with_decimal_point(p.value);
        } else if constexpr (std::is_same_v<P, StringExpression> || std::is_same_v<P, EnumExpression> ||
                             std::is_same_v<P, RegexExpression>) {
          // Text-valued literals share one form, the value between single quotes, e.g.
          // "String#s='text'".
          out += "='" + p.value + "'";
        } else if constexpr (std::is_same_v<P, BooleanExpression>) {
          out += p.value ? "=true" : "=false";
        } else if constexpr (std::is_same_v<P, ObjectExpression>) {
          out += ":" + p.object_type_name;
          append_entries(out, p.fields);
        } else if constexpr (std::is_same_v<P, ListExpression>) {
          append_items(out, p.items);
        } else if constexpr (std::is_same_v<P, VariableExpression>) {
          // A variable prints the id it refers to, not anything bound to it, e.g. "Variable#v(p)".
          out += "(" + p.variable_id + ")";
        } else if constexpr (std::is_same_v<P, FunctionExpression>) {
          out += "(";
          // Every parameter id is followed by a space, so one parameter gives "(p -> ...)" and
          // none gives "(-> ...)".
          for (const FunctionParameter& parameter : p.parameters) out += parameter.id + " ";
          out += "-> ";
          append_shape(out, p.body);
          out += ")";
        } else if constexpr (std::is_same_v<P, ApplicationExpression>) {
          out += "(";
          append_shape(out, p.function);
          out += " ";
          append_items(out, p.arguments);
          out += ")";
        } else if constexpr (std::is_same_v<P, SwitchExpression>) {
          out += "(";
          append_shape(out, p.control);
          // Cases print in declared order as "; when -> then", then the default after "; else ".
          for (const SwitchCase& c : p.cases) {
            out += "; ";
            append_shape(out, c.when);
            out += " -> ";
            append_shape(out, c.then);
          }
          out += "; else ";
          append_shape(out, p.default_);
          out += ")";
        } else if constexpr (std::is_same_v<P, EnumSwitchExpression>) {
          out += "(";
          append_shape(out, p.control);
          out += " ";
          // Enum cases go through append_entries, so they print sorted by case name.
          append_entries(out, p.cases);
          out += ")";
        } else if constexpr (std::is_same_v<P, ComparisonExpression> || std::is_same_v<P, ArithmeticExpression>) {
          out += "(";
          append_shape(out, p.a);
          out += std::string(" ") + std::string(variant_name(p.operator_)) + " ";
          append_shape(out, p.b);
          out += ")";
        } else if constexpr (std::is_same_v<P, GetFieldExpression>) {
          out += "('" + p.field_path + "' of ";
          append_shape(out, p.object);
          out += ")";
        } else if constexpr (std::is_same_v<P, UpdateObjectExpression>) {
          out += "(";
          append_shape(out, p.object);
          out += " with ";
          append_entries(out, p.updates);
          out += ")";
        } else if constexpr (std::is_same_v<P, LogEventExpression>) {
          out += "(" + p.event_object_type_name + " ";
          append_shape(out, p.event_payload);
          out += ")";
        } else if constexpr (std::is_same_v<P, RoundNumberExpression> || std::is_same_v<P, StringifyNumberExpression>) {
          out += "(";
          append_shape(out, p.number);
          out += ")";
        } else if constexpr (std::is_same_v<P, StringConcatExpression>) {
          out += "(";
          append_shape(out, p.strings);
          out += ")";
        } else if constexpr (std::is_same_v<P, GetUrlQueryParameterExpression>) {
          out += "(";
          append_shape(out, p.url);
          out += ", ";
          append_shape(out, p.query_parameter_name);
          out += ")";
        } else if constexpr (std::is_same_v<P, SplitExpression>) {
          // Discrete mappings print their arm cases sorted by name; any other mapping prints "
          // continuous"; the event type and payload follow only when set.
          out += "(" + p.split_id + "/" + p.dimension_id + " expose ";
          append_shape(out, p.expose);
          out += " unit ";
          append_shape(out, p.unit_id);
          if (const auto* discrete = std::get_if<DimensionMapping::Discrete>(&p.dimension_mapping.kind)) {
            out += " ";
            append_entries(out, discrete->cases);
          } else {
            out += " continuous";
          }
          if (p.event_object_type_name) out += " " + *p.event_object_type_name;
          if (p.event_payload) {
            out += " payload ";
            append_shape(out, *p.event_payload);
          }
          // A kind that matches none of these branches, such as a no-op node, prints only its
          // kind, id and star, then its logs.
          out += ")";
        }
      });
  // Logs always come last, after the payload, e.g. "List#l[Int#i=1] <c:own=1; ev:own>".
  append_logs(out, expression.get_logs().copy());
}

inline std::string shape(const ExpressionPtr& expression) {
  std::string out;
  append_shape(out, expression);
  return out;
}

// ---------------------------------------------------------------------------
// Scripted random draws

class ScriptedDraws final : public random::UniformSource {
 public:
  // Replaces any draws still left with the new script; the taken() count is not reset.
  void script(std::initializer_list<double> draws) { draws_.assign(draws.begin(), draws.end()); }
  std::size_t taken() const { return taken_; }
  std::size_t left() const { return draws_.size(); }

  // Every call counts toward taken(), even past the end of the script. Running out records a
  // non-fatal test failure and returns 0.0, so the reduction still finishes and the test reports
  // the extra draw instead of stopping.
  double uniform() override {
    ++taken_;
    if (draws_.empty()) {
      ADD_FAILURE() << "more random draws than scripted";
      return 0.0;
    }
    const double draw = draws_.front();
    draws_.pop_front();
    return draw;
  }

 private:
  // Draws are consumed front first, in scripted order.
  std::deque<double> draws_;
  std::size_t taken_ = 0;
};

// ---------------------------------------------------------------------------
// Reductions

// A reduction's result as text: the shape, or "error: " and the message.
inline std::string outcome(const Result<ExpressionPtr>& result) {
  // Gives one string for both outcomes, so a table row can expect either a shape or an error text.
  return result.ok() ? shape(result.value()) : "error: " + result.error().message;
}

// One row of a reduction table.
struct Case {
  const char* name;
  ExpressionPtr input;
  std::string expected;  // shape of the result, or "error: " + message
};

class ReduceTest : public ::testing::Test {
 protected:
  // Each call builds a new environment at depth 0, with no arguments or variables and
  // expand_partial off, over the fixture's splits_, commit_config_ and draws_, so a test sets
  // those members before reducing.
  Environment environment(const query::Fragments* fragments = nullptr) {
    return Environment{.fragments = fragments,
                       .arguments = nullptr,
                       .variables = nullptr,
                       .expand_partial = false,
                       .splits = splits_,
                       .commit_config = commit_config_,
                       .random = draws_,
                       .depth = 0};
  }

  std::string run(const ExpressionPtr& expression, const query::Fragments* fragments = nullptr) {
    return outcome(reduce(expression, environment(fragments)));
  }

  // Reduces every row of a table and compares the outcome.
  void check(const std::vector<Case>& cases, const query::Fragments* fragments = nullptr) {
    // EXPECT_EQ rather than ASSERT, so every row runs, and a failing row reports its name.
    for (const Case& c : cases) EXPECT_EQ(run(c.input, fragments), c.expected) << c.name;
  }

  // Filled in by individual tests before they reduce, e.g. the depth test registers split "s"
  // here.
  split::Splits splits_;
  split::CommitConfig commit_config_;
  // Starts empty, so a reduction that draws without a script is reported as a failure.
  ScriptedDraws draws_;
};

// A selection field with arguments (converted from JSON-like expressions)
// and optionally fragments for the field's value.
inline query::SelectionField selected(std::optional<ExpressionMap> arguments = {},
                                      std::optional<query::Fragments> field_query = {}) {
  // With no arguments and no field query this builds a plain selection of the field.
  return query::SelectionField{.field_arguments = std::move(arguments), .field_query = std::move(field_query)};
}

inline query::Fragments fragments_for(std::string type,
                                      std::unordered_map<std::string, query::SelectionField> selection) {
  query::Fragments fragments;
  // Builds fragments keyed by the one type name; a test that needs more types adds them with
  // emplace afterwards.
  fragments.emplace(type, query::Fragment{.object_type_name = type, .selection = std::move(selection)});
  return fragments;
}

}  // namespace brevlon::reduce::testing
