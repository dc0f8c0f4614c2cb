#include "core/runtime/logger.h"

namespace brevlon::logger {

std::string cut(std::string message) {
  if (message.size() <= max_message_bytes) return message;
  std::size_t keep = max_message_bytes - cut_mark.size();
  // Back to the start of the character that would be split.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  message.resize(keep);
  message += cut_mark;
  return message;
}

void write_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

void Logger::log_error(std::string_view message) {
  // Only as much as cut can keep is copied.
  write_line(stderr, cut(std::string(message.substr(0, max_message_bytes + 1))));
}

}  // namespace brevlon::logger
