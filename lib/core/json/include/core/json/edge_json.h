// The JSON readers of the edge module: the initialization data, read from a
// whole text (the host's argument or a response body), and the language tag
// ("python", "rust", "go", or {"go": null}).
#pragma once

#include <string_view>

#include "core/json/describe_json.h"
#include "core/json/expression_json.h"
#include "core/json/split_json.h"
#include "core/model/edge.h"
#include "platform/result.h"

namespace brevlon::json {

template <>
struct Reader<edge::Language> : TokenReader<edge::language_tokens> {};

}  // namespace brevlon::json

namespace brevlon::edge {

// Reads the initialization data of a whole JSON text: UTF-8 text or the
// bytes of a response body. Only whitespace may follow the document; errors
// end with " at line L column C".
Result<InitializationData> read_initialization_data(std::string_view text);

}  // namespace brevlon::edge
