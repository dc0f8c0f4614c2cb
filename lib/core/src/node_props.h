// The node types under which the host sees the flag tree, and the runtime's
// description of one node.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "describe.h"

namespace brevlon::node_props {

// What the host may read from a node. The variant index is the type's
// number (None 0 ... Error 9).
struct NodePropsType {
  struct None {};
  struct String {};
  struct Enum {
    std::string value;
  };
  struct Bool {};
  struct Object {
    std::string object_type_name;
  };
  struct Int {};
  struct Float {};
  struct Void {};
  struct NotFullyReduced {};
  struct Error {};

  std::variant<None, String, Enum, Bool, Object, Int, Float, Void, NotFullyReduced, Error> kind;
};

// The runtime's description of one node.
struct NodeProps {
  NodePropsType type;
};

// The error of a failed field request. Its one kind, GetField, carries the
// description of the error node made for that request.
struct NodePropsError {
  NodeProps get_field;

  static constexpr std::string_view message = "failed to get field";
};

// The variants of NodePropsType print as records under their names: the
// eight without payload as the bare name ("Int"), the others as
// Enum { value: "v" } and Object { object_type_name: "T" }.
#define BREVLON_UNIT_VARIANT(Name)                                             \
  constexpr auto record_description(std::type_identity<NodePropsType::Name>) { \
    return describe::record<NodePropsType::Name>(#Name);                       \
  }
BREVLON_UNIT_VARIANT(None)
BREVLON_UNIT_VARIANT(String)
BREVLON_UNIT_VARIANT(Bool)
BREVLON_UNIT_VARIANT(Int)
BREVLON_UNIT_VARIANT(Float)
BREVLON_UNIT_VARIANT(Void)
BREVLON_UNIT_VARIANT(NotFullyReduced)
BREVLON_UNIT_VARIANT(Error)
#undef BREVLON_UNIT_VARIANT

constexpr auto record_description(std::type_identity<NodePropsType::Enum>) {
  using R = NodePropsType::Enum;
  return describe::record<R>("Enum", describe::field("value", &R::value));
}

constexpr auto record_description(std::type_identity<NodePropsType::Object>) {
  using R = NodePropsType::Object;
  return describe::record<R>("Object", describe::field("object_type_name", &R::object_type_name));
}

// Only the type is printed: NodeProps { type: Int }.
constexpr auto record_description(std::type_identity<NodeProps>) {
  return describe::record<NodeProps>("NodeProps", describe::field("type", &NodeProps::type));
}

void append_debug(std::string& out, const NodePropsType& type);
// GetField(NodeProps { type: Error })
void append_debug(std::string& out, const NodePropsError& error);

}  // namespace brevlon::node_props
