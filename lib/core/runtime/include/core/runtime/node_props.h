// The runtime's description of one node: its type, the data it was made
// from, how it was reached and the handles of its client and parent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/model/describe.h"
#include "core/model/expression.h"
#include "core/model/node_props_type.h"
#include "platform/json_value.h"

namespace brevlon::context {
class Context;
}
namespace brevlon::node {
class Node;
}

namespace brevlon::node_props {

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
  // The host's handle on the client the node belongs to (context::Handle),
  // shared by all its nodes.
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

// Only the type is printed: NodeProps { type: Int }.
constexpr auto record_description(std::type_identity<NodeProps>) {
  return describe::record<NodeProps>("NodeProps", describe::field("type", &NodeProps::type));
}

// GetField(NodeProps { type: Error })
void append_debug(std::string& out, const NodePropsError& error);

}  // namespace brevlon::node_props
