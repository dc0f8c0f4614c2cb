// The host's query (written and read), fragments with their selection
// fields, and the language and log-level tags.
#include "core/json/query_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/edge_json.h"
#include "core/json/expression_json_fixture.h"
#include "core/json/types_json.h"
#include "platform/json_writer.h"

namespace brevlon {
namespace {

using expression::testing::without_position;

// One table row: the input text and the expected output. Errors here keep whatever position suffix
// the reader adds, because shown() does not strip it.
struct Case {
  std::string text;
  std::string expected;  // debug text, or "error: " and the message
};

// Renders a Result as the value's debug text, or as "error: " plus the full message. The message
// is not passed through without_position, so text readers report "at line … column …" and value
// conversions report no position.
template <class T>
std::string shown(const Result<T>& read) {
  return read ? debug_text::of(*read) : "error: " + read.error().message;
}

// The writer emits compact JSON with keys in sorted order, e.g. "code" before "type" and "id"
// before "type". Whatever it writes must read back to an equal InitQuery.
TEST(InitQueryJson, WritesCompactTextWithSortedKeysThatReadsBack) {
  const types::InitQuery graphql{types::GraphqlQuery{"query"}};
  const types::InitQuery stored{types::StoredQuery{"q1"}};
  EXPECT_EQ(json::write(types::serialize(graphql)), R"({"code":"query","type":"GraphqlQuery"})");
  EXPECT_EQ(json::write(types::serialize(stored)), R"({"id":"q1","type":"StoredQuery"})");
  // The third query's code holds quotes, a newline and spaces, so the round trip also exercises
  // string escaping in both writer and reader.
  for (const types::InitQuery& query : {graphql, stored, types::InitQuery{types::GraphqlQuery{"{ a \"b\"\n }"}}}) {
    auto read = types::read_init_query(json::write(types::serialize(query)));
    // A failed read ends the test here, before *read is dereferenced on the next line.
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, query);
  }
}

TEST(InitQueryJson, Reads) {
  // Reads accept the tag in any member position and ignore members the variant lacks ("code" on a
  // stored query). The array form is the tag followed by the fields. A column is where the reader
  // stopped: {"type":"GraphqlQuery"} is 23 characters, hence "column 23" for the missing `code`.
  // Length errors count fields only, excluding the tag.
  const std::vector<Case> cases = {
      {R"({"type":"StoredQuery","id":"q1","code":"x"})", R"(Stored(StoredQuery { id: "q1" }))"},
      {R"({"code":"x","type":"GraphqlQuery"})", R"(Graphql(GraphqlQuery { code: "x" }))"},
      {R"(["StoredQuery","q"])", R"(Stored(StoredQuery { id: "q" }))"},
      {R"({"type":"GraphqlQuery"})", "error: missing field `code` at line 1 column 23"},
      {R"({"code":"x"})", "error: missing field `type` at line 1 column 12"},
      {R"({"type":"Graphql","code":"x"})",
       "error: unknown variant `Graphql`, expected `GraphqlQuery` or `StoredQuery` at line 1 column 17"},
      {R"({"type":"Stored","id":"x"})",
       "error: unknown variant `Stored`, expected `GraphqlQuery` or `StoredQuery` at line 1 column 16"},
      {R"({"type":1,"id":"x"})", "error: invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":"GraphqlQuery","code":"x","code":"y"})", "error: duplicate field `code` at line 1 column 45"},
      {R"({"type":"GraphqlQuery","type":"GraphqlQuery"})", "error: duplicate field `type` at line 1 column 29"},
      {R"({"type":"GraphqlQuery","code":5})",
       "error: invalid type: integer `5`, expected a string at line 1 column 32"},
      {R"(["StoredQuery"])", "error: invalid length 0, expected struct StoredQuery with 1 element at line 1 column 15"},
      {R"(["StoredQuery","q","r"])", "error: invalid length 2, expected 1 element in sequence at line 1 column 23"},
      {R"([])", "error: missing field `type` at line 1 column 2"},
      {R"("GraphqlQuery")",
       "error: invalid type: string \"GraphqlQuery\", expected internally tagged enum InitQuery at line 1 column 14"},
      {R"({"type":"StoredQuery","id":"q"} x)", "error: trailing characters at line 1 column 33"},
  };
  // Every row is read from text, so each expected error carries its position.
  for (const Case& c : cases) EXPECT_EQ(shown(types::read_init_query(c.text)), c.expected) << c.text;
}

// selection_field_try_from converts an already parsed value. Its errors therefore carry no
// position, and repeated keys have already collapsed to the last one. Unknown members are ignored.
// A null fieldQuery counts as absent, but a null fieldArguments is an error. Arguments are checked
// before the query, so {"fieldQuery":2,"fieldArguments":1} reports the arguments error.
TEST(SelectionFieldJson, ConvertsFromAValue) {
  const std::vector<Case> cases = {
      {"{}", "SelectionField { field_arguments: None, field_query: None }"},
      {R"({"fieldQuery":null,"other":[null]})", "SelectionField { field_arguments: None, field_query: None }"},
      {R"({"fieldArguments":{}})", "SelectionField { field_arguments: Some({}), field_query: None }"},
      {R"({"fieldQuery":{"User":["User",{"name":{}}]}})",
       R"(SelectionField { field_arguments: None, field_query: Some({"User": Fragment { object_type_name: "User", )"
       R"(selection: {"name": SelectionField { field_arguments: None, field_query: None }} }}) })"},
      // Inside a parsed value a repeated name keeps the last, keys of records included.
      {R"({"fieldQuery":{"U":{"objectTypeName":"A","objectTypeName":"B","selection":{}}}})",
       R"(SelectionField { field_arguments: None, field_query: Some({"U": Fragment { object_type_name: "B", )"
       R"(selection: {} }}) })"},
      {R"({"fieldArguments":null})", "error: Field arguments must be a JSON object"},
      {R"({"fieldArguments":[1]})", "error: Field arguments must be a JSON object"},
      {R"({"fieldArguments":{"x":null}})", "error: Cannot convert a null JSON value into an expression"},
      {R"({"fieldArguments":{"a":1,"x":[{"y":null}]}})", "error: Cannot convert a null JSON value into an expression"},
      {R"({"fieldQuery":2,"fieldArguments":1})", "error: Field arguments must be a JSON object"},
      {R"({"fieldQuery":"User"})", R"(error: invalid type: string "User", expected a map)"},
      {R"({"fieldQuery":{"U":["User",{},1]}})", "error: invalid length 3, expected fewer elements in array"},
      {R"({"fieldQuery":{"U":["User"]}})", "error: invalid length 1, expected struct Fragment with 2 elements"},
      {R"({"fieldQuery":{"U":{"objectTypeName":"User"}}})", "error: missing field `selection`"},
      {R"({"fieldQuery":{"U":["User",{"f":5}]}})", "error: Can only construct a selection field from an object query"},
      {R"("x")", "error: Can only construct a selection field from an object query"},
      {"5", "error: Can only construct a selection field from an object query"},
      {"[]", "error: Can only construct a selection field from an object query"},
      {"null", "error: Can only construct a selection field from an object query"},
  };
  // Every text must parse as JSON first; a text that fails to parse fails the test instead of
  // being treated as a conversion case.
  for (const Case& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << c.text;
    // Conversion errors come from a value, so the expected messages here have no position to
    // strip.
    EXPECT_EQ(shown(query::selection_field_try_from(*value)), c.expected) << c.text;
  }
}

// Arguments are converted into expressions flagged as transient. A number becomes an
// IntExpression, an array a ListExpression of converted items, and a string a StringExpression.
TEST(SelectionFieldJson, ArgumentsBecomeTransientExpressions) {
  // "n" appears twice in the text; parsing keeps only the later "s", so the map ends up with three
  // arguments rather than four.
  auto field =
      query::selection_field_try_from(*json::parse(R"({"fieldArguments":{"limit":5,"name":["a"],"n":1,"n":"s"}})"));
  ASSERT_TRUE(field) << field.error().message;
  ASSERT_TRUE(field->field_arguments);
  const expression::ExpressionMap& arguments = *field->field_arguments;
  // Three arguments: limit, name and the surviving n.
  ASSERT_EQ(arguments.size(), 3u);
  const auto* limit = arguments.at("limit")->get_if<expression::IntExpression>();
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->value, 5);
  // Arguments built from JSON are marked transient, unlike expressions read with ids.
  EXPECT_TRUE(limit->is_transient);
  const auto* name = arguments.at("name")->get_if<expression::ListExpression>();
  ASSERT_TRUE(name && name->items.size() == 1);
  // The one-item array keeps its string item as a StringExpression holding "a".
  EXPECT_EQ(name->items[0]->get_if<expression::StringExpression>()->value, "a");
  // The last of two members with one name wins.
  ASSERT_TRUE(arguments.at("n")->get_if<expression::StringExpression>());
}

// read_fragments reads from text. Unlike value conversion, it rejects a repeated record key and
// reports positions, and an array form with an extra element fails with "trailing characters".
// Inside a selection map a repeated field name still keeps the later value, as the "name" row
// shows. Unknown record members such as "x" are ignored.
TEST(FragmentsJson, ReadFromText) {
  // Expected text for a single fragment "User" of type User with an empty selection; two input
  // shapes share it.
  const std::string empty_user = R"({"User": Fragment { object_type_name: "User", selection: {} }})";
  const std::vector<Case> cases = {
      {R"({"User":["User",{}]})", empty_user},
      {R"({"User":{"selection":{},"objectTypeName":"User","x":1}})", empty_user},
      // The map's names are not compared with the fragments' type names.
      {R"({"Other":["User",{}]})", R"({"Other": Fragment { object_type_name: "User", selection: {} }})"},
      {R"({"User":["User",{"name":{"fieldArguments":{"a":1}},"name":{}}]})",
       R"({"User": Fragment { object_type_name: "User", selection: {"name": SelectionField { )"
       R"(field_arguments: None, field_query: None }} }})"},
      {R"({"User":["User"]})", "error: invalid length 1, expected struct Fragment with 2 elements at line 1 column 16"},
      {R"({"User":["User",{},1]})", "error: trailing characters at line 1 column 20"},
      {R"({"User":{"objectTypeName":"User"}})", "error: missing field `selection` at line 1 column 33"},
      {R"({"User":{"selection":{}}})", "error: missing field `objectTypeName` at line 1 column 24"},
      {R"({"User":{"objectTypeName":"A","objectTypeName":"B","selection":{}}})",
       "error: duplicate field `objectTypeName` at line 1 column 46"},
      // A selection field's conversion error carries the reader's position:
      // the end of the selection field's value.
      {R"({"User":{"objectTypeName":"User","selection":{"name":{"fieldArguments":null} }}})",
       "error: Field arguments must be a JSON object at line 1 column 76"},
      {"{\"User\":[\"User\",{\"name\":\n  {\"fieldQuery\":{\"U\":{\"objectTypeName\":\"A\"}}}}]}",
       "error: missing field `selection` at line 2 column 45"},
      {R"({"User":["User",{"name":5}]})",
       "error: Can only construct a selection field from an object query at line 1 column 25"},
      {R"({"User":["User",{"name":{"fieldArguments":{"a":null}}}]})",
       "error: Cannot convert a null JSON value into an expression at line 1 column 53"},
      {R"([])", "error: invalid type: sequence, expected a map at line 1 column 0"},
  };
  // Each row is read from the whole text, so errors keep their line and column.
  for (const Case& c : cases) EXPECT_EQ(shown(query::read_fragments(c.text)), c.expected) << c.text;
}

// Languages are written as lowercase strings and log levels as capitalised names. A log level is
// appended to the given buffer, not written over it.
TEST(TagsJson, LanguagesAndLogLevels) {
  EXPECT_EQ(json::write(edge::serialize(edge::Language::Python)), R"("python")");
  EXPECT_EQ(json::write(edge::serialize(edge::Language::Rust)), R"("rust")");
  EXPECT_EQ(json::write(edge::serialize(edge::Language::Go)), R"("go")");
  const std::vector<std::pair<types::LogLevel, std::string>> levels = {
      {types::LogLevel::Debug, R"("Debug")"},
      {types::LogLevel::Error, R"("Error")"},
      {types::LogLevel::Info, R"("Info")"},
      {types::LogLevel::Warn, R"("Warn")"},
  };
  for (const auto& [level, text] : levels) {
    // The buffer starts with "[" so the check shows serialize keeps existing content and appends
    // after it.
    std::string out = "[";
    types::serialize(level, out);
    EXPECT_EQ(out, "[" + text);
  }
  // Pins the enum value of Error at 1.
  EXPECT_EQ(static_cast<int>(types::LogLevel::Error), 1);

  // The language reads from the option's text: a token or {"token": null}.
  const std::vector<Case> cases = {
      {R"("python")", "Python"},
      {R"("go")", "Go"},
      {R"({"rust":null})", "Rust"},
      {R"("Go")", "error: unknown variant `Go`, expected one of `python`, `rust`, `go` at line 1 column 4"},
      {R"("RUST")", "error: unknown variant `RUST`, expected one of `python`, `rust`, `go` at line 1 column 6"},
      {R"({"go":1})", "error: invalid type: integer `1`, expected unit at line 1 column 7"},
      {R"({"go":null,"rust":null})", "error: expected value at line 1 column 10"},
      {R"(1)", "error: expected value at line 1 column 1"},
  };
  // A language reads either as a bare lowercase token or as a one-member object whose value is
  // null. Case matters, a non-null value fails as "expected unit", and a second member fails at
  // that member.
  for (const Case& c : cases) {
    auto read = json::from_text<edge::Language>(c.text);
    // On success, variant_name gives the capitalised enumerator name that the table expects.
    EXPECT_EQ(read ? std::string(edge::variant_name(*read)) : "error: " + read.error().message, c.expected);
  }
}

}  // namespace
}  // namespace brevlon
