#include "core/runtime/logger.h"

#include <string>

namespace brevlon::logger {

void write_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

void Logger::log_error(std::string_view message) { write_line(stderr, message); }

}  // namespace brevlon::logger
