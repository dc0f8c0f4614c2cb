// The client's local logger: message lines on the standard streams.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace brevlon::logger {

// The longest message that is logged, in bytes; longer ones are cut (a
// field name from the host can be megabytes long).
inline constexpr std::size_t max_message_bytes = 4096;
inline constexpr std::string_view cut_mark = "... (cut)";

// The message itself when it fits in max_message_bytes; else its start, cut
// at a UTF-8 character boundary, followed by cut_mark, in max_message_bytes.
std::string cut(std::string message);

// Writes the text and a line feed to the stream with one fwrite, so that
// lines written by several threads never interleave, then flushes it.
void write_line(std::FILE* stream, std::string_view text);

// Has no state; every message goes, cut, to standard error.
struct Logger {
  static void log_error(std::string_view message);
};

}  // namespace brevlon::logger
