// The client's local logger: message lines on the standard streams.
//
// A printed message is always one line, whatever its text holds (a field
// name from the host may hold line breaks): control characters are written
// as escapes. Writing a line allocates nothing and never throws, so that a
// report can still be made once memory has run out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace brevlon::logger {

// The longest message that is logged, in bytes; longer ones are cut (a
// field name from the host can be megabytes long).
inline constexpr std::size_t max_message_bytes = 4096;
// The longest printed line, in bytes, its line feed included: a pipe (what
// a host's standard error often is) takes a write of at most PIPE_BUF, 4096
// bytes on Linux, whole, never interleaved with another process's or
// thread's writes. So the printed text is cut at one byte less.
inline constexpr std::size_t max_line_bytes = 4096;
inline constexpr std::string_view cut_mark = "... (cut)";

// The message itself when it fits in max_message_bytes; else its start, cut
// at a UTF-8 character boundary, followed by cut_mark, in max_message_bytes.
// This is the text an upload carries.
std::string cut(std::string message);

// Writes the parts, joined, and a line feed to the stream as one line, then
// flushes it. Line feed, carriage return and tab are written as "\n", "\r"
// and "\t"; the other characters U+0000-U+001F, U+007F-U+009F, U+2028 and
// U+2029 as "\u" and four lowercase hex digits; everything else as it is.
// The escaped text is cut as `cut` does, but to max_line_bytes - 1 bytes,
// never inside a character or an escape. The line goes to the stream under
// its lock, so that lines written by several threads never interleave; on
// standard error, which has no buffer, that is one write to the descriptor,
// which a pipe takes whole, so that a host writing to descriptor 2 itself
// does not split it either. A write that a signal interrupts is tried again
// for what it did not write (in a pipe, all of it), and the error flag that
// the interruption set is cleared, unless the stream had its error or
// end-of-file flag before (clearing one clears both). Takes max_line_bytes
// of the caller's stack.
void write_line(std::FILE* stream, std::initializer_list<std::string_view> parts) noexcept;

// Has no state; every message goes to standard error (write_line).
struct Logger {
  static void log_error(std::initializer_list<std::string_view> parts) noexcept { write_line(stderr, parts); }
  static void log_error(std::string_view message) noexcept { write_line(stderr, {message}); }
};

}  // namespace brevlon::logger
