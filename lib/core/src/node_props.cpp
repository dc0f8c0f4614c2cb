/*
 * Builds the starting root description of a client and prints node types and failed field requests
 * in their debug form.
 */
#include "node_props.h"

#include <utility>

#include "debug_text.h"

namespace brevlon::node_props {

NodeProps NodeProps::root(std::shared_ptr<context::Context> context) {
  return NodeProps{.type = {NodePropsType::None{}}, .context = std::move(context)};
}

void append_debug(std::string& out, const NodePropsType& type) {
  // Dispatches on the active variant, so each one prints through its own record description.
  std::visit([&](const auto& variant) { debug_text::append(out, variant); }, type.kind);
}

void append_debug(std::string& out, const NodePropsError& error) {
  out += "GetField(";
  debug_text::append(out, error.get_field);
  out += ")";
}

}  // namespace brevlon::node_props
