// Texts in double quotes as error messages and debug texts show them: a
// backslash before each double quote and backslash, and every control
// character (U+0000 to U+001F and U+007F to U+009F) as an escape, so that
// nothing a text holds can break the line it is printed on.
#pragma once

#include <string>
#include <string_view>

namespace brevlon::quoted_text {

// Appends `text` (UTF-8) in double quotes: \" \\ \n \r \t \0 for those,
// \u{hex} in lower case for the other control characters. Bytes that are
// not the UTF-8 of a control character are copied as they are.
void append(std::string& out, std::string_view text);

}  // namespace brevlon::quoted_text
