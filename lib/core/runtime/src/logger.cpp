#include "core/runtime/logger.h"

#include <cerrno>
#include <cstring>

namespace brevlon::logger {

namespace {

// The parts of a line as one text, read a byte at a time.
class Joined {
 public:
  Joined(const std::string_view* begin, const std::string_view* end) : part_(begin), end_(end) { advance(0); }

  bool done() const { return part_ == end_; }

  // The byte `ahead` bytes on, or -1 past the end.
  int peek(std::size_t ahead = 0) const {
    const std::string_view* part = part_;
    std::size_t at = at_ + ahead;
    while (part != end_ && at >= part->size()) at -= (part++)->size();
    return part == end_ ? -1 : static_cast<unsigned char>((*part)[at]);
  }

  void advance(std::size_t count) {
    at_ += count;
    while (part_ != end_ && at_ >= part_->size()) at_ -= (part_++)->size();
  }

 private:
  const std::string_view* part_;
  const std::string_view* end_;
  std::size_t at_ = 0;
};

// What one character of the text is written as: the character itself, or
// its escape.
struct Unit {
  char text[6];
  std::size_t size = 0;
  std::size_t consumed = 0;  // bytes of the text
};

Unit escape(unsigned code, std::size_t consumed) {
  Unit unit;
  unit.consumed = consumed;
  const char short_form = code == '\n' ? 'n' : code == '\r' ? 'r' : code == '\t' ? 't' : '\0';
  if (short_form != '\0') {
    unit.text[0] = '\\';
    unit.text[1] = short_form;
    unit.size = 2;
    return unit;
  }
  static constexpr char hex[] = "0123456789abcdef";
  unit.text[0] = '\\';
  unit.text[1] = 'u';
  for (int digit = 0; digit < 4; ++digit) unit.text[2 + digit] = hex[(code >> (12 - 4 * digit)) & 0xF];
  unit.size = 6;
  return unit;
}

bool is_continuation(int byte) { return byte >= 0x80 && byte <= 0xBF; }

Unit next_unit(const Joined& text) {
  const int byte = text.peek();
  if (byte < 0x20 || byte == 0x7F) return escape(static_cast<unsigned>(byte), 1);
  const int second = text.peek(1);
  if (byte == 0xC2 && second >= 0x80 && second <= 0x9F) return escape(static_cast<unsigned>(second), 2);  // C1
  if (byte == 0xE2 && second == 0x80) {
    const int third = text.peek(2);
    if (third == 0xA8 || third == 0xA9) return escape(third == 0xA8 ? 0x2028 : 0x2029, 3);
  }
  Unit unit;
  unit.text[unit.size++] = static_cast<char>(byte);
  if (byte >= 0xC0) {
    for (int next; unit.size < 4 && is_continuation(next = text.peek(unit.size));) {
      unit.text[unit.size++] = static_cast<char>(next);
    }
  }
  unit.consumed = unit.size;
  return unit;
}

#ifndef _WIN32
// Writes the line under the stream's lock, also where a signal handler
// installed without SA_RESTART (CPython installs its handlers so)
// interrupts the write. On a stream without a buffer, such as standard
// error, fwrite then returns what went out, with the stream's error flag set
// and errno EINTR: the rest is written again, never a part twice. A write of
// at most PIPE_BUF bytes to a pipe that a signal interrupts has written
// nothing, so the line still reaches a pipe in one write. A line written
// whole leaves errno as it was.
void write_all(std::FILE* stream, const char* line, std::size_t size) noexcept {
  const int host_errno = errno;
  ::flockfile(stream);
  const bool flags_were_clear = std::ferror(stream) == 0 && std::feof(stream) == 0;
  std::size_t written = 0;
  do {
    errno = 0;  // a short write that sets no errno (a wide stream) is not taken for an interruption
    written += std::fwrite(line + written, 1, size - written, stream);
  } while (written < size && errno == EINTR);
  // The flag that only interruptions set goes; one that a failure set, or
  // that the host's stream had before, stays.
  if (written == size && flags_were_clear) std::clearerr(stream);
  ::funlockfile(stream);
  if (written == size) errno = host_errno;
}
#else
// No signal interrupts a write on Windows; fwrite holds the stream's lock
// for the line.
void write_all(std::FILE* stream, const char* line, std::size_t size) noexcept { std::fwrite(line, 1, size, stream); }
#endif

}  // namespace

std::string cut(std::string message) {
  if (message.size() <= max_message_bytes) return message;
  std::size_t keep = max_message_bytes - cut_mark.size();
  // Back to the start of the character that would be split.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  message.resize(keep);
  message += cut_mark;
  return message;
}

void write_line(std::FILE* stream, std::initializer_list<std::string_view> parts) noexcept {
  // The whole line, built here and written by write_all under the stream's
  // lock. On the stack: a shared buffer would need a lock of its own, which
  // a fork could leave held in the child, and a thread-local one is
  // allocated on first use in a loaded library. Lines are printed after a
  // request's recursion has returned, never inside it, so the stack the
  // recursion's checks leave covers them.
  char line[max_line_bytes];
  constexpr std::size_t max_text_bytes = max_line_bytes - 1;  // room for the line feed
  std::size_t size = 0;
  std::size_t before_mark = 0;  // where the cut mark goes: the end of the last character it leaves room for
  bool cut_off = false;
  for (Joined text(parts.begin(), parts.end()); !text.done();) {
    const Unit unit = next_unit(text);
    if (size + unit.size > max_text_bytes) {
      cut_off = true;
      break;
    }
    std::memcpy(line + size, unit.text, unit.size);
    size += unit.size;
    if (size + cut_mark.size() <= max_text_bytes) before_mark = size;
    text.advance(unit.consumed);
  }
  if (cut_off) {
    std::memcpy(line + before_mark, cut_mark.data(), cut_mark.size());
    size = before_mark + cut_mark.size();
  }
  line[size++] = '\n';
  write_all(stream, line, size);
  std::fflush(stream);
}

}  // namespace brevlon::logger
