// Compact JSON text of a value: no whitespace, object keys in the value's
// (sorted) order, numbers in their kind.
#pragma once

#include <string>
#include <string_view>

#include "platform/json_value.h"

namespace brevlon::json {

std::string write(const Value& value);
// Appends the text of the value to out.
void write_to(const Value& value, std::string& out);
// Appends a JSON string literal: quotes, backslash and control characters
// escaped (\" \\ \b \f \n \r \t, others as \u00XX with lower-case hex);
// everything else, DEL and UTF-8 sequences included, as it is.
void write_string(std::string_view text, std::string& out);
// Appends a number: integers in decimal, floats as number_text::json,
// non-finite floats as null.
void write_number(const Number& number, std::string& out);

}  // namespace brevlon::json
