// Typed wrappers around a node for programs that use the core directly: each
// reads its node's value as one kind of JSON value. Any other value, or an
// evaluation error (which the evaluation has already logged), is reported
// through log_unexpected_value_error, and the caller's fallback is returned.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/runtime/node.h"
#include "core/runtime/node_props.h"

namespace brevlon::primitive_nodes {

// Accepts the value true.
class VoidNode {
 public:
  explicit VoidNode(node_props::NodeProps props) : node_(node::Node::create(std::move(props))) {}
  void get() const;

 private:
  node::Handle node_;
};

// Accepts any boolean.
class BooleanNode {
 public:
  explicit BooleanNode(node_props::NodeProps props) : node_(node::Node::create(std::move(props))) {}
  bool get(bool fallback) const;

 private:
  node::Handle node_;
};

// Accepts an integer in the signed 64-bit range; a float (even 3.0) is
// unexpected.
class IntNode {
 public:
  explicit IntNode(node_props::NodeProps props) : node_(node::Node::create(std::move(props))) {}
  std::int64_t get(std::int64_t fallback) const;

 private:
  node::Handle node_;
};

// Accepts any number; an integer is converted to the nearest double.
class FloatNode {
 public:
  explicit FloatNode(node_props::NodeProps props) : node_(node::Node::create(std::move(props))) {}
  double get(double fallback) const;

 private:
  node::Handle node_;
};

// Accepts any string.
class StringNode {
 public:
  explicit StringNode(node_props::NodeProps props) : node_(node::Node::create(std::move(props))) {}
  std::string get(std::string fallback) const;

 private:
  node::Handle node_;
};

}  // namespace brevlon::primitive_nodes
