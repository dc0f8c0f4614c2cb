// Reads arbitrary bytes as the JSON text of one expression: straight from
// the text where its "type" comes first. It must read the same when it is
// nested in an expression whose "type" comes last, which buffers its members
// and reads everything in them from the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/expression_json.h"
#include "core/model/debug_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brevlon::expression;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto outermost = read_expression(text);
  if (!outermost) return 0;

  const std::string shown = brevlon::debug_text::of(**outermost);
  auto nested = read_expression(R"({"id":"l","items":[)" + std::string(text) + R"(],"type":"ListExpression"})");
  if (!nested) {
    // Two more levels of nesting may pass the limit; nothing else may fail.
    if (nested.error().message.find("recursion limit exceeded") == std::string::npos) std::abort();
    return 0;
  }
  const auto& items = (*nested)->get_if<ListExpression>()->items;
  if (items.size() != 1 || brevlon::debug_text::of(*items[0]) != shown) std::abort();
  return 0;
}
