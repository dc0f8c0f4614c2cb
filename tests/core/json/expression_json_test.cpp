// The JSON envelope of expressions: every kind in object and array form,
// tags, the outermost expression against nested ones, error positions and
// the nesting limit.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/expression_json_fixture.h"
#include "support/stack_thread.h"

namespace brevlon::expression::testing {
namespace {

TEST(ExpressionJson, EveryKindReadsInObjectAndArrayForm) {
  const auto samples = samples::all_kinds();
  const auto sample_texts = sample_json();
  ASSERT_EQ(samples.size(), sample_texts.size());
  for (std::size_t kind = 0; kind < samples.size(); ++kind) {
    const std::string object = with_leaf(sample_texts[kind].first);
    const std::string array = with_leaf(sample_texts[kind].second);
    EXPECT_EQ(read_outermost(object), samples[kind].debug);
    EXPECT_EQ(read_outermost(array), samples[kind].debug);
    EXPECT_EQ(read_nested(object), samples[kind].debug);
    EXPECT_EQ(read_nested(array), samples[kind].debug);
    // Nested, a kind's number stands for its tag; outermost it does not.
    const std::string numbered = with_number_tag(object, kind);
    EXPECT_EQ(read_nested(numbered), samples[kind].debug) << numbered;
    EXPECT_EQ(read_outermost(numbered),
              "error: invalid type: integer `" + std::to_string(kind) + "`, expected variant identifier");
  }
}

TEST(ExpressionJson, Envelope) {
  const std::string int5 = R"(Int(IntExpression { id: "i", logs: None, value: 5, is_transient: false }))";
  const std::string noop = R"(NoOp(NoOpExpression { id: "n", logs: None, is_transient: false }))";
  check_cases({
      // The tag may stand anywhere among the members.
      {R"({"id":"n","type":"NoOpExpression"})", noop},
      {R"({"type":"NoOpExpression","id":"n","type":"NoOpExpression"})", "error: duplicate field `type`"},
      {R"({"type":"NoOpExpression","type":5})", "error: duplicate field `type`"},
      {R"({"id":"n"})", "error: missing field `type`"},
      {R"([])", "error: missing field `type`"},
      {R"({"type":"noOpExpression","id":"n"})", unknown_kind("noOpExpression")},
      {R"({"type":"","id":"n"})", unknown_kind("")},
      // The tag is decided before any member of the payload is read.
      {R"({"id":5,"type":"Int"})", unknown_kind("Int")},
      {R"({"id":5})", "error: missing field `type`"},
      // Integer tags count only below the outermost level.
      {R"({"type":8,"id":"i","value":5})", "error: invalid type: integer `8`, expected variant identifier", int5},
      {R"({"type":24,"id":"n"})", "error: invalid type: integer `24`, expected variant identifier",
       "error: invalid value: integer `24`, expected variant index 0 <= i < 24"},
      {R"([8,"i",null,5])", "error: invalid type: integer `8`, expected variant identifier", int5},
      {R"({"type":-1,"id":"n"})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":8.0,"id":"n"})", "error: invalid type: floating point `8.0`, expected variant identifier"},
      {R"({"type":null,"id":"n"})", "error: invalid type: null, expected variant identifier"},
      {R"({"type":true,"id":"n"})", "error: invalid type: boolean `true`, expected variant identifier"},
      {R"({"type":["IntExpression"],"id":"n"})", "error: invalid type: sequence, expected variant identifier"},
      {R"({"type":{},"id":"n"})", "error: invalid type: map, expected variant identifier"},
      // Array form: the tag first, then the values in declared order.
      {R"(["IntExpression","i",null,5])", int5},
      {R"(["IntExpression","i",null,5,true])",
       R"(Int(IntExpression { id: "i", logs: None, value: 5, is_transient: true }))"},
      {R"(["IntExpression","i",null,5,true,1])", "error: invalid length 5, expected 4 elements in sequence"},
      {R"(["IntExpression","i"])", "error: invalid length 1, expected struct IntExpression with 4 elements"},
      // Neither an object nor an array.
      {R"("IntExpression")",
       R"(error: invalid type: string "IntExpression", expected internally tagged enum Expression)"},
      {R"(null)", "error: invalid type: null, expected internally tagged enum Expression"},
      {R"(5)", "error: invalid type: integer `5`, expected internally tagged enum Expression"},
      // Expression-valued keys: null is not absence.
      {R"({"type":"GetFieldExpression","id":"g","fieldPath":"a","object":null})",
       "error: invalid type: null, expected internally tagged enum Expression"},
      {R"({"type":"GetFieldExpression","id":"g","fieldPath":"a"})", "error: missing field `object`"},
      {R"({"type":"IntExpression","id":"i","value":5,"logs":null})", int5},
      {R"({"type":"IntExpression","id":"i","value":5,"logs":null,"logs":null})", "error: duplicate field `logs`"},
      // The text is read through before any payload: a syntax fault deep
      // inside comes before the outer payload's missing key.
      {R"({"type":"GetFieldExpression","id":"g","object":{"type":"NoOpExpression","id":tru}})",
       "error: expected ident"},
  });
}

TEST(ExpressionJson, ErrorPositions) {
  struct PositionCase {
    std::string text;
    std::string expected;
  };
  const std::vector<PositionCase> cases = {
      // Faults of the text and of the outermost tag: where the reader stands.
      {R"({"id":"i","type":"Nope","value":1})", "at line 1 column 23"},
      {"{\"type\":\"NoOpExpression\",\n\"id\":tru}", "at line 2 column 9"},
      {R"({"type":"ListExpression","id":"l","items":[{"type":"IntExpression","id":"i","value":tru}]})",
       "at line 1 column 88"},
      // Faults of payloads, however deep: the end of the outermost expression.
      {R"({"type":"IntExpression","id":"i"})", "at line 1 column 33"},
      {"{\"type\":\"IntExpression\",\n  \"id\":\"i\"\n}  \n", "at line 3 column 1"},
      {"[\"ListExpression\",\"l\",null,[{\"type\":\"IntExpression\",\"id\":\"i\",\"value\":\"x\"}]\n]\n",
       "at line 2 column 1"},
      {R"({"type":"ListExpression","id":"l","items":[{"type":99,"id":"n"}]}  )", "at line 1 column 65"},
      {R"({"type":"ListExpression","items":[{"id":"n"}],"id":"l"})", "at line 1 column 55"},
      {R"({"type":"ListExpression","id":"l","items":[{"type":"IntExpression","id":"i","value":1,"type":"X"}]})",
       "duplicate field `type` at line 1 column 99"},
      // A fault of the text wins over a fault of a payload before it.
      {R"({"type":"ListExpression","id":"l","items":[{"type":"IntExpression","id":"i","value":"x"}],"z":tru})",
       "expected ident at line 1 column 98"},
  };
  for (const PositionCase& c : cases) {
    std::string outcome = read_outermost(c.text, true);
    EXPECT_TRUE(outcome.ends_with(c.expected)) << c.text << "\n" << outcome;
  }
}

// A chain of expressions, each the only child of the one above, mixing
// kinds whose child sits one, two or three JSON levels below them.
std::string chain(int levels) {
  struct Wrapper {
    int depth;  // JSON levels from this expression's object to its child's
    std::string before, after;
  };
  const std::vector<Wrapper> wrappers = {
      {1, R"({"type":"GetFieldExpression","id":"g","fieldPath":"a","object":)", "}"},
      {2, R"({"type":"ListExpression","id":"l","items":[{"type":"NoOpExpression","id":"n"},)", "]}"},
      {1, R"({"type":"ComparisonExpression","id":"c","b":{"type":"NoOpExpression","id":"n"},"operator":"==","a":)",
       "}"},
      {2, R"({"type":"ObjectExpression","id":"o","objectTypeName":"T","fields":{"f":)", "}}"},
      {3,
       R"({"type":"SplitExpression","id":"s","splitId":"s","dimensionId":"d","expose":{"type":"NoOpExpression",)"
       R"("id":"n"},"unitId":{"type":"NoOpExpression","id":"n"},"dimensionMapping":{"type":"discrete","cases":{"a":)",
       "}}}"},
      {1, R"(["FunctionExpression","f",null,)", R"(,[]])"},
      {1, R"({"type":"StringConcatExpression","id":"s","strings":)", "}"},
      {3,
       R"({"type":"SwitchExpression","id":"w","control":{"type":"NoOpExpression","id":"n"},"default":)"
       R"({"type":"NoOpExpression","id":"n"},"cases":[{"when":{"type":"NoOpExpression","id":"n"},"then":)",
       "}]}"},
  };
  std::string before, after;
  int used = 1;  // the innermost expression
  for (std::size_t i = 0; used < levels; ++i) {
    const Wrapper& w = wrappers[i % wrappers.size()];
    if (used + w.depth > levels) continue;
    before += w.before;
    after = w.after + after;
    used += w.depth;
  }
  return before + R"({"type":"IntExpression","id":"leaf","value":1})" + after;
}

TEST(ExpressionJson, NestingLimit) {
  EXPECT_EQ(read_outermost(chain(60)).find("error"), std::string::npos);
  auto deepest = read_expression(chain(127));
  ASSERT_TRUE(deepest) << deepest.error().message;
  EXPECT_NE(debug_text::of(**deepest).find(R"(IntExpression { id: "leaf")"), std::string::npos);
  EXPECT_EQ(read_outermost(chain(128)), "error: recursion limit exceeded");
  EXPECT_EQ(read_outermost(chain(400)), "error: recursion limit exceeded");
}

TEST(ExpressionJson, DeepExpressionsStopWithTheNestingErrorOnSmallStacks) {
  for (const int levels : {127, 400}) {
    const std::string text = chain(levels);
    for (const std::size_t stack : {std::size_t{64} << 10, std::size_t{128} << 10}) {
      // A tree that was read is freed on this thread, with the default stack.
      std::optional<Result<ExpressionPtr>> read;
      brevlon::testing::run_with_stack(stack, [&] { read = read_expression(text); });
      if (*read) {
        EXPECT_EQ(levels, 127) << (stack >> 10) << " KiB stack";
      } else {
        EXPECT_TRUE(read->error().message.starts_with("recursion limit exceeded at line 1 column "))
            << levels << " levels, " << (stack >> 10) << " KiB stack: " << read->error().message;
      }
    }
  }
}

}  // namespace
}  // namespace brevlon::expression::testing
