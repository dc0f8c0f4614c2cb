// Switches, enum switches, comparisons, arithmetic, field access and object
// updates.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/eval/reduce_fixture.h"

namespace brevlon::reduce::testing {
namespace {

// Adds nothing to ReduceTest, so these tests share its helpers under their own suite name.
class ReduceControlTest : public ReduceTest {};

// A float built from this value cannot be evaluated: the cases below expect nan_message wherever a
// NaN operand, control or when has to be turned into a value.
const double nan = std::numeric_limits<double>::quiet_NaN();
// When two such messages are joined, as in the comparison with two NaN operands, the second drops
// its first 7 characters ("error: "), so the expected text carries the prefix only once, with the
// messages separated by a newline.
const std::string nan_message = "error: could not convert float into JSON (because it's NaN or infinity)";

// 1 + 1: reduces to the transient integer 2, so a residual shows that the
// child was reduced.
ExpressionPtr two(std::string id) { return arith_(std::move(id), int_("1", 1), ArOp::Plus, int_("1", 1)); }
// The printed start of what two(id) reduces to: a transient Int of value 2 whose counts begin with
// the literal "1" at 2; the string is left open so each use appends the arithmetic node's id and
// "=1>", e.g. two("w") prints as "Int#~*=2 <c:1=2,w=1>".
const std::string two_shape = "Int#~*=2 <c:1=2,";

TEST_F(ReduceControlTest, Switches) {
  // Only the third when (3) equals the control (3); the fourth case is chosen per test: a NaN when
  // after the match leaves the result untouched, while a failing then after the match makes the
  // whole switch fail.
  auto cases_until_third = [](ExpressionPtr fourth_when, ExpressionPtr fourth_then) {
    return std::vector<SwitchCase>{
        {.when = int_("w1", 1, events({"w1"})), .then = int_("t1", 10)},
        {.when = int_("w2", 2, events({"w2"})), .then = int_("t2", 20)},
        {.when = int_("w3", 3, events({"w3"})), .then = int_("t3", 30, events({"then"}))},
        {.when = std::move(fourth_when), .then = std::move(fourth_then)},
    };
  };
  // Shared by the first two cases; its "control" log shows up after the switch's own log and
  // before the whens' logs.
  const ExpressionPtr control = int_("c", 3, events({"control"}));
  // Each case gives a name, an expression and either the expected printed shape or the expected
  // error text; in a shape, the events after "ev:" appear in the order the reduction logged them.
  check({
      {"the third case matches: then's logs, step, control, the three whens",
       switch_("s", control, cases_until_third(float_("w4", nan), int_("t4", 40)), int_("d", 0), events({"own"})),
       "Int#t3=30 <c:c=1,s=1,w1=1,w2=1,w3=1; ev:then,own,control,w1,w2,w3>"},
      {"a case after the match is reduced",
       switch_("s", control, cases_until_third(int_("w4", 4), failing_("later then")), int_("d", 0)),
       failing_message("later then")},
      {"no match: the default with its own logs only",
       switch_("s", int_("c", 9, events({"control"})), cases_until_third(int_("w4", 4), int_("t4", 40)),
               int_("d", 0, events({"default"})), events({"own"})),
       "Int#d=0 <ev:default>"},
      {"control not fully reduced: residual with reduced parts",
       switch_("s", free_("x"), {{.when = two("w"), .then = two("t")}}, two("d"), tagged("own")),
       "Switch#s(Variable#x(unbound); " + two_shape + "w=1> -> " + two_shape + "t=1>; else " + two_shape +
           "d=1>) <c:own=1; ev:own>"},
      {"a when not fully reduced: residual",
       switch_("s", int_("c", 1),
               {{.when = int_("w", 0), .then = int_("t", 1)}, {.when = free_("x"), .then = int_("u", 2)}},
               int_("d", 0)),
       "Switch#s(Int#c=1; Int#w=0 -> Int#t=1; Variable#x(unbound) -> Int#u=2; else Int#d=0)"},
      {"control that cannot be evaluated", switch_("s", float_("c", nan), {}, int_("d", 0)), nan_message},
      {"a when that cannot be evaluated",
       switch_("s", int_("c", 1), {{.when = float_("w", nan), .then = int_("t", 1)}}, int_("d", 0)), nan_message},
      {"control fails before the cases",
       switch_("s", failing_("control"), {{.when = failing_("when"), .then = int_("t", 1)}}, int_("d", 0)),
       failing_message("control")},
      {"cases fail before the default",
       switch_("s", int_("c", 1), {{.when = int_("w", 1), .then = failing_("then")}}, failing_("default")),
       failing_message("then")},
      {"keys starting with __ take no part in matching",
       switch_("s", object_("c", "T", {{"a", int_("x", 1)}}),
               {{.when = object_("w", "U", {{"a", int_("y", 1)}}), .then = int_("t", 1)}}, int_("d", 0)),
       "Int#t=1 <c:c=1,s=1,w=1,x=1,y=1>"},
  });
}

// The control's text picks the case by key: "B" selects b and logs case, own, control in that
// order; a number control or a text with no key is an error.
TEST_F(ReduceControlTest, EnumSwitches) {
  const ExpressionMap cases{{"A", int_("a", 1)}, {"B", int_("b", 2, events({"case"}))}};
  // The last case shows that unmatched cases are reduced too: control "A" still fails because case
  // "B" fails.
  check({
      {"the case under the control's text: case logs, step, control",
       enum_switch_("e", enum_("c", "B", events({"control"})), cases, events({"own"})),
       "Int#b=2 <c:c=1,e=1; ev:case,own,control>"},
      {"a number control", enum_switch_("e", int_("c", 1), cases),
       "error: Evaluated control of enum switch expression is not a string"},
      {"a text without a case", enum_switch_("e", string_("c", "C"), cases),
       "error: Evaluated control of enum switch expression C is missing in cases"},
      {"control not fully reduced: residual with reduced cases",
       enum_switch_("e", free_("x"), {{"A", two("a")}}, tagged("own")),
       "EnumSwitch#e(Variable#x(unbound) {A=" + two_shape + "a=1>}) <c:own=1; ev:own>"},
      {"every case is reduced", enum_switch_("e", enum_("c", "A"), {{"A", int_("a", 1)}, {"B", failing_("B")}}),
       failing_message("B")},
  });
}

// A fully reduced comparison or arithmetic yields a new transient node (id "~*"), logging its own
// events before a's and then b's.
TEST_F(ReduceControlTest, ComparisonsAndArithmetic) {
  // 6 * 0.5 = 3 prints as Int#~*=3; 1 / 0 is refused as not fitting into an f64.
  check({
      {"a new transient boolean: step, a, b",
       compare_("c", int_("a", 1, events({"a"})), CmpOp::LessThan, int_("b", 2, events({"b"})), events({"own"})),
       "Boolean#~*=true <c:a=1,b=1,c=1; ev:own,a,b>"},
      {"a not fully reduced with an invalid b: residual",
       compare_("c", free_("x"), CmpOp::Equal, float_("b", nan), tagged("own")),
       "Comparison#c(Variable#x(unbound) Equal Float#b=NaN) <c:own=1; ev:own>"},
      {"residual holds the reduced operands", compare_("c", two("a"), CmpOp::Equal, free_("x")),
       "Comparison#c(" + two_shape + "a=1> Equal Variable#x(unbound))"},
      {"both operands invalid: both messages", compare_("c", float_("a", nan), CmpOp::Equal, float_("b", nan)),
       nan_message + "\n" + nan_message.substr(7)},
      {"one operand invalid", compare_("c", int_("a", 1), CmpOp::Equal, float_("b", nan)), nan_message},
      {"the operator's own message", compare_("c", int_("a", 1), CmpOp::In, int_("b", 2)),
       "error: Second operand of comparison operator is not an array"},
      {"a reduces before b", compare_("c", failing_("a"), CmpOp::Equal, failing_("b")), failing_message("a")},
      {"arithmetic: the operator's number with step, a, b",
       arith_("x", int_("a", 6, events({"a"})), ArOp::Multiply, float_("b", 0.5, events({"b"})), events({"own"})),
       "Int#~*=3 <c:a=1,b=1,x=1; ev:own,a,b>"},
      {"arithmetic residual", arith_("x", free_("v"), ArOp::Plus, two("b")),
       "Arithmetic#x(Variable#v(unbound) Plus " + two_shape + "b=1>)"},
      {"arithmetic refused", arith_("x", int_("a", 1), ArOp::Divide, int_("b", 0)),
       "error: Result of arithmetic operator does not fit into an f64"},
  });
}

// Paths split into steps on " > ": "a > b" goes a then b; "" is a single empty step that selects
// the "" key; "a > " ends in an empty step that inner lacks, so the access stays.
TEST_F(ReduceControlTest, FieldAccess) {
  const ExpressionPtr nested = object_(
      "o", "T",
      {{"a", object_("inner", "U", {{"b", int_("b", 2, events({"value"}))}}, events({"inner"}))}, {"", int_("e", 0)}},
      events({"object"}));
  // A fresh object flagged as partial each call; a field it has resolves, while one it lacks
  // leaves the access as a residual on the variable rather than failing.
  auto partial = [] {
    return object_("po", "P", {{"__isPartialObject__", bool_("flag", true)}, {"known", int_("k", 4)}});
  };
  check({
      {"a path of two steps: the value's logs, the object's, the step logs",
       get_("g", "a > b", nested, events({"own"})), "Int#b=2 <c:g=1; ev:value,object,own>"},
      {"an empty path is one empty step", get_("g", "", nested), "Int#e=0 <c:g=1; ev:object>"},
      {"a missing step: the access stays, on the reduced object",
       get_("g", "a > c", object_("o", "T", {{"a", two("x")}}), tagged("own")),
       "GetField#g('a > c' of Object#o:T{a=" + two_shape + "x=1>}) <c:own=1; ev:own>"},
      {"a path ending in the separator ends with an empty step", get_("g", "a > ", nested),
       "GetField#g('a > ' of Object#o:T{=Int#e=0, a=Object#inner:U{b=Int#b=2 <ev:value>} <ev:inner>} <ev:object>)"},
      {"not an object", get_("g", "a", int_("i", 1)), "GetField#g('a' of Int#i=1)"},
      {"a variable bound to a partial object with the field",
       app_("a", fn_("f", {"p"}, get_("g", "known", var_("v", "p"))), {partial()}),
       "Function#f(p -> Int#k=4 <c:g=1,v=1>) <c:a=1>"},
      {"a variable bound to a partial object without the field",
       app_("a", fn_("f", {"p"}, get_("g", "other", var_("v", "p"))), {partial()}),
       "Function#f(p -> GetField#g('other' of Variable#v(p))) <c:a=1>"},
      {"a variable bound to an object: the field's logs, the object's, the variable's step, the access's",
       app_("a", fn_("f", {"p"}, get_("g", "x", var_("v", "p", events({"variable"})), events({"access"}))),
            {object_("o", "T", {{"x", int_("x", 1, events({"field"}))}}, events({"object"}))}),
       "Int#x=1 <c:a=1,f=1,g=1,v=1; ev:field,object,variable,access>"},
      {"a failing object", get_("g", "a", failing_("object")), failing_message("object")},
  });
}

// Chains of field accesses whose paths find nothing: each access reduces its
// object once, or twice when a partial object was expanded in it, but never
// the accesses nested in it a second time, so 60 levels finish at once
// rather than after 2^60 reductions.
TEST_F(ReduceControlTest, FieldAccessChainsThatFindNothingCostLinearTime) {
  // At 60 levels, reducing nested accesses again at each level would take 2^60 reductions, so this
  // test only finishes if each level's work is reused.
  constexpr int levels = 60;
  const ExpressionPtr partial =
      object_("po", "P", {{"__isPartialObject__", bool_("flag", true)}, {"known", int_("k", 4)}});
  // Each level wraps the one below in an access of `path`, its object made
  // by `object_of`.
  auto chain = [](ExpressionPtr bottom, const std::function<ExpressionPtr(ExpressionPtr)>& object_of) {
    ExpressionPtr tree = std::move(bottom);
    // Builds from the bottom up, so the outermost access is the last one wrapped.
    for (int level = 0; level < levels; ++level) tree = get_("g", "missing", object_of(std::move(tree)));
    return tree;
  };
  // The level below is the access's object itself, with nothing in between.
  auto itself = [](ExpressionPtr below) { return below; };
  // An object that expands the partial object next to the level below.
  auto beside_partial = [](ExpressionPtr below) {
    // Field p is bound to the outer parameter, so when p is the partial object, reducing this
    // object expands it.
    return object_("o", "T", {{"p", var_("v", "p")}, {"next", std::move(below)}});
  };
  // The same inside a function applied in the object, so that the level
  // below sees one more variable than the access.
  auto beside_partial_in_a_function = [](ExpressionPtr below) {
    // The function's parameter q is bound to 1, so the access below runs with one more variable in
    // scope than the access above it.
    return app_("a", fn_("f", {"q"}, object_("o", "T", {{"p", var_("v", "p")}, {"next", std::move(below)}})),
                {int_("i", 1)});
  };
  // The function's body comes back as it was: nothing resolves.
  auto applied_body_is_unchanged = [&](const ExpressionPtr& body) {
    // Applies fn(p) -> body to the partial object; the result must be a function residual.
    const ExpressionPtr function = fn_("f", {"p"}, body);
    const Result<ExpressionPtr> reduced = reduce(app_("a", function, {partial}), environment());
    ASSERT_TRUE(reduced.ok()) << reduced.error().message;
    const auto* residual = reduced.value()->get_if<FunctionExpression>();
    ASSERT_NE(residual, nullptr) << shape(reduced.value());
    // Compares pointers: the body must be the very node passed in, not an equal copy, showing that
    // nothing was rebuilt.
    EXPECT_EQ(residual->body, body);
  };

  // With an unbound variable at the bottom, nothing resolves, and the whole chain reduces to the
  // same node.
  const ExpressionPtr over_free_variable = chain(free_("x"), itself);
  EXPECT_EQ(reduce(over_free_variable, environment()).value(), over_free_variable);
  applied_body_is_unchanged(chain(var_("v", "p"), itself));
  applied_body_is_unchanged(chain(var_("v", "p"), beside_partial));
  // Only the start of the printed result is checked, because the full text repeats the nested
  // levels.
  const std::string in_functions =
      run(app_("a", fn_("f", {"p"}, chain(var_("v", "p"), beside_partial_in_a_function)), {partial}));
  EXPECT_TRUE(in_functions.starts_with("Function#f(p -> GetField#g('missing' of Object#o:T{next=GetField#g("))
      << in_functions;
  // Found at the bottom, missing above.
  EXPECT_EQ(run(get_("g2", "missing", get_("g1", "known", var_("v", "p")))),
            "GetField#g2('missing' of GetField#g1('known' of Variable#v(p)))");
  // g1 resolves through the partial object to k=4, whose counts record g1 and v; g2 stays as an
  // access on that value.
  EXPECT_EQ(run(app_("a", fn_("f", {"p"}, get_("g2", "missing", get_("g1", "known", var_("v", "p")))), {partial})),
            "Function#f(p -> GetField#g2('missing' of Int#k=4 <c:g1=1,v=1>)) <c:a=1>");
  // Two levels beside the partial object: the outer access reduces its
  // object a second time and takes the inner access's result from the first.
  EXPECT_EQ(run(app_("a",
                     fn_("f", {"p"},
                         get_("g2", "missing",
                              object_("o2", "T",
                                      {{"p", var_("v2", "p")},
                                       {"next", get_("g1", "missing",
                                                     object_("o1", "T",
                                                             {{"p", var_("v1", "p")}, {"next", two("x")}}))}}))),
                     {partial})),
            "Function#f(p -> GetField#g2('missing' of Object#o2:T{next=GetField#g1('missing' of "
            "Object#o1:T{next=" + two_shape + "x=1>, p=Variable#v1(p)}), p=Variable#v2(p)})) <c:a=1>");
}

// Without fragments, updates replace or add fields, and a function value is stored as it is.
TEST_F(ReduceControlTest, ObjectUpdatesWithoutFragments) {
  const ExpressionPtr object = object_("o", "T", {{"a", int_("a", 1)}, {"b", int_("b", 2)}}, events({"object"}));
  // Log order is the update's own events, then the object's; in the residual case, two("c") stays
  // an unreduced Arithmetic because the target is not an object.
  check({
      {"replaces and adds fields; step logs before the object's",
       update_("u", object, {{"b", int_("nb", 20)}, {"c", two("c")}, {"f", fn_("fn", {"p"}, var_("v", "p"))}},
               events({"own"})),
       "Object#o:T{a=Int#a=1, b=Int#nb=20, c=" + two_shape +
           "c=1>, f=Function#fn(p -> Variable#v(p))} "
           "<c:u=1; ev:own,object>"},
      {"not an object: the updates stay unreduced", update_("u", free_("x"), {{"c", two("c")}}, tagged("own")),
       "UpdateObject#u(Variable#x(unbound) with {c=Arithmetic#c(Int#1=1 Plus Int#1=1)}) <c:own=1; ev:own>"},
      {"a failing update", update_("u", object, {{"c", failing_("update")}}), failing_message("update")},
  });
}

// Under fragments, a selected field's function-valued update is applied to that field's arguments;
// g, which the selection does not list, appears in neither result.
TEST_F(ReduceControlTest, ObjectUpdatesUnderFragments) {
  const ExpressionPtr object = object_("o", "T", {{"f", int_("old", 0)}, {"g", int_("g", 1)}});
  const ExpressionPtr function = fn_("fn", {"p"}, get_("gf", "x", var_("v", "p")));
  // Selects field f of T with argument x=7, so fn(p) -> p.x applied to those arguments gives
  // Int#arg=7.
  const query::Fragments select_f = fragments_for("T", {{"f", selected(ExpressionMap{{"x", int_("arg", 7)}})}});
  // A function-valued update of an unlisted field, or an update of a field the object lacks, is an
  // error.
  check(
      {
          {"a selected function-valued update is applied to the field's arguments",
           update_("u", object, {{"f", function}}), "Object#o:T{f=Int#arg=7 <c:fn=1,gf=1,v=1>} <c:u=1>"},
          {"a plain update of an unselected field is stored", update_("u", object, {{"h", int_("h", 3)}}),
           "Object#o:T{f=Int#old=0, h=Int#h=3} <c:u=1>"},
          {"a function-valued update the selection does not list", update_("u", object, {{"h", function}}),
           "error: Update object expression has object with missing update field h"},
          {"a selected update the object lacks",
           update_("u", object_("o", "T", {{"g", int_("g", 1)}}), {{"f", int_("new", 1)}}),
           "error: Update object expression has object with missing update field f"},
      },
      &select_f);

  // Selections that name only another type: T's function-valued updates are refused, while plain
  // updates are stored and g is kept.
  const query::Fragments other_type = fragments_for("Other", {});
  check(
      {
          {"an unlisted type refuses function-valued updates", update_("u", object, {{"f", function}}),
           "error: Update object expression has object with missing update field f"},
          {"an unlisted type stores plain updates", update_("u", object, {{"f", int_("new", 5)}}),
           "Object#o:T{f=Int#new=5, g=Int#g=1} <c:u=1>"},
      },
      &other_type);
}

}  // namespace
}  // namespace brevlon::reduce::testing
