/*
 * Checks the exact text that debug_text::of produces for strings, floats, JSON values, optional
 * expressions, logs and split expressions by comparing each result with a whole expected string.
 * Expression nodes render as Kind(KindExpression { field: value, ... }), absent optionals render
 * as None and present ones as Some(...). The deep-tree test renders on threads with small stacks
 * through run_with_stack. It then rebuilds the expected text from how many levels were printed
 * before the first "...". The last test splices samples::leaf_debug wherever the shared leaf child
 * appears.
 */
#include "core/model/debug_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/model/expression.h"
#include "core/model/expression_samples.h"
#include "support/stack_thread.h"

namespace brevlon::expression {
namespace {

// Pairs a raw input string with its full expected rendering, surrounding quotes included.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(DebugText, StringsAreQuotedWithEscapes) {
  const std::vector<TextCase> cases = {
      {"", R"("")"},
      {"plain é", R"("plain é")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"\x01\x1f\x7f\xC2\x9F", R"("\u{1}\u{1f}\u{7f}\u{9f}")"},
  };
  // EXPECT rather than ASSERT, so a failing case still lets the remaining cases run.
  for (const TextCase& c : cases) EXPECT_EQ(debug_text::of(c.input), c.expected);
}

// Whole values still get ".0", negative zero keeps its sign, 1e21 prints positionally with 22
// digits rather than in exponent form, 0.1 + 0.2 shows the shortest digits that round-trip, and
// infinity prints as inf, each wrapped in f64(...).
TEST(DebugText, FloatsHaveAPointAndAWrapper) {
  EXPECT_EQ(debug_text::of(1.0), "f64(1.0)");
  EXPECT_EQ(debug_text::of(0.25), "f64(0.25)");
  EXPECT_EQ(debug_text::of(-0.0), "f64(-0.0)");
  EXPECT_EQ(debug_text::of(1e21), "f64(1000000000000000000000.0)");
  EXPECT_EQ(debug_text::of(0.1 + 0.2), "f64(0.30000000000000004)");
  EXPECT_EQ(debug_text::of(std::numeric_limits<double>::infinity()), "f64(inf)");
}

TEST(DebugText, JsonValuesPrintAsJsonKeepingNumberKinds) {
  // The keys are inserted as b, a, c but expected back as a, b, c, so output order does not follow
  // insertion; there are no spaces, and json::Value(1) and json::Value(1.0) stay distinguishable
  // as 1 and 1.0.
  const json::Object payload = {{"b", json::Value(json::Array{json::Value(1), json::Value(1.0), json::Value(-2)})},
                                {"a", json::Value("x\"y")},
                                {"c", json::Value(nullptr)}};
  EXPECT_EQ(debug_text::of(payload), R"({"a":"x\"y","b":[1,1.0,-2],"c":null})");
  EXPECT_EQ(debug_text::of(json::Number(3)), "3");
  EXPECT_EQ(debug_text::of(json::Number(3.0)), "3.0");
}

TEST(DebugText, OptionalExpression) {
  // A default-constructed optional prints as None; an IntExpression with empty logs prints logs:
  // None inside Some(Int(...)).
  const std::optional<ExpressionPtr> absent;
  EXPECT_EQ(debug_text::of(absent), "None");
  const std::optional<ExpressionPtr> present =
      share(IntExpression{.id = "i7", .logs = {}, .value = 3, .is_transient = false});
  EXPECT_EQ(debug_text::of(present),
            R"(Some(Int(IntExpression { id: "i7", logs: None, value: 3, is_transient: false })))");
}

TEST(DebugText, TreesDeeperThanTheStackAllowsPrintDownToWhereItRunsLow) {
  // Lists of a list and a boolean, deeper than a small stack holds, few
  // enough to be freed by the recursive destructors on the test's own thread.
  const ExpressionPtr boolean = share(BooleanExpression{.id = "b", .logs = {}, .value = true, .is_transient = false});
  // The chain starts at the boolean leaf and each of the 4000 passes wraps it as [tree, boolean],
  // so one boolean node is shared by every level and the innermost list holds it twice.
  ExpressionPtr tree = boolean;
  for (int level = 0; level < 4000; ++level) {
    tree = share(ListExpression{.id = "l", .logs = {}, .items = {tree, boolean}, .is_transient = false});
  }
  // open is everything a level prints before its first item; close is what follows that item: ",
  // ", the boolean leaf, then the end of the list and of the node.
  const std::string open = R"(List(ListExpression { id: "l", logs: None, items: [)";
  const std::string leaf = R"(Boolean(BooleanExpression { id: "b", logs: None, value: true, is_transient: false }))";
  const std::string close = ", " + leaf + "], is_transient: false })";
  // 64 KiB and 128 KiB stacks; each may be too small for the full 4000 levels, and each result is
  // checked against whatever depth it reached.
  for (const std::size_t stack : {std::size_t{64} << 10, std::size_t{128} << 10}) {
    std::string text;
    brevlon::testing::run_with_stack(stack, [&] { text = debug_text::of(*tree); });
    // The levels the stack held, "..." for both items of the last one, and
    // the ends of the levels above it; the whole tree on a stack that holds
    // it (wine gives every thread a stack of 1 MiB at least).
    const std::size_t cut = text.find("...");
    // Everything before "..." is repeated copies of open, so dividing gives the level count; for
    // example, a print that stops at level 300 has cut = 300 * open.size(), giving 300.
    const std::size_t levels = cut == std::string::npos ? 4000 : cut / open.size();
    std::string expected;
    for (std::size_t i = 0; i < levels; ++i) expected += open;
    // With no cut, the innermost level prints its two boolean items as leaf + close, and the loop
    // below appends the ends of the 3999 levels above it.
    if (cut == std::string::npos) {
      expected += leaf + close;
    } else if (levels > 0) {
      // The deepest printed level shows "..." for both of its items and then closes itself.
      expected += "..., ...], is_transient: false })";
    } else {
      // With no level printed at all, the whole output is just "...".
      expected = "...";
    }
    // Starts at 1 because the deepest printed level's end has already been appended.
    for (std::size_t i = 1; i < levels; ++i) expected += close;
    // stack >> 10 turns the byte count into KiB for the failure message.
    EXPECT_EQ(text, expected) << (stack >> 10) << " KiB stack";
  }
}

TEST(DebugText, LogsWithEveryField) {
  Logs logs;
  // An evaluation count at the largest uint64 value must print in full, with no sign or overflow.
  logs.evaluations = Logs::Evaluations{{"e1", 18446744073709551615u}};
  logs.event_list = std::vector{Event{"Clicked", json::Object{{"n", json::Value(1)}}}};
  // One discrete and one continuous exposure; unset optionals print None, set ones Some(...), and
  // an empty JSON object payload prints {}.
  logs.exposure_list = std::vector{
      Exposure{.assignment = {{"d", {split::SplitAssignmentEntry::Discrete{"arm"}}}},
               .event_object_type_name = std::nullopt,
               .event_payload = std::nullopt,
               .split_id = "s",
               .unit_id = "u"},
      Exposure{.assignment = {{"c", {split::SplitAssignmentEntry::Continuous{json::Number(0.5)}}}},
               .event_object_type_name = "Ev",
               .event_payload = json::Object{},
               .split_id = "s",
               .unit_id = "u"},
  };
  // The continuous value 0.5 is a json::Number, so it prints bare rather than in the f64(...)
  // wrapper used for doubles.
  EXPECT_EQ(debug_text::of(logs),
            "Logs { evaluations: Some({\"e1\": 18446744073709551615}), "
            "event_list: Some([Event { event_object_type_name: \"Clicked\", event_payload: {\"n\":1} }]), "
            "exposure_list: Some(["
            "Exposure { assignment: {\"d\": Discrete { arm_id: \"arm\" }}, event_object_type_name: None, "
            "event_payload: None, split_id: \"s\", unit_id: \"u\" }, "
            "Exposure { assignment: {\"c\": Continuous { value: 0.5 }}, event_object_type_name: Some(\"Ev\"), "
            "event_payload: Some({}), split_id: \"s\", unit_id: \"u\" }]) }");
  // A default Logs has all three lists absent.
  EXPECT_EQ(debug_text::of(Logs{}), "Logs { evaluations: None, event_list: None, exposure_list: None }");
}

TEST(DebugText, ContinuousMappingAndPresentEventPayload) {
  const ExpressionPtr c = samples::leaf();
  const std::string& C = samples::leaf_debug;
  // Here .logs = Logs{} makes the optional present though empty, so it prints Some(Logs { ... None
  // ... }) where the other tests' .logs = {} print None.
  const Expression split = SplitExpression{.id = "e",
                                           .logs = Logs{},
                                           .split_id = "s",
                                           .dimension_id = "d",
                                           .expose = c,
                                           .unit_id = c,
                                           .dimension_mapping = {DimensionMapping::Continuous{c}},
                                           .event_object_type_name = std::nullopt,
                                           .event_payload = c};
  EXPECT_EQ(debug_text::of(split),
            "Split(SplitExpression { id: \"e\", logs: Some(Logs { evaluations: None, event_list: None, "
            "exposure_list: None }), split_id: \"s\", dimension_id: \"d\", expose: " +
                C + ", unit_id: " + C + ", dimension_mapping: Continuous { function: " + C +
                " }, event_object_type_name: None, event_payload: Some(" + C + ") })");
}

}  // namespace
}  // namespace brevlon::expression
