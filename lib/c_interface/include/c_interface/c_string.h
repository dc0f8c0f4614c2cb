// The host's texts: NUL-terminated byte strings that must be UTF-8.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace brevlon::c_string {

// The bytes before the terminating zero, when they are valid UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF). Otherwise an error
// that names the first bad byte's index: "invalid UTF-8 sequence at byte 3",
// or "incomplete UTF-8 sequence at byte 3" when the text ends inside a
// character. `text` must not be null.
Result<std::string_view> decode_utf8(const char* text);

// decode_utf8 of a text the host must pass; a null pointer fails with "the
// <name> argument is a null pointer".
Result<std::string_view> read_argument(const char* text, std::string_view name);

}  // namespace brevlon::c_string
