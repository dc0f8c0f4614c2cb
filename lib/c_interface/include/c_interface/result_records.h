// The records that carry results to the host (brevlon.h), their error
// forms, and the turning of a node description into a registered node and
// its NodeResult.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "brevlon.h"
#include "c_interface/nodemap.h"
#include "core/runtime/node_props.h"
#include "platform/result.h"

namespace brevlon::result_records {

inline constexpr std::string_view sized_string_error = "Can't fit string into SizedString";

// The text in a SizedString; 256 bytes or more do not fit.
Result<SizedString> to_sized_string(std::string_view text);

// The NodeType code of a node type (Other for None, NotFullyReduced, Error).
NodeType node_type_code(const node_props::NodePropsType& type);

// The object type name of an Object description, else the empty text.
Result<SizedString> get_object_type_name(const node_props::NodeProps& props);
// The value of an Enum description, else the empty text.
Result<SizedString> get_enum_value(const node_props::NodeProps& props);

// Registers the described node under the next node id and returns its
// record. When a name does not fit, nothing is registered and the node
// counter stays as it was.
Result<NodeResult> get_node_result(nodemap::NodeMap& map, node_props::NodeProps props);

// Every byte zero but the flags of each form.
NodeResult node_result_error();
IteratorNextResult iterator_item(const NodeResult& node);
IteratorNextResult iterator_exhausted();
IteratorNextResult iterator_error();
ItemsResult items_result(std::uint32_t iterator_id);
ItemsResult items_error();
// Points at the stored text, which must outlive the host's use of it.
EvaluationResult evaluation_result(const std::string& stored_text);
EvaluationResult evaluation_error();

}  // namespace brevlon::result_records
