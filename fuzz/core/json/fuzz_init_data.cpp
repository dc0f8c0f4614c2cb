// Reads arbitrary bytes as the initialization data of a commit and walks
// whatever reads (its debug text touches every part of it).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/edge_json.h"
#include "core/model/debug_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = brevlon::edge::read_initialization_data(text);
  if (read) {
    auto shown = brevlon::debug_text::of(*read);
    (void)shown;
  }
  return 0;
}
