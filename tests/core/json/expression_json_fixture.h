// Reading expressions from JSON in the two places an expression can stand:
// as the outermost expression of a text (read straight from the text) and
// nested inside another expression (read from its parent's buffered members).
// Outcomes are compared as debug texts, or as "error: " and the message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/expression_json.h"
#include "core/model/debug_text.h"
#include "core/model/expression_samples.h"

namespace brevlon::expression::testing {

// A small expression to stand wherever a case needs a child, and its debug text.
inline const std::string N = R"({"type":"NoOpExpression","id":"n"})";
inline const std::string ND = R"(NoOp(NoOpExpression { id: "n", logs: None, is_transient: false }))";

// The outcome for a tag that names no kind of expression: all 24 tags in
// declared order.
inline std::string unknown_kind(const std::string& tag) {
  return "error: unknown variant `" + tag +
         "`, expected one of `ApplicationExpression`, `ObjectExpression`, `BooleanExpression`, "
         "`FunctionExpression`, `SwitchExpression`, `ComparisonExpression`, `GetFieldExpression`, `ListExpression`, "
         "`IntExpression`, `FloatExpression`, `StringExpression`, `VariableExpression`, `LogEventExpression`, "
         "`SplitExpression`, `EnumSwitchExpression`, `ArithmeticExpression`, `NoOpExpression`, `EnumExpression`, "
         "`RegexExpression`, `UpdateObjectExpression`, `RoundNumberExpression`, `StringifyNumberExpression`, "
         "`StringConcatExpression`, `GetUrlQueryParameterExpression`";
}

// The message without the " at line L column C" that ends it.
inline std::string without_position(const std::string& message) {
  auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

// Reads `text` as the outermost expression of a text. Errors must carry a
// position; it is left out of the outcome unless `keep_position`.
inline std::string read_outermost(std::string_view text, bool keep_position = false) {
  auto read = read_expression(text);
  if (read) return debug_text::of(**read);
  const std::string& message = read.error().message;
  EXPECT_NE(message.find(" at line "), std::string::npos) << "no position: " << message;
  return "error: " + (keep_position ? message : without_position(message));
}

// Reads `text` as the only item of an outer list expression, so that it is
// read from buffered content. The outcome is the item's, without position.
inline std::string read_nested(std::string_view text) {
  std::string outer = R"({"type":"ListExpression","id":"outer","items":[)" + std::string(text) + "]}";
  auto read = read_expression(outer);
  if (!read) return "error: " + without_position(read.error().message);
  const auto& items = (*read)->get_if<ListExpression>()->items;
  if (items.size() != 1) return "wrong item count";
  return debug_text::of(*items[0]);
}

// The JSON of each sample of expression_samples.h, in object form and in
// array form, with "@" standing for the samples' leaf expression.
inline std::vector<std::pair<std::string, std::string>> sample_json() {
  return {
      {R"({"type":"ApplicationExpression","id":"e","function":@,"arguments":[@]})",
       R"(["ApplicationExpression","e",null,@,[@]])"},
      {R"({"type":"ObjectExpression","id":"e","objectTypeName":"T","fields":{"f":@},"isTransient":false})",
       R"(["ObjectExpression","e",null,"T",{"f":@},false])"},
      {R"({"type":"BooleanExpression","id":"e","value":true})", R"(["BooleanExpression","e",null,true])"},
      {R"({"type":"FunctionExpression","id":"e","body":@,"parameters":[{"id":"p","name":"n"}]})",
       R"(["FunctionExpression","e",null,@,[["p","n"]]])"},
      {R"({"type":"SwitchExpression","id":"e","control":@,"cases":[{"when":@,"then":@}],"default":@})",
       R"(["SwitchExpression","e",null,@,[[@,@]],@])"},
      {R"({"type":"ComparisonExpression","id":"e","a":@,"b":@,"operator":">="})",
       R"(["ComparisonExpression","e",null,@,@,{">=":null}])"},
      {R"({"type":"GetFieldExpression","id":"e","fieldPath":"a > b","object":@})",
       R"(["GetFieldExpression","e",null,"a > b",@])"},
      {R"({"type":"ListExpression","id":"e","items":[]})", R"(["ListExpression","e",null,[]])"},
      {R"({"type":"IntExpression","id":"e","value":-3})", R"(["IntExpression","e",null,-3,false])"},
      {R"({"type":"FloatExpression","id":"e","value":0.25})", R"(["FloatExpression","e",null,0.25])"},
      {R"({"type":"StringExpression","id":"e","value":"say \"hi\""})",
       R"(["StringExpression","e",null,"say \"hi\"",false])"},
      {R"({"type":"VariableExpression","id":"e","variableId":"p"})", R"(["VariableExpression","e",null,"p"])"},
      {R"({"type":"LogEventExpression","id":"e","eventObjectTypeName":"Ev","eventPayload":@})",
       R"(["LogEventExpression","e",null,"Ev",@])"},
      {R"({"type":"SplitExpression","id":"e","splitId":"s","dimensionId":"d","expose":@,"unitId":@,)"
       R"("dimensionMapping":{"type":"discrete","cases":{"arm":@}},"eventObjectTypeName":"Ev"})",
       R"(["SplitExpression","e",null,"s","d",@,@,["discrete",{"arm":@}],"Ev",null])"},
      {R"({"type":"EnumSwitchExpression","id":"e","control":@,"cases":{"v":@}})",
       R"(["EnumSwitchExpression","e",null,@,{"v":@}])"},
      {R"({"type":"ArithmeticExpression","id":"e","a":@,"b":@,"operator":"MOD"})",
       R"(["ArithmeticExpression","e",null,@,@,"MOD"])"},
      {R"({"type":"NoOpExpression","id":"e"})", R"(["NoOpExpression","e",null,false])"},
      {R"({"type":"EnumExpression","id":"e","value":"On"})", R"(["EnumExpression","e",null,"On"])"},
      {R"({"type":"RegexExpression","id":"e","value":"^a\\d+$"})", R"(["RegexExpression","e",null,"^a\\d+$"])"},
      {R"({"type":"UpdateObjectExpression","id":"e","object":@,"updates":{"f":@}})",
       R"(["UpdateObjectExpression","e",null,@,{"f":@}])"},
      {R"({"type":"RoundNumberExpression","id":"e","number":@})", R"(["RoundNumberExpression","e",null,@])"},
      {R"({"type":"StringifyNumberExpression","id":"e","number":@})", R"(["StringifyNumberExpression","e",null,@])"},
      {R"({"type":"StringConcatExpression","id":"e","strings":@})", R"(["StringConcatExpression","e",null,@])"},
      {R"({"type":"GetUrlQueryParameterExpression","id":"e","url":@,"queryParameterName":@})",
       R"(["GetUrlQueryParameterExpression","e",null,@,@])"},
  };
}

// Puts the samples' leaf expression in place of each "@".
inline std::string with_leaf(std::string text) {
  const std::string leaf = R"({"type":"EnumExpression","id":"c","value":"v"})";
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + leaf.size())) {
    text.replace(at, 1, leaf);
  }
  return text;
}

// The object form with its string tag replaced by the kind's number.
inline std::string with_number_tag(std::string text, std::size_t kind) {
  auto start = text.find(R"("type":")") + 7;
  auto end = text.find('"', start + 1) + 1;
  return text.replace(start, end - start, std::to_string(kind));
}

struct Case {
  std::string text;
  std::string expected;     // debug text, or "error: " and the message without position
  std::string nested = {};  // the outcome when read nested, where it differs
};

// Checks each case as the outermost expression and nested in another.
inline void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(read_outermost(c.text), c.expected) << "outermost: " << c.text;
    EXPECT_EQ(read_nested(c.text), c.nested.empty() ? c.expected : c.nested) << "nested: " << c.text;
  }
}

}  // namespace brevlon::expression::testing
