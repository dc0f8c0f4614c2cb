// Equality of evaluated values, as comparisons, list membership and switch
// cases decide it.
#pragma once

#include "platform/json_value.h"

namespace brevlon::reduce {

// Equality of two evaluated values: kind-exact like json::Value's own
// equality (1 and 1.0 differ, strings byte by byte), except that object keys
// beginning with "__" (such as the "__typename" of evaluated objects) take no
// part, at every depth. Works without recursion, so any depth is safe.
bool values_are_equal(const json::Value& a, const json::Value& b);

}  // namespace brevlon::reduce
