/*
 * Reads initialization data from a whole JSON text via json::from_text.
 */
#include "core/json/edge_json.h"

namespace brevlon::edge {

Result<InitializationData> read_initialization_data(std::string_view text) {
  return json::from_text<InitializationData>(text);
}

}  // namespace brevlon::edge
