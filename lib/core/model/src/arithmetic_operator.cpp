/*
 * Names an arithmetic operator by indexing its token table with the enum value; the static check
 * keeps that index valid.
 */
#include "core/model/arithmetic_operator.h"

#include <cstddef>

namespace brevlon::arithmetic_operator {

static_assert(describe::in_declared_order(tokens), "the token table must list the variants in declared order");

std::string_view variant_name(ArithmeticOperator op) { return tokens[static_cast<std::size_t>(op)].name; }

}  // namespace brevlon::arithmetic_operator
