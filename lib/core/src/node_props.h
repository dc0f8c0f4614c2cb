// The node types under which the host sees the flag tree, and the runtime's
// description of one node.
//
// expression.h includes this header (an expression reports its node type),
// so this header names the expression, the context and the node only by
// declaration and holds them through shared pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "describe.h"
#include "json_value.h"

namespace brevlon::expression {
class Expression;
}
namespace brevlon::context {
class Context;
}
namespace brevlon::node {
class Node;
}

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

// How a node was reached from its parent: a field request with its
// arguments, or an item of the parent's list. A node replays it on its
// parent to rebuild itself when newer data are installed.
struct UpdateStep {
  struct Field {
    std::string name;
    // A JSON object on nodes built successfully; on error nodes whatever the
    // host passed.
    json::Value arguments;
  };
  struct Item {
    std::uint64_t index = 0;  // zero-based position in the parent's list
  };

  std::variant<Field, Item> kind;
};

// The runtime's description of one node, and a node's state.
struct NodeProps {
  NodePropsType type = {};
  // The hash of the data the expression was made from; absent on a root
  // that was never filled and on error nodes.
  std::optional<std::string> hash = {};
  // Absent on the root and on the error nodes of get_error_node_props.
  std::optional<UpdateStep> step = {};
  // The node's reduced expression, shared and immutable; null on a root that
  // was never filled and on every error node.
  std::shared_ptr<const expression::Expression> expression = {};
  // The client the node belongs to, shared by all its nodes.
  std::shared_ptr<context::Context> context = {};
  // The node this one was reached from; null on the root.
  std::shared_ptr<node::Node> parent = {};

  // The root of a client as it starts: type None and nothing else but the
  // context. It fills itself from the installed data when first used.
  static NodeProps root(std::shared_ptr<context::Context> context);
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
