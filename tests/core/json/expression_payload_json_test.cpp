// The payload records of the expression kinds read from JSON: one table per
// group of kinds, each case read as the outermost expression and nested.
#include <gtest/gtest.h>

#include <string>

#include "core/json/expression_json_fixture.h"

namespace brevlon::expression::testing {
namespace {

// Builds an object-form BooleanExpression from comma-joined `members`. An empty `members` leaves
// only the tag, so boolean("") is {"type":"BooleanExpression"} and lacks id and value alike.
std::string boolean(const std::string& members) {
  return R"({"type":"BooleanExpression")" + (members.empty() ? "" : "," + members) + "}";
}
// The id is fixed at "i" so rows vary only the value and the extra keys. `members` must not be
// empty, or the object ends with a stray comma.
std::string integer(const std::string& members) { return R"({"type":"IntExpression","id":"i",)" + members + "}"; }
// Like integer(), with the id fixed at "f".
std::string floating(const std::string& members) { return R"({"type":"FloatExpression","id":"f",)" + members + "}"; }
// `value` is spliced in as debug text prints it. is_transient is false, so rows that set
// isTransient true spell out their expected text in full.
std::string int_debug(const std::string& value) {
  return R"(Int(IntExpression { id: "i", logs: None, value: )" + value + ", is_transient: false })";
}
// Debug text wraps a float in f64(...) and always prints a fraction, so input 5 is expected as
// "5.0" and 18446744073709551615 as "18446744073709552000.0".
std::string float_debug(const std::string& value) {
  return R"(Float(FloatExpression { id: "f", logs: None, value: f64()" + value + "), is_transient: false })";
}
// N with another id, to tell children apart.
std::string noop(const std::string& id) { return R"({"type":"NoOpExpression","id":")" + id + R"("})"; }
// The debug text of noop(id), so children with different ids can be told apart in expected texts.
std::string noop_debug(const std::string& id) {
  return R"(NoOp(NoOpExpression { id: ")" + id + R"(", logs: None, is_transient: false }))";
}

// The rows show two rules of error order. First, a value of the wrong type is reported before a
// missing key: boolean("value":1) names the boolean fault, not the missing id. Second, when
// several keys are missing, the one reported is id before value.
TEST(ExpressionJson, Literals) {
  // Shared by the first two rows: an explicit null logs and a false isTransient read the same as
  // leaving them out.
  const std::string b_true = R"(Boolean(BooleanExpression { id: "b", logs: None, value: true, is_transient: false }))";
  // Integer values must be written as integers within i64. 2^63 is refused as an out-of-range
  // integer. Past the u64 range, and for 5.0, 1e3 or -0, the number is taken as floating point and
  // refused as a type. Floats accept integers and round them to the nearest double, so
  // 9007199254740993 becomes 9007199254740992.0, while 1e400 does not fit at all. NoOp ignores a
  // stray "value". Enum ignores isTransient, and the regex "(" is taken without being checked.
  check_cases({
      {boolean(R"("id":"b","value":true)"), b_true},
      {boolean(R"("id":"b","value":true,"logs":null,"isTransient":false)"), b_true},
      {boolean(R"("id":"b")"), "error: missing field `value`"},
      {boolean(R"("value":true)"), "error: missing field `id`"},
      {boolean(""), "error: missing field `id`"},
      {boolean(R"("id":"b","value":1)"), "error: invalid type: integer `1`, expected a boolean"},
      {boolean(R"("id":"b","value":"true")"), R"(error: invalid type: string "true", expected a boolean)"},
      {boolean(R"("id":5,"value":true)"), "error: invalid type: integer `5`, expected a string"},
      {boolean(R"("id":null,"value":true)"), "error: invalid type: null, expected a string"},
      // A value fault comes before a missing key.
      {boolean(R"("value":1)"), "error: invalid type: integer `1`, expected a boolean"},
      {integer(R"("value":1,"isTransient":null)"), "error: invalid type: null, expected a boolean"},
      {integer(R"("value":1,"isTransient":true)"),
       R"(Int(IntExpression { id: "i", logs: None, value: 1, is_transient: true }))"},
      // Integers: the written form decides, not the value.
      {integer(R"("value":9223372036854775807)"), int_debug("9223372036854775807")},
      {integer(R"("value":-9223372036854775808)"), int_debug("-9223372036854775808")},
      {integer(R"("value":0)"), int_debug("0")},
      {integer(R"("value":9223372036854775808)"), "error: invalid value: integer `9223372036854775808`, expected i64"},
      {integer(R"("value":18446744073709551616)"),
       "error: invalid type: floating point `18446744073709552000.0`, expected i64"},
      {integer(R"("value":-9223372036854775809)"),
       "error: invalid type: floating point `-9223372036854776000.0`, expected i64"},
      {integer(R"("value":5.0)"), "error: invalid type: floating point `5.0`, expected i64"},
      {integer(R"("value":1e3)"), "error: invalid type: floating point `1000.0`, expected i64"},
      {integer(R"("value":-0)"), "error: invalid type: floating point `-0.0`, expected i64"},
      {integer(R"("value":"1")"), R"(error: invalid type: string "1", expected i64)"},
      // Floats take every number.
      {floating(R"("value":5)"), float_debug("5.0")},
      {floating(R"("value":-3)"), float_debug("-3.0")},
      {floating(R"("value":18446744073709551615)"), float_debug("18446744073709552000.0")},
      {floating(R"("value":9007199254740993)"), float_debug("9007199254740992.0")},
      {floating(R"("value":1e400)"), "error: number out of range"},
      {floating(R"("value":null)"), "error: invalid type: null, expected f64"},
      {floating(R"("value":"x")"), R"(error: invalid type: string "x", expected f64)"},
      // Texts are taken as they are.
      {R"({"type":"StringExpression","id":"s","value":""})",
       R"(String(StringExpression { id: "s", logs: None, value: "", is_transient: false }))"},
      {R"({"type":"StringExpression","id":"s","value":"\u00e9\n"})",
       R"(String(StringExpression { id: "s", logs: None, value: "é\n", is_transient: false }))"},
      {R"({"type":"StringExpression","id":"s","value":"a","value":"a"})", "error: duplicate field `value`"},
      {R"({"type":"RegexExpression","id":"r","value":"("})",
       R"(Regex(RegexExpression { id: "r", logs: None, value: "(" }))"},
      {R"({"type":"EnumExpression","id":"e","value":"RED","isTransient":true})",
       R"(Enum(EnumExpression { id: "e", logs: None, value: "RED" }))"},
      {R"({"type":"EnumExpression","id":"e","value":null})", "error: invalid type: null, expected a string"},
      {R"({"type":"NoOpExpression","id":"n","value":3})", ND},
      // Array form.
      {R"(["BooleanExpression","b",null,true])", b_true},
      {R"(["BooleanExpression","b",true])", "error: invalid type: boolean `true`, expected struct Logs"},
      {R"(["EnumExpression","e",null])", "error: invalid length 2, expected struct EnumExpression with 3 elements"},
      {R"(["EnumExpression","e",null,"v",false])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["NoOpExpression","n",null])", ND},
      {R"(["NoOpExpression","n"])", "error: invalid length 1, expected struct NoOpExpression with 3 elements"},
      {R"(["NoOpExpression","n",null,false,1])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["NoOpExpression","n",null,null])", "error: invalid type: null, expected a boolean"},
      {R"(["FloatExpression","f",null])", "error: invalid length 2, expected struct FloatExpression with 4 elements"},
  });
}

// Lists and maps of child expressions, and the two kinds that take an object expression. Each row
// is also read nested by check_cases.
TEST(ExpressionJson, ObjectsListsAndFieldAccess) {
  const std::string object_head = R"({"type":"ObjectExpression","id":"o",)";
  // This debug text has a fields map but no logs-dependent part, so it fits every row below that
  // reads the same record.
  const std::string empty_object =
      R"(Object(ObjectExpression { id: "o", logs: None, object_type_name: "T", fields: {}, is_transient: false }))";
  // The rows close this with their own items array and brace.
  const std::string list_head = R"({"type":"ListExpression","id":"l","items":)";
  // A fields map keeps the last value of a repeated name, so "a" ends up holding noop "2", while a
  // repeated record key such as "fields" is an error. An empty objectTypeName or fieldPath is
  // accepted. A list fails on its first bad item, with that item's own message. In array form
  // ObjectExpression needs five members after the tag. UpdateObject ignores isTransient, and a
  // GetField with only a null object reports the null, not the missing fieldPath.
  check_cases({
      {object_head + R"("objectTypeName":"T","fields":{}})", empty_object},
      {object_head + R"("objectTypeName":"T","fields":{},"logs":null,"isTransient":false})", empty_object},
      {object_head + R"("objectTypeName":"","fields":{}})",
       R"(Object(ObjectExpression { id: "o", logs: None, object_type_name: "", fields: {}, is_transient: false }))"},
      {R"({"type":"ObjectExpression","id":"o"})", "error: missing field `objectTypeName`"},
      {object_head + R"("objectTypeName":"T"})", "error: missing field `fields`"},
      {object_head + R"("objectTypeName":"T","fields":{},"isTransient":null})",
       "error: invalid type: null, expected a boolean"},
      {object_head + R"("objectTypeName":"T","fields":{},"isTransient":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      // A map keeps the last of a repeated name; a record refuses a repeated key.
      {object_head + R"("objectTypeName":"T","fields":{"a":)" + noop("1") + R"(,"a":)" + noop("2") + "}}",
       R"(Object(ObjectExpression { id: "o", logs: None, object_type_name: "T", fields: {"a": )" + noop_debug("2") +
           "}, is_transient: false })"},
      {object_head + R"("objectTypeName":"T","fields":{},"fields":{}})", "error: duplicate field `fields`"},
      {object_head + R"("objectTypeName":"T","fields":[]})", "error: invalid type: sequence, expected a map"},
      {object_head + R"("objectTypeName":"T","fields":{"a":null}})",
       "error: invalid type: null, expected internally tagged enum Expression"},
      {R"(["ObjectExpression","o",null,"T",{}])", empty_object},
      {R"(["ObjectExpression","o",null,"T"])",
       "error: invalid length 3, expected struct ObjectExpression with 5 elements"},
      // Lists keep their order; the first bad item fails the list.
      {list_head + "[" + noop("1") + "," + noop("2") + "," + noop("3") + "]}",
       R"(List(ListExpression { id: "l", logs: None, items: [)" + noop_debug("1") + ", " + noop_debug("2") + ", " +
           noop_debug("3") + "], is_transient: false })"},
      {list_head + "[" + N + "," + N + R"(,{"type":"IntExpression","id":"i"}]})", "error: missing field `value`"},
      {list_head + "[1]}", "error: invalid type: integer `1`, expected internally tagged enum Expression"},
      {list_head + "{}}", "error: invalid type: map, expected a sequence"},
      {list_head + "[],\"isTransient\":null}", "error: invalid type: null, expected a boolean"},
      {R"(["ListExpression","l",null,[]])",
       R"(List(ListExpression { id: "l", logs: None, items: [], is_transient: false }))"},
      {R"(["ListExpression","l",null])", "error: invalid length 2, expected struct ListExpression with 4 elements"},
      // Field access and updates.
      {R"({"type":"GetFieldExpression","id":"g","fieldPath":"","object":)" + N + "}",
       R"(GetField(GetFieldExpression { id: "g", logs: None, field_path: "", object: )" + ND + " })"},
      {R"({"type":"GetFieldExpression","id":"g","fieldPath":"a"})", "error: missing field `object`"},
      {R"({"type":"GetFieldExpression","id":"g","object":null})",
       "error: invalid type: null, expected internally tagged enum Expression"},
      {R"(["GetFieldExpression","g",null,"a"])",
       "error: invalid length 3, expected struct GetFieldExpression with 4 elements"},
      {R"({"type":"UpdateObjectExpression","id":"u"})", "error: missing field `object`"},
      {R"({"type":"UpdateObjectExpression","id":"u","isTransient":true,"object":)" + N + R"(,"updates":{}})",
       R"(UpdateObject(UpdateObjectExpression { id: "u", logs: None, object: )" + ND + ", updates: {} })"},
      {R"({"type":"UpdateObjectExpression","id":"u","object":)" + N + R"(,"updates":[]})",
       "error: invalid type: sequence, expected a map"},
  });
}

// Function parameters, applications and variables, in object and array forms.
TEST(ExpressionJson, Functions) {
  const std::string function_head = R"({"type":"FunctionExpression","id":"f",)";
  // Left open after "parameters: ", so each row appends its parameter list and the closing " })".
  const std::string function_of =
      R"(Function(FunctionExpression { id: "f", logs: None, body: )" + ND + ", parameters: ";
  const std::string application_head = R"({"type":"ApplicationExpression","id":"a",)";
  // A parameter may be an object or an [id, name] pair, and the two forms mix within one list. A
  // stray "type" in a parameter is skipped, and two parameters with id "p" are both kept, in
  // order. A string, a one-element pair, or a parameter without a name fails the whole function.
  // Arguments keep their order, must be a sequence, and each must be an expression. variableId may
  // be empty.
  check_cases({
      {function_head + R"("body":)" + N + R"(,"parameters":[]})", function_of + "[] })"},
      {R"({"type":"FunctionExpression","id":"f"})", "error: missing field `body`"},
      {function_head + R"("body":)" + N + "}", "error: missing field `parameters`"},
      {function_head + R"("body":)" + N + R"(,"parameters":[{"id":"p","name":"x"},{"id":"q"}]})",
       "error: missing field `name`"},
      {function_head + R"("body":)" + N + R"(,"parameters":["p"]})",
       R"(error: invalid type: string "p", expected struct FunctionParameter)"},
      {function_head + R"("body":)" + N + R"(,"parameters":[["p"]]})",
       "error: invalid length 1, expected struct FunctionParameter with 2 elements"},
      // Parameters: object or array form, stray members skipped, repeats kept in order.
      {function_head + R"("body":)" + N + R"(,"parameters":[["p","x"],{"type":"T","name":"y","id":"p"}]})",
       function_of + R"([FunctionParameter { id: "p", name: "x" }, FunctionParameter { id: "p", name: "y" }] }))"},
      {function_head + R"("body":)" + N + R"(,"parameters":{}})", "error: invalid type: map, expected a sequence"},
      {application_head + R"("function":{"type":"VariableExpression","id":"v","variableId":"p"},"arguments":[)" +
           noop("1") + "," + noop("2") + "," + noop("3") + "]}",
       R"(Application(ApplicationExpression { id: "a", logs: None, function: Variable(VariableExpression { id: "v", )"
       R"(logs: None, variable_id: "p" }), arguments: [)" +
           noop_debug("1") + ", " + noop_debug("2") + ", " + noop_debug("3") + "] })"},
      {application_head + R"("function":)" + N + R"(,"arguments":{}})",
       "error: invalid type: map, expected a sequence"},
      {application_head + R"("function":)" + N + R"(,"arguments":[5]})",
       "error: invalid type: integer `5`, expected internally tagged enum Expression"},
      {application_head + R"("arguments":[]})", "error: missing field `function`"},
      {application_head + R"("function":null,"arguments":[]})",
       "error: invalid type: null, expected internally tagged enum Expression"},
      {R"({"type":"VariableExpression","id":"v","variableId":""})",
       R"(Variable(VariableExpression { id: "v", logs: None, variable_id: "" }))"},
      {R"({"type":"VariableExpression","id":"v","variableId":5})",
       "error: invalid type: integer `5`, expected a string"},
      {R"(["VariableExpression","v",null])",
       "error: invalid length 2, expected struct VariableExpression with 3 elements"},
  });
}

// Both switch kinds. SwitchExpression takes an ordered list of cases, and EnumSwitchExpression a
// map keyed by enum value.
TEST(ExpressionJson, Switches) {
  const std::string switch_head = R"({"type":"SwitchExpression","id":"s",)";
  // Every EnumSwitch row shares the control N and appends only its cases.
  const std::string enum_switch_head = R"({"type":"EnumSwitchExpression","id":"e","control":)" + N + ",";
  // There is no is_transient in this debug text, which is why isTransient:1 in the second row is
  // skipped as a stray member rather than refused as a non-boolean.
  const std::string empty_switch =
      R"(Switch(SwitchExpression { id: "s", logs: None, control: )" + ND + ", cases: [], default: " + ND + " })";
  // Cases are kept in order even when their "when"s are equal, and each case may be an object or a
  // [when, then] pair. In object form a stray "id" is skipped and the member order does not
  // matter. A null case or a case without "then" fails the switch. In array form, four members
  // after the tag are too few. In the enum switch, a repeated key keeps the last child, noop "2".
  check_cases({
      {switch_head + R"("control":)" + N + R"(,"default":)" + N + R"(,"cases":[]})", empty_switch},
      {switch_head + R"("logs":null,"control":)" + N + R"(,"default":)" + N + R"(,"cases":[],"isTransient":1})",
       empty_switch},
      {switch_head + R"("cases":[]})", "error: missing field `control`"},
      {switch_head + R"("control":)" + N + R"(,"cases":[]})", "error: missing field `default`"},
      {switch_head + R"("control":)" + N + R"(,"default":)" + N + R"(,"cases":{}})",
       "error: invalid type: map, expected a sequence"},
      {switch_head + R"("control":)" + N + R"(,"default":)" + N + R"(,"cases":[],"cases":[]})",
       "error: duplicate field `cases`"},
      {switch_head + R"("control":)" + N + R"(,"default":)" + N + R"(,"cases":[{"when":)" + N + "}]}",
       "error: missing field `then`"},
      {switch_head + R"("control":)" + N + R"(,"default":)" + N + R"(,"cases":[null]})",
       "error: invalid type: null, expected struct SwitchCase"},
      {switch_head + R"("control":)" + N + R"(,"default":null,"cases":[]})",
       "error: invalid type: null, expected internally tagged enum Expression"},
      // Cases keep their order, equal "when"s included; a stray "id" is skipped.
      {switch_head + R"("control":)" + N + R"(,"default":)" + N + R"(,"cases":[{"id":"x","when":)" + N + R"(,"then":)" +
           noop("1") + R"(},[)" + N + "," + noop("2") + R"(],{"then":)" + noop("3") + R"(,"when":)" + N + "}]}",
       R"(Switch(SwitchExpression { id: "s", logs: None, control: )" + ND + ", cases: [SwitchCase { when: " + ND +
           ", then: " + noop_debug("1") + " }, SwitchCase { when: " + ND + ", then: " + noop_debug("2") +
           " }, SwitchCase { when: " + ND + ", then: " + noop_debug("3") + " }], default: " + ND + " })"},
      {R"(["SwitchExpression","s",null,)" + N + ",[]]",
       "error: invalid length 4, expected struct SwitchExpression with 5 elements"},
      {enum_switch_head + R"("cases":{"on":)" + noop("1") + R"(,"on":)" + noop("2") + "}}",
       R"(EnumSwitch(EnumSwitchExpression { id: "e", logs: None, control: )" + ND + R"(, cases: {"on": )" +
           noop_debug("2") + "} })"},
      {enum_switch_head + R"("cases":[]})", "error: invalid type: sequence, expected a map"},
      {enum_switch_head + R"("cases":{"on":null}})",
       "error: invalid type: null, expected internally tagged enum Expression"},
      {R"({"type":"EnumSwitchExpression","id":"e"})", "error: missing field `control`"},
  });
}

// Split expressions with their dimension mapping, and log events.
TEST(ExpressionJson, EventsAndSplits) {
  // Everything but dimensionMapping and the optional event keys. Rows append the mapping and the
  // closing brace.
  const std::string split_head = R"({"type":"SplitExpression","id":"s","splitId":"sp","dimensionId":"d","expose":)" +
                                 N + R"(,"unitId":)" + N + ",";
  // `event_name` and `payload` are the debug texts of optional values, either "None" or
  // "Some(...)".
  auto split_debug = [](const std::string& mapping, const std::string& event_name, const std::string& payload) {
    return R"(Split(SplitExpression { id: "s", logs: None, split_id: "sp", dimension_id: "d", expose: )" + ND +
           ", unit_id: " + ND + ", dimension_mapping: " + mapping + ", event_object_type_name: " + event_name +
           ", event_payload: " + payload + " })";
  };
  // Wraps a mapping's JSON into a complete split expression with no event keys.
  auto mapping = [&](const std::string& json) { return split_head + R"("dimensionMapping":)" + json + "}"; };
  // The expected mapping text when case "a" holds N.
  const std::string discrete_a = R"(Discrete { cases: {"a": )" + ND + "} }";
  // eventObjectTypeName and eventPayload may be left out or null, with the same outcome. Mapping
  // tags are the lowercase "discrete" and "continuous", or integers 0 and 1 by position, so 2 and
  // "Discrete" are refused. A continuous mapping needs function, and its stray "cases" is ignored.
  // A repeated case keeps the last child, N. In array form the mapping is [tag, cases], and
  // SplitExpression refuses eight members after the tag. LogEvent needs both event keys.
  check_cases({
      {mapping(R"({"type":"discrete","cases":{}})"), split_debug("Discrete { cases: {} }", "None", "None")},
      {split_head + R"("dimensionMapping":{"type":"discrete","cases":{}},"eventObjectTypeName":null,)"
                    R"("eventPayload":null})",
       split_debug("Discrete { cases: {} }", "None", "None")},
      {split_head + R"("dimensionMapping":{"type":"discrete","cases":{}},"eventPayload":)" + N + "}",
       split_debug("Discrete { cases: {} }", "None", "Some(" + ND + ")")},
      {split_head + R"("dimensionMapping":{"type":"discrete","cases":{}},"eventObjectTypeName":5})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"SplitExpression","id":"s","dimensionId":"d"})", "error: missing field `splitId`"},
      {split_head + R"("dimensionMapping":null})",
       "error: invalid type: null, expected internally tagged enum DimensionMapping"},
      // The mapping is a tagged union of its own, always read from buffered
      // content: the tag anywhere, integer tags by position.
      {mapping(R"({"cases":{"a":)" + N + R"(},"type":"discrete"})"), split_debug(discrete_a, "None", "None")},
      {mapping(R"({"type":1,"function":)" + N + "}"),
       split_debug("Continuous { function: " + ND + " }", "None", "None")},
      {mapping(R"({"type":2,"function":)" + N + "}"),
       "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {mapping(R"({"type":"Discrete","cases":{}})"),
       "error: unknown variant `Discrete`, expected `discrete` or `continuous`"},
      {mapping(R"({"type":"continuous","cases":{"a":)" + N + "}}"), "error: missing field `function`"},
      {mapping(R"({"type":"discrete","cases":{"a":)" + noop("1") + R"(,"a":)" + N + "}}"),
       split_debug(discrete_a, "None", "None")},
      {mapping(R"({"type":"discrete","type":"discrete","cases":{}})"), "error: duplicate field `type`"},
      {mapping(R"({"type":"discrete","cases":[]})"), "error: invalid type: sequence, expected a map"},
      {mapping(R"(["discrete",{"a":)" + N + "}]"), split_debug(discrete_a, "None", "None")},
      {mapping("[]"), "error: missing field `type`"},
      {mapping(R"(["discrete"])"),
       "error: invalid length 0, expected struct variant DimensionMapping::Discrete with 1 element"},
      {mapping(R"(["discrete",{},{}])"), "error: invalid length 2, expected 1 element in sequence"},
      {mapping(R"("discrete")"),
       R"(error: invalid type: string "discrete", expected internally tagged enum DimensionMapping)"},
      {R"(["SplitExpression","s",null,"sp","d",)" + N + "," + N + R"(,["discrete",{}],null,null])",
       split_debug("Discrete { cases: {} }", "None", "None")},
      {R"(["SplitExpression","s",null,"sp","d",)" + N + "," + N + R"(,["discrete",{}],null])",
       "error: invalid length 8, expected struct SplitExpression with 9 elements"},
      // Log events: both event keys required.
      {R"({"type":"LogEventExpression","id":"l","eventObjectTypeName":"E","eventPayload":)" + N + "}",
       R"(LogEvent(LogEventExpression { id: "l", logs: None, event_object_type_name: "E", event_payload: )" + ND +
           " })"},
      {R"({"type":"LogEventExpression","id":"l","eventObjectTypeName":"E"})", "error: missing field `eventPayload`"},
      {R"({"type":"LogEventExpression","id":"l","eventObjectTypeName":"E","eventPayload":null})",
       "error: invalid type: null, expected internally tagged enum Expression"},
      {R"(["LogEventExpression","l",null,"E"])",
       "error: invalid length 3, expected struct LogEventExpression with 4 elements"},
  });
}

// Comparison and arithmetic operators, and the kinds whose operands are expressions.
TEST(ExpressionJson, OperatorNumberStringAndUrlKinds) {
  // The comparison tokens in declared order, as the unknown-variant message lists them.
  const std::string comparison_tokens =
      "expected one of `AND`, `OR`, `in`, `notIn`, `==`, `!=`, `<`, `<=`, `>`, `>=`, `startsWith`, "
      "`notStartsWith`, `endsWith`, `notEndsWith`, `contains`, `notContains`, `matches`, `notMatches`";
  // The arithmetic tokens are a separate list, so a token from one list is unknown to the other.
  const std::string arithmetic_tokens = "expected one of `+`, `-`, `*`, `/`, `POW`, `MOD`";
  const std::string comparison_head = R"({"type":"ComparisonExpression","id":"c",)";
  // Distinct ids "a" and "b" show in the debug text which operand landed where.
  const std::string operands = R"("a":)" + noop("a") + R"(,"b":)" + noop("b") + ",";
  // `type` is the kind's name without "Expression", and `op` is the operator's debug name. For
  // example, ("Comparison", "LessThan") gives Comparison(ComparisonExpression { ... operator:
  // LessThan }).
  auto comparison_debug = [](const std::string& type, const std::string& op) {
    return type + "(" + type + R"(Expression { id: "c", logs: None, a: )" + noop_debug("a") +
           ", b: " + noop_debug("b") + ", operator: " + op + " })";
  };
  // The operator may be a string or a map with one key whose value is {}. A null "b" and a bad
  // operator token are reported as they are met, before the missing "a". "MOD" is not a comparison
  // and "==" is not arithmetic. Operands must be expressions, so 2.5 and "x" are refused.
  // "strings" is itself one expression, so ["x","y"] reads as array form with the tag "x", and []
  // lacks a tag. The snake-case query_parameter_name is skipped, so the camelCase key is reported
  // missing.
  check_cases({
      {comparison_head + operands + R"("operator":"<"})", comparison_debug("Comparison", "LessThan")},
      {comparison_head + operands + R"("operator":"<","logs":null})", comparison_debug("Comparison", "LessThan")},
      {comparison_head + operands + R"("operator":{"matches":{}}})", comparison_debug("Comparison", "Matches")},
      {comparison_head + operands + "\"isTransient\":true}", "error: missing field `operator`"},
      {comparison_head + "\"b\":null}", "error: invalid type: null, expected internally tagged enum Expression"},
      {R"({"type":"ComparisonExpression","id":"c"})", "error: missing field `a`"},
      // Values are read as they are met; missing keys only at the end.
      {comparison_head + R"("operator":"bad"})", "error: unknown variant `bad`, " + comparison_tokens},
      {comparison_head + operands + R"("operator":"==","operator":"bad"})", "error: duplicate field `operator`"},
      {comparison_head + operands + R"("operator":"MOD"})", "error: unknown variant `MOD`, " + comparison_tokens},
      {R"({"type":"ArithmeticExpression","id":"c",)" + operands + R"("operator":"POW"})",
       comparison_debug("Arithmetic", "Exponent")},
      {R"({"type":"ArithmeticExpression","id":"c",)" + operands + R"("operator":"=="})",
       "error: unknown variant `==`, " + arithmetic_tokens},
      {R"(["ComparisonExpression","c",null,)" + noop("a") + "," + noop("b") + R"(,"=="])",
       comparison_debug("Comparison", "Equal")},
      {R"(["ComparisonExpression","c",null,)" + noop("a") + "," + noop("b") + "]",
       "error: invalid length 4, expected struct ComparisonExpression with 5 elements"},
      // Operands are expressions, never plain JSON values.
      {R"({"type":"RoundNumberExpression","id":"r","number":2.5})",
       "error: invalid type: floating point `2.5`, expected internally tagged enum Expression"},
      {R"(["RoundNumberExpression","r",null])",
       "error: invalid length 2, expected struct RoundNumberExpression with 3 elements"},
      {R"({"type":"StringifyNumberExpression","id":"r","number":)" + N + "}",
       R"(StringifyNumber(StringifyNumberExpression { id: "r", logs: None, number: )" + ND + " })"},
      {R"({"type":"StringConcatExpression","id":"s","strings":["x","y"]})", unknown_kind("x")},
      {R"({"type":"StringConcatExpression","id":"s","strings":[]})", "error: missing field `type`"},
      {R"({"type":"GetUrlQueryParameterExpression","id":"g","url":"x","queryParameterName":)" + N + "}",
       R"(error: invalid type: string "x", expected internally tagged enum Expression)"},
      {R"({"type":"GetUrlQueryParameterExpression","id":"g","url":)" + N + R"(,"query_parameter_name":)" + N + "}",
       "error: missing field `queryParameterName`"},
      {R"({"type":"GetUrlQueryParameterExpression","id":"g","url":)" + noop("u") + R"(,"queryParameterName":)" +
           noop("q") + "}",
       R"(GetUrlQueryParameter(GetUrlQueryParameterExpression { id: "g", logs: None, url: )" + noop_debug("u") +
           ", query_parameter_name: " + noop_debug("q") + " })"},
  });
}

// Operators are only ever read inside a payload, so always from buffered content.
TEST(ExpressionJson, OperatorTokens) {
  // Returns either the error message without its 7-character "error: " or the operator's debug
  // name. The name is cut between the 10-character "operator: " and the next space, so "operator:
  // LessThan })" gives "LessThan".
  auto read_comparison = [](const std::string& op) {
    std::string outcome = read_outermost(R"({"type":"ComparisonExpression","id":"c","a":)" + N + R"(,"b":)" + N +
                                         R"(,"operator":)" + op + "}");
    // read_outermost has already dropped the position, so only the prefix is stripped here.
    if (outcome.starts_with("error: ")) return outcome.substr(7);
    auto at = outcome.find("operator: ");
    // The operator name is taken from after "operator: " up to the next space.
    return outcome.substr(at + 10, outcome.find(' ', at + 10) - at - 10);
  };
  // The same as read_comparison, for ArithmeticExpression.
  auto read_arithmetic = [](const std::string& op) {
    std::string outcome = read_outermost(R"({"type":"ArithmeticExpression","id":"c","a":)" + N + R"(,"b":)" + N +
                                         R"(,"operator":)" + op + "}");
    if (outcome.starts_with("error: ")) return outcome.substr(7);
    auto at = outcome.find("operator: ");
    return outcome.substr(at + 10, outcome.find(' ', at + 10) - at - 10);
  };
  // Each declared token reads both as a plain string and as a one-key map whose value is null, and
  // gives the name the token table pairs with it.
  for (const auto& token : comparison_operator::tokens) {
    EXPECT_EQ(read_comparison("\"" + std::string(token.token) + "\""), token.name);
    EXPECT_EQ(read_comparison("{\"" + std::string(token.token) + "\":null}"), token.name);
  }
  // Arithmetic tokens are checked only in string form.
  for (const auto& token : arithmetic_operator::tokens) {
    EXPECT_EQ(read_arithmetic("\"" + std::string(token.token) + "\""), token.name);
  }
  const std::string unknown_tail =
      "`, expected one of `AND`, `OR`, `in`, `notIn`, `==`, `!=`, `<`, `<=`, `>`, `>=`, `startsWith`, "
      "`notStartsWith`, `endsWith`, `notEndsWith`, `contains`, `notContains`, `matches`, `notMatches`";
  // Tokens are matched exactly, so a changed case, a space, a single "=", an empty string, or the
  // debug name "Equal" are all unknown.
  for (std::string text : {"and", "And", " AND", "AND ", "=", "===", "notin", "", "Equal"}) {
    EXPECT_EQ(read_comparison("\"" + text + "\""), "unknown variant `" + text + unknown_tail);
  }
  // "==" is a comparison token, so it is unknown among the arithmetic ones.
  for (std::string text : {"pow", "^", "**", "%", "Plus", "=="}) {
    EXPECT_EQ(read_arithmetic("\"" + text + "\""),
              "unknown variant `" + text + "`, expected one of `+`, `-`, `*`, `/`, `POW`, `MOD`");
  }
  // "+" is an arithmetic token, so it is unknown among the comparison ones.
  EXPECT_EQ(read_comparison(R"("+")"), "unknown variant `+" + unknown_tail);
  // Besides null, an empty map counts as the unit value of a map-form operator.
  EXPECT_EQ(read_comparison(R"({"matches":{}})"), "Matches");
  // Any other value under the key is refused as not a unit: a boolean, a sequence, or a map with
  // members.
  EXPECT_EQ(read_comparison(R"({"matches":true})"), "invalid type: boolean `true`, expected unit");
  EXPECT_EQ(read_comparison(R"({"matches":[]})"), "invalid type: sequence, expected unit");
  EXPECT_EQ(read_comparison(R"({"matches":{"x":null}})"), "invalid type: map, expected unit");
  // In map form the key must be a token too.
  EXPECT_EQ(read_comparison(R"({"nope":true})"), "unknown variant `nope" + unknown_tail);
  // The map must have exactly one key; an empty map and a map of two tokens are both refused.
  EXPECT_EQ(read_comparison(R"({})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_comparison(R"({"matches":null,"in":null})"), "invalid value: map, expected map with a single key");
  // Only a string or a map can hold an operator; a number, null, a boolean or a sequence is
  // refused with the same expectation.
  EXPECT_EQ(read_comparison("4"), "invalid type: integer `4`, expected string or map");
  EXPECT_EQ(read_comparison("null"), "invalid type: null, expected string or map");
  EXPECT_EQ(read_comparison("true"), "invalid type: boolean `true`, expected string or map");
  EXPECT_EQ(read_comparison(R"(["=="])"), "invalid type: sequence, expected string or map");
}

}  // namespace
}  // namespace brevlon::expression::testing
