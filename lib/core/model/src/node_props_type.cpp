/*
 * Appends a debug form of a NodePropsType: whichever variant its kind holds.
 */
#include "core/model/node_props_type.h"

#include "core/model/debug_text.h"

namespace brevlon::node_props {

void append_debug(std::string& out, const NodePropsType& type) {
  std::visit([&](const auto& variant) { debug_text::append(out, variant); }, type.kind);
}

}  // namespace brevlon::node_props
