#include "node_props.h"

#include "debug_text.h"

namespace brevlon::node_props {

void append_debug(std::string& out, const NodePropsType& type) {
  std::visit([&](const auto& variant) { debug_text::append(out, variant); }, type.kind);
}

void append_debug(std::string& out, const NodePropsError& error) {
  out += "GetField(";
  debug_text::append(out, error.get_field);
  out += ")";
}

}  // namespace brevlon::node_props
