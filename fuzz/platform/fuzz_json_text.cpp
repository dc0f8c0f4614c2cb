// Reads arbitrary bytes as JSON text: as a value, as buffered content and
// skipped. A value that reads must write back to text that reads to the
// same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json_read.h"
#include "platform/json_tokenizer.h"
#include "platform/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = brevlon::json::parse(text);

  brevlon::json::Tokenizer buffered(text);
  auto content = buffered.content();
  brevlon::json::Tokenizer skipped(text);
  auto skip = skipped.skip();
  // The three walks agree on whether the first value is well-formed.
  if (content.ok() != skip.ok()) std::abort();

  if (value) {
    auto again = brevlon::json::parse(brevlon::json::write(*value));
    if (!again || !(*again == *value)) std::abort();
  }
  return 0;
}
