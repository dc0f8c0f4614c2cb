// Split definitions and the commit configuration read from JSON text, as
// the initialization data holds them.
#include "core/json/split_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/expression_json_fixture.h"

namespace brevlon::split {
namespace {

using expression::testing::without_position;

// One row: the input text and the expected debug text or position-free error.
struct Case {
  std::string text;
  std::string expected;  // debug text, or "error: " and the message without position
};

// Reads T straight from the whole text; errors must carry a position.
template <class T>
std::string read_text(const std::string& text) {
  // Reads T from the entire text. Trailing content is an error, as the "trailing characters" rows
  // show.
  auto read = json::from_text<T>(text);
  if (read) return debug_text::of(*read);
  // Every failing row also checks that the reader reported a position; the table itself stays free
  // of positions because the suffix is stripped next.
  EXPECT_NE(read.error().message.find(" at line "), std::string::npos) << read.error().message;
  return "error: " + without_position(read.error().message);
}

// Runs every row through read_text, streaming the input so a failure names it.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(read_text<T>(c.text), c.expected) << c.text;
}

// Splits read with members in any order, ignore unknown members such as "note", and accept an
// array form [id, type, dimensions]. The kind is a bare lowercase token or a one-member object
// with a null value. Any other shape, including an empty object, null, a number or an array,
// reports only "expected value".
TEST(SplitJson, Splits) {
  // A complete discrete dimension with one arm keyed "a". It is used alone and as the later
  // duplicate of key "d" in the last row.
  const std::string discrete =
      R"({"type":"discrete","id":"d","splitId":"s","index":0,"name":"D","arms":{"a":{"id":"a","dimensionId":"d",)"
      R"("index":1,"name":"A","allocation":0.5}}})";
  // Expected debug text for `discrete`. Allocation 0.5 stays a float and the index stays an
  // integer.
  const std::string discrete_debug =
      R"(Discrete(DiscreteDimension { id: "d", split_id: "s", index: 0, name: "D", arms: {"a": Arm { id: "a", )"
      R"(dimension_id: "d", index: 1, name: "A", allocation: 0.5 }} }))";
  // Dimensions are tagged by "type" in object form. In array form the tag comes first, then the
  // fields in order; a discrete dimension has id, splitId, index, name and arms, so six elements
  // in all. Length errors count fields without the tag: four fields give "invalid length 4,
  // expected … 5 elements". A continuous dimension ignores an "arms" member.
  check<Split>({
      {R"({"id":"s","type":"test","dimensions":{}})", R"(Split { id: "s", type: Test, dimensions: {} })"},
      {R"({"dimensions":{},"note":[1,{"x":null}],"type":{"ml":null},"id":"s"})",
       R"(Split { id: "s", type: Ml, dimensions: {} })"},
      {R"({"id":"s","dimensions":{}})", "error: missing field `type`"},
      {R"({"id":"s"})", "error: missing field `type`"},
      {R"({"id":"s","id":"s","type":"test","dimensions":{}})", "error: duplicate field `id`"},
      {R"(["s","test",{}])", R"(Split { id: "s", type: Test, dimensions: {} })"},
      {R"(["s","test"])", "error: invalid length 2, expected struct Split with 3 elements"},
      {R"(["s","test",{},1])", "error: trailing characters"},
      {R"("s")", R"(error: invalid type: string "s", expected struct Split)"},
      // The kind is a token read straight from the text.
      {R"({"id":"s","type":"Test","dimensions":{}})", "error: unknown variant `Test`, expected `test` or `ml`"},
      {R"({"id":"s","type":{"ML":null},"dimensions":{}})", "error: unknown variant `ML`, expected `test` or `ml`"},
      {R"({"id":"s","type":{"ml":1},"dimensions":{}})", "error: invalid type: integer `1`, expected unit"},
      {R"({"id":"s","type":{"ml":{}},"dimensions":{}})", "error: invalid type: map, expected unit"},
      {R"({"id":"s","type":{"ml":null,"test":null},"dimensions":{}})", "error: expected value"},
      {R"({"id":"s","type":{},"dimensions":{}})", "error: expected value"},
      {R"({"id":"s","type":null,"dimensions":{}})", "error: expected value"},
      {R"({"id":"s","type":0,"dimensions":{}})", "error: expected value"},
      {R"({"id":"s","type":["test"],"dimensions":{}})", "error: expected value"},
      // Dimensions: tagged from the text, payload from buffered content.
      {R"({"id":"s","type":"test","dimensions":{"d":)" + discrete + "}}",
       R"(Split { id: "s", type: Test, dimensions: {"d": )" + discrete_debug + "} }"},
      {R"({"id":"s","type":"test","dimensions":{"d":["discrete","d","s",0,"D",{}]}})",
       R"(Split { id: "s", type: Test, dimensions: {"d": Discrete(DiscreteDimension { id: "d", split_id: "s", )"
       R"(index: 0, name: "D", arms: {} })} })"},
      {R"({"id":"s","type":"test","dimensions":{"d":["discrete","d","s",0,"D",{},1]}})",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"({"id":"s","type":"test","dimensions":{"d":["discrete","d","s",0,"D"]}})",
       "error: invalid length 4, expected struct DiscreteDimension with 5 elements"},
      {R"({"id":"s","type":"test","dimensions":{"d":{"type":"continuous","id":"d","splitId":"s","index":0,)"
       R"("name":"C","arms":{"a":5}}}})",
       R"(Split { id: "s", type: Test, dimensions: {"d": Continuous(ContinuousDimension { id: "d", split_id: "s", )"
       R"(index: 0, name: "C" })} })"},
      {R"({"id":"s","type":"test","dimensions":{"d":["continuous","d","s",0]}})",
       "error: invalid length 3, expected struct ContinuousDimension with 4 elements"},
      {R"({"id":"s","type":"test","dimensions":{"d":{"type":"Discrete"}}})",
       "error: unknown variant `Discrete`, expected `discrete` or `continuous`"},
      {R"({"id":"s","type":"test","dimensions":{"d":{"type":0}}})",
       "error: invalid type: integer `0`, expected variant identifier"},
      {R"({"id":"s","type":"test","dimensions":{"d":{"id":"d"}}})", "error: missing field `type`"},
      {R"({"id":"s","type":"test","dimensions":{"d":[]}})", "error: missing field `type`"},
      {R"({"id":"s","type":"test","dimensions":{"d":null}})",
       "error: invalid type: null, expected internally tagged enum Dimension"},
      {R"({"id":"s","type":"test","dimensions":[]})", "error: invalid type: sequence, expected a map"},
      // A repeated dimension or arm id keeps the later one.
      {R"({"id":"s","type":"test","dimensions":{"d":{"type":"continuous","id":"x","splitId":"s","index":0,)"
       R"("name":"C"},"d":)" +
           discrete + "}}",
       R"(Split { id: "s", type: Test, dimensions: {"d": )" + discrete_debug + "} }"},
  });
}

// Builds a split with one discrete dimension whose single arm sits under the key "key" with its
// own id "a". The raw index and allocation texts are spliced in unchanged, so non-numeric and
// out-of-range values can be tried.
TEST(SplitJson, Arms) {
  auto arm = [](const std::string& index, const std::string& allocation) {
    return R"({"id":"s","type":"test","dimensions":{"d":{"type":"discrete","id":"d","splitId":"s","index":0,)"
           R"("name":"D","arms":{"key":{"id":"a","dimensionId":"d","index":)" +
           index + R"(,"name":"A","allocation":)" + allocation + "}}}}}";
  };
  // The matching expected debug text; the arm keeps id "a" while the map key stays "key".
  auto arm_debug = [](const std::string& index, const std::string& allocation) {
    return R"(Split { id: "s", type: Test, dimensions: {"d": Discrete(DiscreteDimension { id: "d", split_id: "s", )"
           R"(index: 0, name: "D", arms: {"key": Arm { id: "a", dimension_id: "d", index: )" +
           index + R"(, name: "A", allocation: )" + allocation + " }} })} }";
  };
  // Allocations keep their number kind: 1 and -3 stay integers and 0.25 a float, while 1e2 becomes
  // the float 100.0. The index is a u64, so 18446744073709551615 is accepted. One more overflows
  // to a float and is rejected, and 1.0 fails as a float. In the last row the repeated key keeps
  // the later array ["a","d",0,"A",0.5], giving index 0 and allocation 0.5.
  check<Split>({
      // Allocations keep their kind; the arm keeps its own id under the member's name.
      {arm("0", "1"), arm_debug("0", "1")},
      {arm("0", "0.25"), arm_debug("0", "0.25")},
      {arm("0", "-3"), arm_debug("0", "-3")},
      {arm("0", "1e2"), arm_debug("0", "100.0")},
      {arm("18446744073709551615", "0"), arm_debug("18446744073709551615", "0")},
      {arm("0", R"("0.5")"), R"(error: invalid type: string "0.5", expected a JSON number)"},
      {arm("0", "null"), "error: invalid type: null, expected a JSON number"},
      {arm("0", "true"), "error: invalid type: boolean `true`, expected a JSON number"},
      {arm("1.0", "0"), "error: invalid type: floating point `1.0`, expected u64"},
      {arm("-1", "0"), "error: invalid value: integer `-1`, expected u64"},
      {arm("18446744073709551616", "0"), "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
      {arm(R"("1")", "0"), R"(error: invalid type: string "1", expected u64)"},
      {R"({"id":"s","type":"test","dimensions":{"d":{"type":"discrete","id":"d","splitId":"s","index":0,"name":"D",)"
       R"("arms":{"a":{"id":"a","dimensionId":"d","index":0,"name":"A"}}}}})",
       "error: missing field `allocation`"},
      {R"({"id":"s","type":"test","dimensions":{"d":{"type":"discrete","id":"d","splitId":"s","index":0,"name":"D",)"
       R"("arms":{"a":["a","d",0,"A"]}}}})",
       "error: invalid length 4, expected struct Arm with 5 elements"},
      {R"({"id":"s","type":"test","dimensions":{"d":{"type":"discrete","id":"d","splitId":"s","index":0,"name":"D",)"
       R"("arms":{"key":["x","d",0,"A",1],"key":["a","d",0,"A",0.5]}}}})",
       arm_debug("0", "0.5")},
  });
}

// The commit configuration requires a splitConfig map, with the array form [splitConfig]. Each
// split's config is tagged by "type" with exact-case names, and a repeated splitConfig member is
// rejected.
TEST(SplitJson, CommitConfiguration) {
  // Shared prefix of the expected text for an epsilon-greedy config under split "s".
  const std::string egreedy_debug_head =
      R"(CommitConfig { split_config: {"s": EpsilonGreedyConfig(EpsilonGreedyConfig { )";
  // Builds a personalization config for split "s" with epsilon 0.1 and one logic dimension "d"
  // whose default arm is "a0". The rules text is spliced raw so any shape can be tried.
  auto personalization = [](const std::string& rules) {
    return R"({"splitConfig":{"s":{"type":"PersonalizationSplitConfig","epsilon":0.1,"logic":{"d":{"rules":)" + rules +
           R"(,"defaultArmId":"a0"}}}}})";
  };
  // Expected debug text for personalization(), with the rules' debug text spliced into the same
  // place.
  auto personalization_debug = [](const std::string& rules) {
    return R"(CommitConfig { split_config: {"s": PersonalizationSplitConfig(PersonalizationSplitConfig { )"
           R"(epsilon: 0.1, logic: {"d": PersonalizationSplitLogicDimension { rules: )" +
           rules + R"(, default_arm_id: "a0" }} })} })";
  };
  // Epsilon keeps its number kind: 2 and 0 stay integers. In array form an epsilon-greedy config
  // is [tag, epsilon, bestAssignment], and its length errors count without the tag. Rules stay in
  // document order. A feature value is kept as raw JSON with object keys sorted, so
  // {"b":1,"a":[true]} shows as {"a":[true],"b":1}. A null feature value is kept, but a missing
  // one is an error.
  check<CommitConfig>({
      {R"({"splitConfig":{}})", "CommitConfig { split_config: {} }"},
      {R"({})", "error: missing field `splitConfig`"},
      {R"({"splitConfig":{},"splitConfig":{}})", "error: duplicate field `splitConfig`"},
      {R"({"splitConfig":[]})", "error: invalid type: sequence, expected a map"},
      {R"([{}])", "CommitConfig { split_config: {} }"},
      {R"([])", "error: invalid length 0, expected struct CommitConfig with 1 element"},
      {R"([{},{}])", "error: trailing characters"},
      // Epsilon keeps its kind.
      {R"({"splitConfig":{"s":{"type":"EpsilonGreedyConfig","epsilon":0.1,"bestAssignment":{}}}})",
       egreedy_debug_head + "epsilon: 0.1, best_assignment: {} })} }"},
      {R"({"splitConfig":{"s":{"bestAssignment":{"d":{"type":"discrete","armId":"a"}},"epsilon":2,)"
       R"("type":"EpsilonGreedyConfig"}}})",
       egreedy_debug_head + R"(epsilon: 2, best_assignment: {"d": Discrete { arm_id: "a" }} })} })"},
      {R"({"splitConfig":{"s":{"type":"EpsilonGreedyConfig","epsilon":-0.5,"bestAssignment":{}}}})",
       egreedy_debug_head + "epsilon: -0.5, best_assignment: {} })} }"},
      {R"({"splitConfig":{"s":["EpsilonGreedyConfig",0,{}]}})",
       egreedy_debug_head + "epsilon: 0, best_assignment: {} })} }"},
      {R"({"splitConfig":{"s":["EpsilonGreedyConfig",0,{},1]}})",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"splitConfig":{"s":["EpsilonGreedyConfig",0]}})",
       "error: invalid length 1, expected struct EpsilonGreedyConfig with 2 elements"},
      {R"({"splitConfig":{"s":{"type":"EpsilonGreedyConfig","epsilon":"0.1","bestAssignment":{}}}})",
       R"(error: invalid type: string "0.1", expected a JSON number)"},
      {R"({"splitConfig":{"s":{"type":"epsilonGreedyConfig"}}})",
       "error: unknown variant `epsilonGreedyConfig`, expected `EpsilonGreedyConfig` or `PersonalizationSplitConfig`"},
      {R"({"splitConfig":{"s":{"type":0,"epsilon":0.1,"bestAssignment":{}}}})",
       "error: invalid type: integer `0`, expected variant identifier"},
      {R"({"splitConfig":{"s":5}})", "error: invalid type: integer `5`, expected internally tagged enum SplitConfig"},
      {R"({"splitConfig":{"s":{"type":"PersonalizationSplitConfig","epsilon":0.1,"bestAssignment":{}}}})",
       "error: missing field `logic`"},
      {R"({"splitConfig":{"s":{"type":"PersonalizationSplitConfig"}}})", "error: missing field `epsilon`"},
      // Personalization rules: in document order, any feature value kept as read.
      {personalization("[]"), personalization_debug("[]")},
      {personalization(R"([{"featureValuesPath":["user","plan"],"featureValue":null,"armId":"a1"},)"
                       R"({"featureValuesPath":[],"featureValue":1,"armId":"a2"},[["n"],1.0,"a3"]])"),
       personalization_debug(
           R"([PersonalSplitLogicDimensionRule { feature_values_path: ["user", "plan"], feature_value: null, )"
           R"(arm_id: "a1" }, PersonalSplitLogicDimensionRule { feature_values_path: [], feature_value: 1, )"
           R"(arm_id: "a2" }, PersonalSplitLogicDimensionRule { feature_values_path: ["n"], feature_value: 1.0, )"
           R"(arm_id: "a3" }])")},
      {personalization(R"([{"featureValuesPath":[],"featureValue":{"b":1,"a":[true]},"armId":"a"}])"),
       personalization_debug(R"([PersonalSplitLogicDimensionRule { feature_values_path: [], )"
                             R"(feature_value: {"a":[true],"b":1}, arm_id: "a" }])")},
      {personalization(R"([{"featureValuesPath":[],"armId":"a"}])"), "error: missing field `featureValue`"},
      {personalization(R"([{"featureValuesPath":[1],"featureValue":1,"armId":"a"}])"),
       "error: invalid type: integer `1`, expected a string"},
      {personalization(R"([[[],1]])"),
       "error: invalid length 2, expected struct PersonalSplitLogicDimensionRule with 3 elements"},
      {personalization(R"({})"), "error: invalid type: map, expected a sequence"},
      {R"({"splitConfig":{"s":{"type":"PersonalizationSplitConfig","epsilon":0,"logic":{"d":{"rules":[]}}}}})",
       "error: missing field `defaultArmId`"},
      {R"({"splitConfig":{"s":{"type":"PersonalizationSplitConfig","epsilon":0,"logic":{"d":[[]]}}}})",
       "error: invalid length 1, expected struct PersonalizationSplitLogicDimension with 2 elements"},
  });
}

// Reading an empty splitConfig gives a CommitConfig equal to a default-constructed one.
TEST(SplitJson, EmptyCommitConfigurationIsTheDefault) {
  auto read = json::from_text<CommitConfig>(R"({"splitConfig":{}})");
  ASSERT_TRUE(read);
  // Equality here compares the parsed value with the default, not debug text.
  EXPECT_EQ(*read, CommitConfig{});
}

}  // namespace
}  // namespace brevlon::split
