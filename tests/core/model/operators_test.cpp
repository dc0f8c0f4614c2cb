/*
 * Checks the token tables of the comparison and arithmetic operators against their enums. Each row
 * must sit at the position of its enumerator and hold the expected token and name, and
 * variant_name and the debug text must give that same name. Both enums must also fit in one byte.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/model/arithmetic_operator.h"
#include "core/model/comparison_operator.h"
#include "core/model/debug_text.h"

namespace brevlon {
namespace {

struct TokenRow {
  std::string_view token;
  std::string_view name;
};

// N comes from the table's type; the size assertion first makes sure there are N expected rows, so
// the index stays in range.
template <class E, std::size_t N>
void expect_table(const std::array<describe::Token<E>, N>& tokens, const std::vector<TokenRow>& expected) {
  ASSERT_EQ(tokens.size(), expected.size());
  for (std::size_t i = 0; i < N; ++i) {
    SCOPED_TRACE(expected[i].name);
    // A row's variant must equal its index, so a row and its enumerator share one position.
    EXPECT_EQ(static_cast<std::size_t>(tokens[i].variant), i);
    EXPECT_EQ(tokens[i].token, expected[i].token);
    EXPECT_EQ(tokens[i].name, expected[i].name);
    // Casting i back to E relies on the enumerators being numbered 0 to N-1 in their declared
    // order.
    EXPECT_EQ(variant_name(static_cast<E>(i)), expected[i].name);
    EXPECT_EQ(debug_text::of(static_cast<E>(i)), expected[i].name);
  }
}

TEST(ComparisonOperator, TokensAndNamesInDeclaredOrder) {
  // Fails at compile time if the enum grows past one byte.
  static_assert(sizeof(comparison_operator::ComparisonOperator) == 1);
  expect_table(comparison_operator::tokens, {
                                                {"AND", "And"},
                                                {"OR", "Or"},
                                                {"in", "In"},
                                                {"notIn", "NotIn"},
                                                {"==", "Equal"},
                                                {"!=", "NotEqual"},
                                                {"<", "LessThan"},
                                                {"<=", "LessThanOrEqual"},
                                                {">", "GreaterThan"},
                                                {">=", "GreaterThanOrEqual"},
                                                {"startsWith", "StartsWith"},
                                                {"notStartsWith", "NotStartsWith"},
                                                {"endsWith", "EndsWith"},
                                                {"notEndsWith", "NotEndsWith"},
                                                {"contains", "Contains"},
                                                {"notContains", "NotContains"},
                                                {"matches", "Matches"},
                                                {"notMatches", "NotMatches"},
                                            });
}

TEST(ArithmeticOperator, TokensAndNamesInDeclaredOrder) {
  static_assert(sizeof(arithmetic_operator::ArithmeticOperator) == 1);
  expect_table(arithmetic_operator::tokens, {
                                                {"+", "Plus"},
                                                {"-", "Minus"},
                                                {"*", "Multiply"},
                                                {"/", "Divide"},
                                                {"POW", "Exponent"},
                                                {"MOD", "Modulo"},
                                            });
}

}  // namespace
}  // namespace brevlon
