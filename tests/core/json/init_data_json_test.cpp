// The initialization data read from a whole JSON text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/edge_json.h"
#include "core/json/expression_json_fixture.h"

namespace brevlon::edge {
namespace {

using expression::testing::N;
using expression::testing::ND;
using expression::testing::without_position;

// Tests that read_initialization_data turns a whole JSON initialization document into
// InitializationData, and that it reports faults with the expected messages. commit_configuration
// and splits are fixed JSON texts that mix object form with positional array form; document()
// places them around an expression. check_whole_document then compares each parsed part with
// values built by hand. The Table test builds small documents with doc() and their expected debug
// text with with(). The line and column numbers in its error messages therefore depend on the
// exact length of the text those helpers produce.
const std::string commit_configuration =
    R"({"splitConfig":{"ml":{"type":"EpsilonGreedyConfig","epsilon":0.1,"bestAssignment":{"d":)"
    R"({"type":"discrete","armId":"a1"}}},"ml2":["PersonalizationSplitConfig",1,{"d":{"rules":[{"featureValuesPath":)"
    R"(["plan"],"featureValue":"pro","armId":"a2"}],"defaultArmId":"a1"}}]}})";
// Split "ml" is in object form, except for arm "a2", which is positional. Split "t" and its
// continuous dimension "c" are arrays, so both forms must parse to equal Split values.
const std::string splits =
    R"({"ml":{"id":"ml","type":"ml","dimensions":{"d":{"type":"discrete","id":"d","splitId":"ml","index":0,)"
    R"("name":"D","arms":{"a1":{"id":"a1","dimensionId":"d","index":0,"name":"A1","allocation":0.5},)"
    R"("a2":["a2","d",1,"A2",0.5]}}}},"t":["t","test",{"c":["continuous","c","t",0,"C"]}]})";

// Every kind of expression in object and array form, nested with string and
// number tags, under one list.
std::string every_kind() {
  // Holds the comma-separated list entries, and is empty until the first sample is added, so no
  // comma comes before the first entry.
  std::string items;
  std::size_t kind = 0;
  for (const auto& [object, array] : expression::testing::sample_json()) {
    // kind counts the samples from zero, in the order sample_json yields them, and is passed with
    // each sample's object form.
    const std::string numbered = expression::testing::with_number_tag(object, kind++);
    // Each sample adds three entries in a fixed order: object, array, then numbered.
    // check_whole_document relies on this order when it matches items[i] against samples[i / 3].
    // For example, the third sample fills items 6, 7 and 8.
    items += (items.empty() ? "" : ",") + object + "," + array + "," + numbered;
  }
  return expression::testing::with_leaf(R"({"type":"ListExpression","id":"root","items":[)" + items + "]}");
}

std::string document(const std::string& expression) {
  // Every part is a JSON member of one object. The fixed values "h1" and 42 are what
  // check_whole_document expects as hash and commit_id.
  return R"({"reducedExpression":)" + expression + R"(,"hash":"h1","commitConfig":)" + commit_configuration +
         R"(,"splits":)" + splits + R"(,"commitId":42})";
}

void check_whole_document(const Result<InitializationData>& read) {
  // ASSERT_TRUE returns only from this helper on failure. It prints the parse message, and the
  // caller's test goes on to its next check.
  ASSERT_TRUE(read) << read.error().message;
  const auto& items = read->reduced_expression->get_if<expression::ListExpression>()->items;
  const auto samples = expression::samples::all_kinds();
  ASSERT_EQ(items.size(), 3 * samples.size());
  // Each of the three forms of a sample must give the same debug text as that sample.
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(debug_text::of(*items[i]), samples[i / 3].debug);
  EXPECT_EQ(read->hash, "h1");
  EXPECT_EQ(read->commit_id, 42u);

  using namespace split;
  // Built from the object form of "ml", where epsilon is 0.1 and the best assignment for dimension
  // "d" is discrete arm "a1".
  const SplitConfig egreedy{EpsilonGreedyConfig{.epsilon = json::Number(0.1),
                                                .best_assignment = {{"d", {SplitAssignmentEntry::Discrete{"a1"}}}}}};
  // Built from the array form of "ml2". The fields come by position: tag, then epsilon 1, then the
  // per-dimension rules.
  const SplitConfig personalization{PersonalizationSplitConfig{
      .epsilon = json::Number(1),
      .logic = {{"d",
                 {.rules = {{.feature_values_path = {"plan"}, .feature_value = "pro", .arm_id = "a2"}},
                  .default_arm_id = "a1"}}}}};
  EXPECT_EQ(read->commit_config, (CommitConfig{{{"ml", egreedy}, {"ml2", personalization}}}));

  // a1 comes from object form and a2 from array form, and both must produce the same Arm shape.
  const Arm a1{.id = "a1", .dimension_id = "d", .index = 0, .name = "A1", .allocation = json::Number(0.5)};
  const Arm a2{.id = "a2", .dimension_id = "d", .index = 1, .name = "A2", .allocation = json::Number(0.5)};
  const Split ml{
      .id = "ml",
      .type = SplitType::Ml,
      .dimensions = {{"d",
                      {DiscreteDimension{
                          .id = "d", .split_id = "ml", .index = 0, .name = "D", .arms = {{"a1", a1}, {"a2", a2}}}}}}};
  // A continuous dimension carries no arms, so only its identifying fields are set.
  const Split test{.id = "t",
                   .type = SplitType::Test,
                   .dimensions = {{"c", {ContinuousDimension{.id = "c", .split_id = "t", .index = 0, .name = "C"}}}}};
  EXPECT_EQ(read->splits, (Splits{{"ml", ml}, {"t", test}}));
}

TEST(InitializationDataJson, WholeDocumentFromTextAndFromBytes) {
  const std::string text = document(every_kind());
  check_whole_document(read_initialization_data(text));

  // Copies the same text into a byte vector and views it as chars, so the byte-buffer path must
  // give an identical result.
  const std::vector<std::uint8_t> body(text.begin(), text.end());
  check_whole_document(
      read_initialization_data(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));

  std::string bad_bytes = document(N);
  // Puts the byte 0xFF, which is not valid UTF-8, in place of the first "h1". without_position
  // removes the position, so only the message is compared.
  bad_bytes.replace(bad_bytes.find("h1"), 2, "h\xff");
  EXPECT_EQ(without_position(read_initialization_data(bad_bytes).error().message), "invalid unicode code point");
}

// The document with `members` after a NoOp expression and before "commitId".
std::string doc(const std::string& members, const std::string& commit_id = "7") {
  // members must begin with a comma, because it follows the expression N directly.
  return R"({"reducedExpression":)" + N + members + R"(,"commitId":)" + commit_id + "}";
}
// The smallest valid set of the remaining members: an empty split config and no splits.
const std::string usual = R"(,"hash":"h","commitConfig":{"splitConfig":{}},"splits":{})";

std::string with(const std::string& hash, const std::string& splits_debug, const std::string& commit_id) {
  // Builds the expected debug text. Only the hash, the splits text and the commit id vary, while
  // the expression and commit config stay fixed.
  return "InitializationData { reduced_expression: " + ND + ", hash: \"" + hash +
         "\", commit_config: CommitConfig { split_config: {} }, splits: " + splits_debug + ", commit_id: " + commit_id +
         " }";
}

TEST(InitializationDataJson, Table) {
  struct Case {
    std::string text;
    std::string expected;  // debug text, or "error: " and the message with its position
  };
  const std::string base = with("h", "{}", "7");
  const std::string split_b = R"({"id":"b","type":"test","dimensions":{}})";
  // The passing cases show the following. An unknown member such as "version" is ignored, and
  // trailing whitespace is accepted. A five-element array reads as the struct, and member order
  // does not matter. An empty hash, a zero id and the largest u64 are all valid. Later cases show
  // that a number above u64 is read as a float and rejected. Extra text after the document, and
  // arrays with too few or too many elements, are errors.
  const std::vector<Case> cases = {
      {doc(usual), base},
      {doc(usual + R"(,"version":{"major":[1]})"), base},
      {doc(usual) + " \n\t\r\n", base},
      {"[" + N + R"(,"h",{"splitConfig":{}},{},7])", base},
      {R"({"hash":"","commitId":0,"splits":{},"commitConfig":{"splitConfig":{}},"reducedExpression":)" + N + "}",
       with("", "{}", "0")},
      {doc(usual, "18446744073709551615"), with("h", "{}", "18446744073709551615")},
      // Splits are filed under their member names; a repeated name keeps the later split.
      {doc(R"(,"hash":"h","commitConfig":{"splitConfig":{}},"splits":{"a":)" + split_b + "}"),
       with("h", R"({"a": Split { id: "b", type: Test, dimensions: {} }})", "7")},
      {doc(R"(,"hash":"h","commitConfig":{"splitConfig":{}},"splits":{"s1":{"id":"x","type":"ml","dimensions":{}},)"
           R"("s1":)" +
           split_b + "}"),
       with("h", R"({"s1": Split { id: "b", type: Test, dimensions: {} }})", "7")},
      // Faults.
      {R"({"reducedExpression":)" + N + R"(,"commitConfig":{"splitConfig":{}},"splits":{}})",
       "error: missing field `hash` at line 1 column 102"},
      {doc(usual + R"(,"hash":"h")"), "error: duplicate field `hash` at line 1 column 119"},
      {doc(usual, "-1"), "error: invalid value: integer `-1`, expected u64 at line 1 column 126"},
      {doc(usual, R"("7")"), "error: invalid type: string \"7\", expected u64 at line 1 column 127"},
      {doc(usual, "1.0"), "error: invalid type: floating point `1.0`, expected u64 at line 1 column 127"},
      {doc(usual, "1e3"), "error: invalid type: floating point `1000.0`, expected u64 at line 1 column 127"},
      {doc(usual, "18446744073709551616"),
       "error: invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 144"},
      {doc(usual, "null"), "error: invalid type: null, expected u64 at line 1 column 128"},
      {doc(usual) + R"( {})", "error: trailing characters at line 1 column 128"},
      {"[" + N + R"(,"h",{"splitConfig":{}},{}])",
       "error: invalid length 4, expected struct InitializationData with 5 elements at line 1 column 62"},
      {"[" + N + R"(,"h",{"splitConfig":{}},{},7,8])", "error: trailing characters at line 1 column 65"},
      {R"({"reducedExpression":null})",
       "error: invalid type: null, expected internally tagged enum Expression at line 1 column 25"},
      {R"({"hash":null})", "error: invalid type: null, expected a string at line 1 column 12"},
      {R"({"commitConfig":null})", "error: invalid type: null, expected struct CommitConfig at line 1 column 20"},
      {R"({"splits":null})", "error: invalid type: null, expected a map at line 1 column 14"},
      {R"({"splits":{"s":null}})", "error: invalid type: null, expected struct Split at line 1 column 19"},
      // The outermost expression's tag must be a string; nested ones may be numbers.
      {R"({"reducedExpression":{"type":16,"id":"n"}})",
       "error: invalid type: integer `16`, expected variant identifier at line 1 column 31"},
      {doc(usual).replace(21, N.size(), R"(["ListExpression","l",null,[{"type":16,"id":"n"}]])"),
       with("h", "{}", "7")
           .replace(with("h", "{}", "7").find(ND), ND.size(),
                    R"(List(ListExpression { id: "l", logs: None, items: [)" + ND + "], is_transient: false })")},
      // Faults found in buffered content: the end of the tagged object that holds them.
      {doc(usual).replace(21, N.size(), R"({"type":"IntExpression","id":"i"} )"),
       "error: missing field `value` at line 1 column 54"},
      {doc(R"(,"hash":"h","commitConfig":{"splitConfig":{"s":{"type":"EpsilonGreedyConfig","epsilon":1}}},)"
           R"("splits":{})"),
       "error: missing field `bestAssignment` at line 1 column 144"},
  };
  // A successful read is compared as debug text. A failed one is compared as "error: " plus its
  // message, with the position included. The input text is printed when a case fails.
  for (const Case& c : cases) {
    auto read = read_initialization_data(c.text);
    EXPECT_EQ(read ? debug_text::of(*read) : "error: " + read.error().message, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace brevlon::edge
