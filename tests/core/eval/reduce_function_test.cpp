// Variables, functions and applications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/eval/reduce_fixture.h"

namespace brevlon::reduce::testing {
namespace {

// Tests how variables, functions and applications reduce, each case run through the fixture's
// check table as a label, an expression and its expected outcome text. A reduced result prints as
// its kind, its id and its value. After "c:" it lists ids with counts, and after "ev:" the logged
// events in order. A failure prints as an error or failing message instead. Partial objects keep
// the function they are passed to unapplied, and the last test traces how logs from several nested
// steps are ordered.
class ReduceFunctionTest : public ReduceTest {};

// An object whose "__isPartialObject__" field holds false, next to a known integer field; rows
// that pass it as an argument expect the application to come back as the function itself, with the
// parameter bound to it left as a Variable.
ExpressionPtr partial_object(std::string id) {
  return object_(std::move(id), "P", {{"__isPartialObject__", bool_("flag", false)}, {"known", int_("k", 4)}});
}

// The second row binds q, not p, so v keeps its own parameter; in the integer row the int's events
// come before the variable's, so the value's logs lead and the variable's step logs follow.
TEST_F(ReduceFunctionTest, Variables) {
  check({
      {"nothing bound: the variable as it is", var_("v", "p", tagged("own")), "Variable#v(p) <c:own=1; ev:own>"},
      {"another id bound: the variable as it is", app_("a", fn_("f", {"q"}, var_("v", "p")), {int_("i", 1)}),
       "Variable#v(p) <c:a=1,f=1>"},
      {"bound to an integer: the integer, its logs first, then the variable's step logs",
       app_("a", fn_("f", {"p"}, var_("v", "p", events({"var"}))), {int_("i", 5, events({"int"}))}),
       "Int#i=5 <c:a=1,f=1,v=1; ev:int,var>"},
      {"bound to a partial object: stays a variable",
       app_("a", fn_("f", {"p"}, list_("l", {var_("v", "p")})), {partial_object("po")}),
       "Function#f(p -> List#l[Variable#v(p)]) <c:a=1>"},
      {"a failing bound value fails the variable", app_("a", fn_("f", {"p"}, var_("v", "p")), {failing_("arg")}),
       failing_message("arg")},
  });
}

// Both three-argument rows have two parameters: when the extra argument fails its failure is what
// is reported, so arguments are reduced before the count of parameters is compared with the count
// of arguments.
TEST_F(ReduceFunctionTest, Functions) {
  check({
      {"no arguments: same id and parameters, reduced body, own logs",
       fn_("f", {"p"}, arith_("x", int_("a", 1), ArOp::Plus, int_("b", 2)), tagged("own")),
       "Function#f(p -> Int#~*=3 <c:a=1,b=1,x=1>) <c:own=1; ev:own>"},
      {"no arguments: its own parameter stays a variable", fn_("f", {"p"}, var_("v", "p")),
       "Function#f(p -> Variable#v(p))"},
      {"no arguments: a parameter bound outside is substituted",
       app_("a", fn_("outer", {"p"}, fn_("f", {"q"}, var_("v", "p"))), {int_("i", 1)}),
       "Function#f(q -> Int#i=1 <c:v=1>) <c:a=1,outer=1>"},
      {"two parameters, three arguments",
       app_("a", fn_("f", {"p", "q"}, int_("i", 0)), {int_("x", 1), int_("y", 2), failing_("unreached")}),
       failing_message("unreached")},
      {"two parameters, three arguments that reduce",
       app_("a", fn_("f", {"p", "q"}, int_("i", 0)), {int_("x", 1), int_("y", 2), int_("z", 3)}),
       "error: Function expression has 2 parameters but was passed 3 arguments."},
      {"no parameters, no arguments: the body", app_("a", fn_("f", {}, int_("i", 9)), {}), "Int#i=9 <c:a=1,f=1>"},
      {"a partial object argument leaves the function with its reduced body",
       app_("a", fn_("f", {"p", "q"}, list_("l", {var_("v", "p"), var_("w", "q")}), tagged("own")),
            {int_("i", 1), partial_object("po")}),
       "Function#f(p q -> List#l[Int#i=1 <c:v=1>, Variable#w(q)]) <c:a=1,own=1; ev:own>"},
      {"a repeated parameter id binds the later argument",
       app_("a", fn_("f", {"p", "p"}, var_("v", "p")), {int_("first", 1), int_("second", 2)}),
       "Int#second=2 <c:a=1,f=1,v=1>"},
  });
}

// The function part is reduced first, then every argument in order even when the function part is
// an unbound variable; a residual application keeps the reduced argument and its own logs.
TEST_F(ReduceFunctionTest, Applications) {
  check({
      {"function part that is no function: residual with reduced parts",
       app_("a", free_("g"), {arith_("x", int_("i", 1), ArOp::Plus, int_("j", 1))}, tagged("own")),
       "Application#a(Variable#g(unbound) [Int#~*=2 <c:i=1,j=1,x=1>]) <c:own=1; ev:own>"},
      {"the function part fails before the arguments", app_("a", failing_("function"), {failing_("argument")}),
       failing_message("function")},
      {"the arguments are reduced whatever the function part is", app_("a", free_("g"), {failing_("argument")}),
       failing_message("argument")},
      {"among the arguments the first failing one wins",
       app_("a", fn_("f", {"p", "q"}, int_("i", 0)), {failing_("first"), failing_("second")}),
       failing_message("first")},
  });
}

TEST_F(ReduceFunctionTest, AnAppliedFunctionCarriesBodyFunctionAndApplicationLogsInThatOrder) {
  // (outer(g) = g(5))(f) where f(x) = x: f is reached through the variable g.
  const ExpressionPtr f = fn_("f", {"x"}, var_("vx", "x", events({"body"})), events({"function"}));
  // Inside outer, the call inner(5) reaches f only through the variable vg bound to g, so f's body
  // returns the integer five untouched apart from the added counts and events.
  const ExpressionPtr outer =
      fn_("outer", {"g"}, app_("inner", var_("vg", "g", events({"variable"})), {int_("five", 5)}, events({"inner"})));
  const ExpressionPtr program = app_("a", outer, {f}, events({"application"}));
  // One evaluation each for the inner application, the variable and the
  // function it reaches; the body's own logs come first.
  EXPECT_EQ(run(program),
            "Int#five=5 <c:a=1,f=1,inner=1,outer=1,vg=1,vx=1; "
            "ev:body,function,variable,inner,application>");
}

}  // namespace
}  // namespace brevlon::reduce::testing
