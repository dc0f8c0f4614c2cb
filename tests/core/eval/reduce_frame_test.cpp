// The reducer's frame: literals, lists, objects with and without fragments,
// sharing of unchanged nodes, and the input tree left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/eval/reduce_fixture.h"
#include "core/model/debug_text.h"

namespace brevlon::reduce::testing {
namespace {

// Adds nothing to ReduceTest; it only groups these tests under their own name.
class ReduceFrameTest : public ReduceTest {};

TEST_F(ReduceFrameTest, LiteralsComeBackAsTheyAreWithoutAStepCount) {
  // One literal of each kind with its own logs, plus a transient int, to show that none is
  // rebuilt, re-tagged or given a step count by reduction.
  const ExpressionPtr literals[] = {
      int_("i", 7, tagged("own")),
      float_("f", 0.5, tagged("own")),
      string_("s", "text", tagged("own")),
      bool_("b", true, tagged("own")),
      share(NoOpExpression{.id = "n", .logs = tagged("own"), .is_transient = false}),
      enum_("e", "RED", tagged("own")),
      share(RegexExpression{.id = "r", .logs = tagged("own"), .value = "^a+$"}),
      share(IntExpression::transient(3)),
  };
  for (const ExpressionPtr& literal : literals) {
    const Result<ExpressionPtr> result = reduce(literal, environment());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), literal) << shape(literal);  // the same node: own logs, id and transient flag
  }
}

TEST_F(ReduceFrameTest, Lists) {
  // The comparison becomes a fresh transient boolean whose counts merge the comparison and both
  // operands; among failing items the one that comes first in list order supplies the error.
  check({
      {"empty list keeps its id", list_("l", {}), "List#l[]"},
      {"own logs stay, no step count", list_("l", {int_("i", 1)}, tagged("own")), "List#l[Int#i=1] <c:own=1; ev:own>"},
      {"items reduced in order", list_("l", {compare_("c", int_("a", 1), CmpOp::Equal, int_("b", 1)), int_("i", 2)}),
       "List#l[Boolean#~*=true <c:a=1,b=1,c=1>, Int#i=2]"},
      {"second failing item decides the error", list_("l", {int_("i", 1), failing_("second"), failing_("third")}),
       failing_message("second")},
  });
}

TEST_F(ReduceFrameTest, ObjectsWithoutFragmentsKeepEveryField) {
  // Without fragments a function field is kept as a function and not applied, and a single failing
  // field fails the whole object.
  check({
      {"fields reduced, own logs kept",
       object_("o", "T", {{"a", compare_("c", int_("x", 1), CmpOp::LessThan, int_("y", 2))}, {"b", int_("i", 3)}},
               tagged("own")),
       "Object#o:T{a=Boolean#~*=true <c:c=1,x=1,y=1>, b=Int#i=3} <c:own=1; ev:own>"},
      {"a function field stays a function", object_("o", "T", {{"f", fn_("fn", {"p"}, var_("v", "p"))}}),
       "Object#o:T{f=Function#fn(p -> Variable#v(p))}"},
      {"a failing field fails the object", object_("o", "T", {{"a", failing_("field")}}), failing_message("field")},
  });
}

TEST_F(ReduceFrameTest, ObjectsUnderAFragmentKeepOnlyTheSelection) {
  // The failing field is not selected, so it is never reduced and cannot fail the object; the
  // selected field "missing" is absent and is simply skipped.
  const ExpressionPtr object =
      object_("o", "T", {{"a", int_("ia", 1)}, {"b", int_("ib", 2)}, {"bad", failing_("unselected")}}, tagged("own"));
  const query::Fragments select_a = fragments_for("T", {{"a", selected()}, {"missing", selected()}});
  EXPECT_EQ(run(object, &select_a), "Object#o:T{a=Int#ia=1} <c:own=1; ev:own>");
  const query::Fragments select_nothing = fragments_for("T", {});
  // An empty selection leaves no fields, but the object keeps its id, type and own logs.
  EXPECT_EQ(run(object, &select_nothing), "Object#o:T{} <c:own=1; ev:own>");
}

TEST_F(ReduceFrameTest, SelectedFunctionsAreAppliedToTheFieldArguments) {
  // greet(p) = p.name; the selection passes {name: "Ada"}.
  const ExpressionPtr object = object_("o", "T",
                                       {{"greet", fn_("fn", {"p"}, get_("g", "name", var_("v", "p")))},
                                        {"pair", fn_("fn2", {"p", "q"}, var_("v2", "p"))},
                                        {"plain", fn_("fn3", {"p"}, var_("v3", "p"))}});
  const query::Fragments with_arguments =
      fragments_for("T", {{"greet", selected(ExpressionMap{{"name", string_("arg", "Ada")}})}});
  // The field arguments become the single argument of greet, so p.name yields the "arg" string
  // node, carrying the counts of the function, the field read and the variable.
  EXPECT_EQ(run(object, &with_arguments), "Object#o:T{greet=String#arg='Ada' <c:fn=1,g=1,v=1>}");

  const query::Fragments two_parameters = fragments_for("T", {{"pair", selected()}});
  // A selected function is always passed exactly one argument, so a two-parameter function fails
  // with this arity error.
  EXPECT_EQ(run(object, &two_parameters), "error: Function expression has 2 parameters but was passed 1 arguments.");

  // Without arguments the function still gets one: an empty transient object.
  const query::Fragments no_arguments = fragments_for("T", {{"plain", selected()}});
  // With no field arguments the one argument is an empty transient object, which plain returns as
  // is.
  EXPECT_EQ(run(object, &no_arguments), "Object#o:T{plain=Object#~*:{} <c:fn3=1,v3=1>}");
}

// A host's field request reduces one field of an object: what a selection
// of that field alone leaves of it in a reduction of the whole object.
TEST_F(ReduceFrameTest, OneFieldReducesAsASelectionOfItAlone) {
  const ExpressionPtr inner = object_("in", "Inner", {{"x", int_("ix", 1)}, {"y", int_("iy", 2)}});
  const ExpressionPtr object =
      object_("o", "T",
              {{"a", int_("ia", 1, tagged("field"))},
               {"greet", fn_("fn", {"p"}, get_("g", "name", var_("v", "p")))},
               {"pair", fn_("fn2", {"p", "q"}, var_("v2", "p"))},
               {"child", inner},
               {"bad", failing_("bad")}},
              tagged("own"));
  const struct {
    const char* name;
    query::SelectionField selected;
  } cases[] = {
      {"a", selected()},
      {"greet", selected(ExpressionMap{{"name", string_("arg", "Ada")}})},
      {"pair", selected()},
      {"child", selected({}, fragments_for("Inner", {{"y", selected()}}))},
      {"bad", selected()},
      {"missing", selected()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const query::Fragments alone = fragments_for("T", {{c.name, c.selected}});
    const Result<ExpressionPtr> whole = reduce(object, environment(&alone));
    // reduce_field is given the object, the field name, its selection and the fixture's splits and
    // commit configuration, and yields an optional result for that one field.
    const auto field = reduce_field(*object->get_if<ObjectExpression>(), c.name, c.selected, splits_, commit_config_);
    // Both paths must agree on failure; for "bad" they must also give the same message.
    ASSERT_EQ(field.ok(), whole.ok());
    if (!whole.ok()) {
      EXPECT_EQ(field.error().message, whole.error().message);
      continue;
    }
    const ExpressionMap& kept = whole.value()->get_if<ObjectExpression>()->fields;
    // The field result is empty exactly when the whole reduction drops the field, as for
    // "missing".
    ASSERT_EQ(field.value().has_value(), kept.contains(c.name));
    if (field.value()) {
      EXPECT_EQ(shape(*field.value()), shape(kept.at(c.name)));
    }
  }
}

TEST_F(ReduceFrameTest, AnUnlistedTypeKeepsEveryFieldAndAppliesItsFunctions) {
  // The fragments list only "Other", so type T counts as unlisted: all of its fields stay, and
  // each function field is applied to an empty object.
  const query::Fragments other_type = fragments_for("Other", {});
  check(
      {
          {"every field kept, functions applied to an empty object",
           object_("o", "T", {{"a", int_("ia", 1)}, {"f", fn_("fn", {"p"}, var_("v", "p"))}}),
           "Object#o:T{a=Int#ia=1, f=Object#~*:{} <c:fn=1,v=1>}"},
          {"a function without parameters cannot take the object",
           object_("o", "T", {{"f", fn_("fn", {}, int_("i", 1))}}),
           "error: Function expression has 0 parameters but was passed 1 arguments."},
      },
      &other_type);
}

TEST_F(ReduceFrameTest, NestedObjectsUseTheFieldQuery) {
  const ExpressionPtr inner = object_("in", "Inner", {{"x", int_("ix", 1)}, {"y", int_("iy", 2)}});
  const ExpressionPtr outer = object_("out", "Outer", {{"child", inner}, {"other", int_("io", 3)}});
  query::Fragments inner_query = fragments_for("Inner", {{"y", selected()}});
  const query::Fragments with_query = fragments_for("Outer", {{"child", selected({}, inner_query)}});
  // The child's own field query narrows the inner object to "y", even though the outer fragments
  // do not mention Inner.
  EXPECT_EQ(run(outer, &with_query), "Object#out:Outer{child=Object#in:Inner{y=Int#iy=2}}");

  // Without a field query the inner object is reduced without fragments,
  // even when the outer fragments list its type.
  query::Fragments both = fragments_for("Outer", {{"child", selected()}});
  both.emplace("Inner", query::Fragment{.object_type_name = "Inner", .selection = {}});
  // The top-level fragments are not passed down to the child; only a field query would narrow it,
  // so both inner fields stay.
  EXPECT_EQ(run(outer, &both), "Object#out:Outer{child=Object#in:Inner{x=Int#ix=1, y=Int#iy=2}}");
}

TEST_F(ReduceFrameTest, UnchangedSubtreesAreTheInputsNodes) {
  const ExpressionPtr untouched = list_("l", {int_("i", 1), object_("o2", "U", {{"s", string_("s", "x")}})});
  const ExpressionPtr tree = object_("o", "T", {{"same", untouched}, {"fn", fn_("fn", {"p"}, var_("v", "p"))}});
  const Result<ExpressionPtr> whole = reduce(tree, environment());
  ASSERT_TRUE(whole.ok());
  // Nothing in this tree changes, so the reduction returns the input's own root pointer, not a
  // copy.
  EXPECT_EQ(whole.value(), tree);

  const ExpressionPtr changing =
      object_("o", "T", {{"same", untouched}, {"new", compare_("c", int_("a", 1), CmpOp::Equal, int_("b", 2))}});
  const Result<ExpressionPtr> reduced = reduce(changing, environment());
  ASSERT_TRUE(reduced.ok());
  ASSERT_NE(reduced.value(), changing);
  // Even when the root has to be rebuilt, an unchanged field still points at the input's node.
  EXPECT_EQ(reduced.value()->get_if<ObjectExpression>()->fields.at("same"), untouched);
}

// Random trees of every kind, reduced with and without fragments: the input
// prints the same before and after.
class TreeMaker {
 public:
  // Each seed fixes the sequence of mt19937 values, so a failing seed rebuilds the same tree.
  explicit TreeMaker(std::uint32_t seed) : random_(seed) {}

  // Depth 0 gives a leaf; otherwise one of 14 kinds is picked, with children one level shallower,
  // so a tree is at most `depth` levels above its leaves.
  ExpressionPtr tree(int depth) {
    if (depth == 0) return leaf();
    const int d = depth - 1;
    switch (pick(14)) {
      case 0:
        return object_(id(), pick(2) ? "T" : "U", {{"a", tree(d)}, {"b", tree(d)}}, maybe_logs());
      case 1:
        return list_(id(), {tree(d), tree(d)}, maybe_logs());
      case 2:
        return fn_(id(), {"p"}, tree(d), maybe_logs());
      case 3:
        return app_(id(), fn_(id(), {"p"}, tree(d)), {tree(d)}, maybe_logs());
      case 4:
        // A switch case's when is always a leaf, while the control, then and default are subtrees.
        return switch_(id(), tree(d), {{.when = leaf(), .then = tree(d)}}, tree(d), maybe_logs());
      case 5:
        return compare_(id(), tree(d), CmpOp::Equal, leaf(), maybe_logs());
      case 6:
        return arith_(id(), tree(d), ArOp::Plus, int_(id(), 1), maybe_logs());
      case 7:
        // Uses either a plain field path "a" or the path text "a > b".
        return get_(id(), pick(2) ? "a" : "a > b", tree(d), maybe_logs());
      case 8:
        return update_(id(), tree(d), {{"a", tree(d)}}, maybe_logs());
      case 9:
        return enum_switch_(id(), enum_(id(), "A"), {{"A", tree(d)}, {"B", tree(d)}}, maybe_logs());
      case 10:
        return share(StringifyNumberExpression{.id = id(), .logs = maybe_logs(), .number = tree(d)});
      case 11:
        return share(LogEventExpression{
            .id = id(), .logs = maybe_logs(), .event_object_type_name = "E", .event_payload = tree(d)});
      case 12:
        return share(GetUrlQueryParameterExpression{
            .id = id(), .logs = maybe_logs(), .url = tree(d), .query_parameter_name = string_(id(), "q")});
      default:
        // Reached for pick value 13: an object holding a boolean __isPartialObject__ field set to
        // true beside field "a".
        return object_(id(), "P", {{"__isPartialObject__", bool_(id(), true)}, {"a", tree(d)}});
    }
  }

 private:
  // Leaves mix literals, a no-op and the variable p, which an enclosing function may bind or may
  // leave free.
  ExpressionPtr leaf() {
    switch (pick(6)) {
      case 0:
        return int_(id(), pick(5), maybe_logs());
      case 1:
        // The query value is 0, 1 or 2, so URL query reads find varying values.
        return string_(id(), "https://x.test/?q=" + std::to_string(pick(3)));
      case 2:
        return bool_(id(), pick(2) == 0);
      case 3:
        return var_(id(), "p", maybe_logs());
      case 4:
        return float_(id(), 0.5);
      default:
        return share(NoOpExpression{.id = id(), .logs = maybe_logs(), .is_transient = false});
    }
  }
  // About one node in three gets tagged("l") logs.
  std::optional<Logs> maybe_logs() { return pick(3) == 0 ? std::optional<Logs>(tagged("l")) : std::nullopt; }
  // Ids run n0, n1, n2 and so on, so every node of one maker's tree has a distinct id.
  std::string id() { return "n" + std::to_string(next_++); }
  // Returns a value in [0, n) by taking the generator's output modulo n.
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  std::mt19937 random_;
  int next_ = 0;
};

TEST_F(ReduceFrameTest, ReductionNeverChangesTheInputTree) {
  // Selects field "a" of type T with argument x = 1, so random type-T objects are also reduced
  // through selection and function application.
  const query::Fragments fragments = fragments_for("T", {{"a", selected(ExpressionMap{{"x", int_("arg", 1)}})}});
  int succeeded = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    const ExpressionPtr tree = TreeMaker(seed).tree(5);
    const std::string before = debug_text::of(tree);
    const Result<ExpressionPtr> plain = reduce(tree, environment());
    const Result<ExpressionPtr> selected = reduce(tree, environment(&fragments));
    // Each successful reduction adds 1, up to 2 per seed and 600 over the 300 seeds.
    succeeded += plain.ok() + selected.ok();
    // Compares full debug text from before and after both reductions, so any change to a node
    // shared with a result would show here.
    ASSERT_EQ(debug_text::of(tree), before) << "seed " << seed;
  }
  // Requires more than 100 of the 600 reductions to succeed, so the check is not met only by trees
  // that fail early.
  EXPECT_GT(succeeded, 100);  // the trees are not all failures
}

}  // namespace
}  // namespace brevlon::reduce::testing
