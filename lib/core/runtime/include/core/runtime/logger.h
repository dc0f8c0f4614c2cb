// The client's local logger: message lines on the standard streams.
#pragma once

#include <cstdio>
#include <string_view>

namespace brevlon::logger {

// Writes the text and a line feed to the stream with one fwrite, so that
// lines written by several threads never interleave, then flushes it.
void write_line(std::FILE* stream, std::string_view text);

// Has no state; every message goes to standard error.
struct Logger {
  static void log_error(std::string_view message);
};

}  // namespace brevlon::logger
