/*
 * Builds the starting root description of a client and prints a failed field request as GetField
 * wrapped around its error node's description.
 */
#include "core/runtime/node_props.h"

#include <utility>

#include "core/model/debug_text.h"

namespace brevlon::node_props {

NodeProps NodeProps::root(std::shared_ptr<context::Context> context) {
  return NodeProps{.type = {NodePropsType::None{}}, .context = std::move(context)};
}

void append_debug(std::string& out, const NodePropsError& error) {
  out += "GetField(";
  debug_text::append(out, error.get_field);
  out += ")";
}

}  // namespace brevlon::node_props
