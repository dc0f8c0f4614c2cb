/*
 * Fills the fixed-layout records the host reads, each starting from an all-zero value so that
 * every field and padding byte not set reads as zero. Node records take the NodeType code and the
 * object and enum names of a description. Only after both names fit is the node created and
 * registered, so a failing name leaves the registry and its counter unchanged. The error and
 * exhausted forms set only their flags and, where they carry a nested node, its Other type.
 */
#include "c_interface/result_records.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

namespace brevlon::result_records {

namespace {

// The records are plain bytes; starting from all zeros writes every padding
// byte as zero.
template <class Record>
Record zeroed() {
  // memset yields a usable value only for trivially copyable records; this rejects any record with
  // constructors or owned memory.
  static_assert(std::is_trivially_copyable_v<Record>);
  Record record;
  std::memset(&record, 0, sizeof record);
  return record;
}

NodeResult other_node() {
  auto result = zeroed<NodeResult>();
  result.node_type = NODE_TYPE_OTHER;
  return result;
}

}  // namespace

Result<SizedString> to_sized_string(std::string_view text) {
  auto sized = zeroed<SizedString>();
  // A text exactly as long as data fits, with no terminating zero after it; len tells the host
  // where it ends.
  if (text.size() > sizeof sized.data) return Error{std::string(sized_string_error)};
  std::copy(text.begin(), text.end(), sized.data);
  sized.len = static_cast<std::uint8_t>(text.size());
  return sized;
}

NodeType node_type_code(const node_props::NodePropsType& type) {
  using T = node_props::NodePropsType;
  // Each named alternative maps to its code; any other alternative falls through to Other.
  return std::visit(
      [](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, T::String>) return NODE_TYPE_STRING;
        if constexpr (std::is_same_v<K, T::Enum>) return NODE_TYPE_ENUM;
        if constexpr (std::is_same_v<K, T::Int>) return NODE_TYPE_INT;
        if constexpr (std::is_same_v<K, T::Float>) return NODE_TYPE_FLOAT;
        if constexpr (std::is_same_v<K, T::Bool>) return NODE_TYPE_BOOL;
        if constexpr (std::is_same_v<K, T::Object>) return NODE_TYPE_OBJECT;
        if constexpr (std::is_same_v<K, T::Void>) return NODE_TYPE_VOID;
        return NODE_TYPE_OTHER;
      },
      type.kind);
}

Result<SizedString> get_object_type_name(const node_props::NodeProps& props) {
  const auto* object = std::get_if<node_props::NodePropsType::Object>(&props.type.kind);
  // A description of another kind gives an empty text of length zero, which always fits.
  return to_sized_string(object ? std::string_view(object->object_type_name) : std::string_view());
}

Result<SizedString> get_enum_value(const node_props::NodeProps& props) {
  const auto* enumeration = std::get_if<node_props::NodePropsType::Enum>(&props.type.kind);
  return to_sized_string(enumeration ? std::string_view(enumeration->value) : std::string_view());
}

Result<NodeResult> get_node_result(nodemap::NodeMap& map, node_props::NodeProps props) {
  auto result = zeroed<NodeResult>();
  result.node_type = node_type_code(props.type);
  BREVLON_TRY(object_type_name, get_object_type_name(props));
  BREVLON_TRY(enum_value, get_enum_value(props));
  result.object_type_name = object_type_name;
  result.enum_value = enum_value;
  // Registering is the last step, so an early return from either name leaves the node map and its
  // counter as they were.
  result.id = map.add_node(node::Node::create(std::move(props)));
  return result;
}

NodeResult node_result_error() {
  auto result = other_node();
  // The type is Other with has_error set; id and both names stay zero.
  result.has_error = 1;
  return result;
}

IteratorNextResult iterator_item(const NodeResult& node) {
  auto result = zeroed<IteratorNextResult>();
  result.node = node;
  return result;
}

IteratorNextResult iterator_exhausted() {
  auto result = zeroed<IteratorNextResult>();
  result.done = 1;
  // Done without error; the nested node is Other with no error flag.
  result.node = other_node();
  return result;
}

IteratorNextResult iterator_error() {
  auto result = zeroed<IteratorNextResult>();
  result.done = 1;
  result.has_error = 1;
  // The error form sets done as well as has_error, and nests the node error form.
  result.node = node_result_error();
  return result;
}

ItemsResult items_result(std::uint32_t iterator_id) {
  auto result = zeroed<ItemsResult>();
  result.iterator_id = iterator_id;
  return result;
}

ItemsResult items_error() {
  auto result = zeroed<ItemsResult>();
  result.has_error = 1;
  return result;
}

EvaluationResult evaluation_result(const std::string& stored_text) {
  auto result = zeroed<EvaluationResult>();
  // The pointer aliases the stored string and becomes invalid once that string is replaced or
  // erased; len counts no terminating zero.
  result.json = reinterpret_cast<const std::uint8_t*>(stored_text.data());
  result.len = stored_text.size();
  return result;
}

EvaluationResult evaluation_error() {
  auto result = zeroed<EvaluationResult>();
  result.has_error = 1;
  return result;
}

}  // namespace brevlon::result_records
