/*
 * Tests how JSON values become transient expressions: Expression::try_from for single values, and
 * convert_json_fields and convert_json_items for object members and array items. Most checks
 * compare debug text after shape() has replaced each generated id with _, so the expected strings
 * carry no ids. The table test also passes one shared set, so every id across all of its results
 * must be distinct. The cases cover the edges of the integer range, where unsigned values past the
 * signed 64-bit limit become floats; nulls at any depth, which fail with one fixed message; and
 * deep nesting converted on small thread stacks, which must end with the recursion error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/model/debug_text.h"
#include "core/model/expression.h"
#include "support/stack_thread.h"

namespace brevlon::expression {
namespace {

using json::Array;
using json::Object;
using json::Value;

// The exact message expected for a null at any depth, compared verbatim, so it must follow the
// converter's wording.
constexpr const char* null_message = "Cannot convert a null JSON value into an expression";

// The debug text with every transient id written as _, after checking that
// each id is a fresh one.
std::string shape(const Expression& expression, std::set<std::string>* ids = nullptr) {
  const std::string text = debug_text::of(expression);
  // Matches a quoted id in the form of a version 4 UUID; the capture group holds the bare id so
  // that the set can collect it.
  const std::regex id(R"re(id: "([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")re");
  if (ids) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it) {
      // insert reports false for a text already in the set, so an id repeated anywhere among the
      // results sharing the set fails the test.
      EXPECT_TRUE(ids->insert((*it)[1]).second) << "repeated id " << (*it)[1];
    }
  }
  // Ids not in the UUID form are left as they are, so an id that was not generated shows up in the
  // comparison.
  return std::regex_replace(text, id, "id: _");
}

// One row of the try_from table: the label for SCOPED_TRACE, the JSON input and the expected
// shape.
struct ConversionCase {
  const char* name;
  Value input;
  std::string expected;  // shape() of the result
};

TEST(TryFrom, Table) {
  const std::vector<ConversionCase> cases = {
      {"true", Value(true), "Boolean(BooleanExpression { id: _, logs: None, value: true, is_transient: true })"},
      {"zero", Value(0), "Int(IntExpression { id: _, logs: None, value: 0, is_transient: true })"},
      {"largest i64", Value(std::numeric_limits<std::int64_t>::max()),
       "Int(IntExpression { id: _, logs: None, value: 9223372036854775807, is_transient: true })"},
      {"smallest i64", Value(std::numeric_limits<std::int64_t>::min()),
       "Int(IntExpression { id: _, logs: None, value: -9223372036854775808, is_transient: true })"},
      {"2^63", Value(std::uint64_t{9223372036854775808u}),
       "Float(FloatExpression { id: _, logs: None, value: f64(9223372036854776000.0), is_transient: true })"},
      {"largest u64", Value(std::numeric_limits<std::uint64_t>::max()),
       "Float(FloatExpression { id: _, logs: None, value: f64(18446744073709552000.0), is_transient: true })"},
      {"1.0 stays a float", Value(1.0),
       "Float(FloatExpression { id: _, logs: None, value: f64(1.0), is_transient: true })"},
      {"1e3", Value(1e3), "Float(FloatExpression { id: _, logs: None, value: f64(1000.0), is_transient: true })"},
      {"string true", Value("true"),
       R"(String(StringExpression { id: _, logs: None, value: "true", is_transient: true }))"},
      {"empty array", Value(Array{}), "List(ListExpression { id: _, logs: None, items: [], is_transient: true })"},
      {"empty object", Value(Object{}),
       R"(Object(ObjectExpression { id: _, logs: None, object_type_name: "", fields: {}, is_transient: true }))"},
      {"nested", Value(Array{Value(Array{Value(1)}), Value(Object{{"k", Value(Array{Value(true)})}})}),
       "List(ListExpression { id: _, logs: None, items: ["
       "List(ListExpression { id: _, logs: None, items: ["
       "Int(IntExpression { id: _, logs: None, value: 1, is_transient: true })], is_transient: true }), "
       "Object(ObjectExpression { id: _, logs: None, object_type_name: \"\", fields: {\"k\": "
       "List(ListExpression { id: _, logs: None, items: ["
       "Boolean(BooleanExpression { id: _, logs: None, value: true, is_transient: true })], is_transient: true })}, "
       "is_transient: true })], is_transient: true })"},
  };
  // One set for all rows, so ids must be fresh across separate conversions, not only within one
  // tree.
  std::set<std::string> ids;
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ExpressionPtr> converted = Expression::try_from(c.input);
    // ASSERT leaves the test at the first failed conversion, before the result is dereferenced,
    // and shows the error message.
    ASSERT_TRUE(converted.ok()) << converted.error().message;
    EXPECT_EQ(shape(**converted, &ids), c.expected);
  }
}

// 2^63 is the first value above the largest signed 64-bit integer; 2^64 - 1 has no exact double
// and rounds up to 2^64, 18446744073709551616.0.
TEST(TryFrom, IntegersBeyondI64BecomeTheNearestFloat) {
  const struct {
    std::uint64_t input;
    double expected;
  } cases[] = {{9223372036854775808u, 9223372036854775808.0}, {18446744073709551615u, 18446744073709551616.0}};
  for (const auto& c : cases) {
    const Result<ExpressionPtr> converted = Expression::try_from(Value(c.input));
    ASSERT_TRUE(converted.ok());
    // Checked on its own line so that a result that is not a float fails before its value is read.
    ASSERT_NE((*converted)->get_if<FloatExpression>(), nullptr);
    EXPECT_EQ((*converted)->get_if<FloatExpression>()->value, c.expected);
  }
}

// The null sits at the top, in an array, in a nested object, and inside an array next to valid
// members; all give one message, which carries no path to the null.
TEST(TryFrom, NullAnywhereFails) {
  const std::vector<Value> inputs = {
      Value(nullptr),
      Value(Array{Value(1), Value(nullptr)}),
      Value(Object{{"a", Value(Object{{"b", Value(nullptr)}})}}),
      Value(Array{Value(Object{{"a", Value(1)}, {"z", Value(Array{Value(nullptr)})}})}),
  };
  for (const Value& input : inputs) {
    const Result<ExpressionPtr> converted = Expression::try_from(input);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error().message, null_message);
  }
}

// A "type" member does not select an expression kind: the object converts member by member, and
// all three members stay plain strings and ints.
TEST(TryFrom, AnObjectWithATypeMemberIsPlainData) {
  const Result<ExpressionPtr> converted = Expression::try_from(
      Value(Object{{"type", Value("IntExpression")}, {"id", Value("x")}, {"value", Value(3)}}));
  ASSERT_TRUE(converted.ok());
  const ObjectExpression* object = (*converted)->get_if<ObjectExpression>();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->fields.size(), 3u);
  EXPECT_EQ(shape(*object->fields.at("type")),
            R"(String(StringExpression { id: _, logs: None, value: "IntExpression", is_transient: true }))");
  EXPECT_EQ(shape(*object->fields.at("id")),
            R"(String(StringExpression { id: _, logs: None, value: "x", is_transient: true }))");
  EXPECT_EQ(shape(*object->fields.at("value")),
            "Int(IntExpression { id: _, logs: None, value: 3, is_transient: true })");
}

// The const-reference and rvalue overloads must agree; consumed is a copy, so the object that is
// moved from is not the one checked afterwards.
TEST(ConvertJsonFields, BothFormsGiveTheSameFields) {
  const Object members = {{"a", Value(1)}, {"b", Value("s")}};
  Object consumed = members;

  const Result<ExpressionMap> read = convert_json_fields(members);
  const Result<ExpressionMap> taken = convert_json_fields(std::move(consumed));

  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(members.size(), 2u);  // the reading form leaves the members with the caller
  // The same checks run over both results.
  for (const ExpressionMap* fields : {&*read, &*taken}) {
    ASSERT_EQ(fields->size(), 2u);
    EXPECT_EQ(shape(*fields->at("a")), "Int(IntExpression { id: _, logs: None, value: 1, is_transient: true })");
    EXPECT_EQ(shape(*fields->at("b")),
              R"(String(StringExpression { id: _, logs: None, value: "s", is_transient: true }))");
  }
}

TEST(ConvertJsonFields, NullMemberFailsBothForms) {
  const Object members = {{"a", Value(1)}, {"b", Value(nullptr)}};
  const Result<ExpressionMap> read = convert_json_fields(members);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, null_message);
  // Object(members) makes a temporary copy, so the rvalue overload is exercised while members
  // stays usable.
  const Result<ExpressionMap> taken = convert_json_fields(Object(members));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message, null_message);
}

TEST(ConvertJsonItems, KeepsOrderAndStopsAtNull) {
  const Result<ExpressionList> items = convert_json_items(Array{Value(2), Value(1.5), Value(false)});
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0]->kind(), Expression::Kind::Int);
  EXPECT_EQ((*items)[1]->kind(), Expression::Kind::Float);
  EXPECT_EQ((*items)[2]->kind(), Expression::Kind::Boolean);

  // A null in the middle fails the whole list; only the error comes back, with no partial list.
  const Result<ExpressionList> failed = convert_json_items(Array{Value(1), Value(nullptr), Value(2)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, null_message);
}

// `levels` arrays around the number 1, or with `objects` arrays and objects
// taking turns.
Value nested(int levels, bool objects) {
  Value value(1);
  for (int level = 0; level < levels; ++level) {
    // With objects, odd levels wrap in an object under "k" and even levels in an array, so level 0
    // is always an array: nested(3, true) gives [{"k": [1]}].
    if (objects && level % 2 == 1) {
      Object members;
      // The value is moved into the new container, so each level takes over the previous one
      // without copying the chain.
      members.emplace("k", std::move(value));
      value = Value(std::move(members));
    } else {
      Array items;
      items.push_back(std::move(value));
      value = Value(std::move(items));
    }
  }
  return value;
}

TEST(ConvertJsonItems, DeepValuesStopWithTheNestingErrorOnSmallStacks) {
  // The two stack sizes, 64 KiB and 128 KiB, written as shifts by 10.
  for (const std::size_t stack : {std::size_t{64} << 10, std::size_t{128} << 10}) {
    // As deep as the JSON readers read, and deeper than 1 MiB of stack holds
    // (wine gives every thread that much at least). The values stay with
    // this thread, which frees them.
    Array deep;
    // 127 alternating levels inside one more array; this may convert or may hit the depth limit,
    // and the check below accepts either.
    deep.push_back(nested(127, true));
    Array deeper;
    // 3000 nested arrays must always stop at the limit instead of running the thread out of stack.
    deeper.push_back(nested(3000, false));
    std::string deep_outcome, deeper_outcome;
    brevlon::testing::run_with_stack(stack, [&] {
      // The outcome is reduced to a string, "ok" or the error message, so that it can be compared
      // after the thread ends.
      auto outcome = [](const auto& result) { return result.ok() ? std::string("ok") : result.error().message; };
      deep_outcome = outcome(convert_json_items(std::move(deep)));
      deeper_outcome = outcome(convert_json_items(std::move(deeper)));
    });
    EXPECT_TRUE(deep_outcome == "ok" || deep_outcome == "recursion limit exceeded") << deep_outcome;
    EXPECT_EQ(deeper_outcome, "recursion limit exceeded") << (stack >> 10) << " KiB stack";
  }
}

}  // namespace
}  // namespace brevlon::expression
