// The nodes through which the host walks a client's flag tree: the root,
// every child reached by a field request and every item of a list. A node
// holds the expression found at its position, reduced against the data that
// were installed when it was made, the hash of those data, and the step by
// which it was reached from its parent. When the context installs data with
// another hash, a node rebuilds itself at its next field or item request:
// the root takes the new data's expression, any other node replays its step
// on its parent, which first refreshes itself in the same way.
//
// Locking: each node has its own reader-writer lock. The functions of
// NodeInner run with that lock held and never take it; the public functions
// of Node take it themselves. Lock order: a child's lock before its parent's
// (a refresh replays the child's step on the parent), and a node's lock
// before its context's. Context::log_error is never called while the
// context's lock is held.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/eval/evaluate.h"
#include "core/eval/function_field_memo.h"
#include "core/runtime/node_props.h"
#include "platform/json_value.h"
#include "platform/result.h"
#include "platform/shared_mutex.h"

namespace brevlon::node {

using node_props::NodeProps;
using node_props::NodePropsError;
using node_props::UpdateStep;

using Handle = std::shared_ptr<Node>;

// What evaluating a node yields.
using Evaluation = Result<json::Value, evaluate::EvaluationError>;

// The state of one node, read and changed under the node's lock. Its
// functions take the context's lock where they need it, and may call the
// parent's requests (child before parent), but never take this node's lock.
struct NodeInner {
  NodeProps props;

  // Whether the node must be rebuilt before it serves a field or item
  // request: data are installed, and the node has no hash or another one.
  bool check_for_update() const;

  // Rebuilds the node in place from the installed data (the root) or by
  // replaying its step on its parent. On failure the state is unchanged.
  // What the client's memo of function fields drops meanwhile goes to
  // `dropped` (Node::get_field). Needs the write lock.
  Result<void> update(reduce::FunctionFieldMemo::Dropped& dropped);

  // The description of the field `name` of the node's object, reduced with
  // the arguments (a JSON object) under a selection of that one field; only
  // that field is reduced, the rest of the object is not touched. The
  // description's step is left for the caller to set. `self` is this node's
  // handle, the parent of the description. What the client's memo of
  // function fields drops meanwhile goes to `dropped`.
  Result<NodeProps> get_field(const Handle& self, const std::string& name, const json::Value& arguments,
                              reduce::FunctionFieldMemo::Dropped& dropped) const;

  // The descriptions of the items of the node's list, each carrying the
  // list's logs and one counted evaluation of the list.
  Result<std::vector<NodeProps>> get_items(const Handle& self) const;
};

// One node, always owned through a Handle; copying the handle shares it.
// A node holds its parent's handle and the host's handle on its client
// (context::Handle), so it keeps both alive.
class Node : public std::enable_shared_from_this<Node> {
  struct Passkey {};

 public:
  // Wraps the description into a new node.
  static Handle create(NodeProps props);

  Node(Passkey, NodeProps props);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Frees the chain of parents that die with the node through a work list
  // (platform/teardown.h): a chain of any length is freed in constant stack.
  ~Node();

  // The child reached by the field `name` with the arguments (a JSON
  // object). Refreshes the node first. Never fails towards the caller
  // without a node: every failure is logged through the context and yields
  // an error node (type Error, the Field step with the arguments as given,
  // no hash, no expression, this node as parent).
  Result<NodeProps, NodePropsError> get_field(std::string name, json::Value arguments);
  // The same, leaving in `dropped` what the client's memo of function fields
  // let go of meanwhile: it may be the last hold on large trees, which take
  // long to free, so the caller frees it once it holds no lock (the form
  // above frees it on return, after this node's and the client's locks).
  Result<NodeProps, NodePropsError> get_field(std::string name, json::Value arguments,
                                              reduce::FunctionFieldMemo::Dropped& dropped);

  // The descriptions of the items of the node's list, in order. Refreshes
  // the node first. A failure is logged through the context and returned.
  Result<std::vector<NodeProps>> get_items();

  // The node's value, as it stands (a stale node is not refreshed). The
  // evaluation's counts, events and exposures go to the context's logger;
  // an error is logged through the context and returned.
  Evaluation evaluate() const;

  // The readable path from the root: {} for the root, then per step
  // " > name(arguments as compact sorted JSON)" or " > [index]"; a node
  // without a step shows {}.
  std::string get_path() const;

  // An error node whose parent is this node: type Error, and nothing else
  // but the context.
  NodeProps get_error_node_props();

  // Logs "Unexpected type error at " and the path, for every node.
  void log_unexpected_type_error() const;

  // Logs "Unexpected value error at ", the path, ": " and the debug text of
  // the value (Ok(Bool(false)), Err(MissingExpression)); nothing on an
  // error node.
  void log_unexpected_value_error(Evaluation value) const;

  // Forward to the node's client: both act on the whole client. They may
  // block (see Context), and hold no lock of the node meanwhile.
  void wait_for_initialization() const;
  void close() const;

  // Uploads what the client's logger holds, now, on the calling thread; a
  // failure is written to standard error.
  void flush_logs() const;

  // A copy of the node's state.
  NodeProps props() const;

 private:
  // The node's client, read under the node's lock.
  std::shared_ptr<context::Context> client() const;

  mutable shared_mutex::SharedMutex lock_;
  NodeInner inner_;
};

// The item descriptions of one get_items, handed out one at a time in list
// order. Each description holds its parent node and the context, so the
// iterator keeps both alive; it has no tie to any thread and may be moved
// between threads.
class ItemIterator {
 public:
  explicit ItemIterator(std::vector<NodeProps> items) : items_(std::move(items)) {}

  // The next description, or nothing once all were handed out.
  std::optional<NodeProps> next();

 private:
  std::vector<NodeProps> items_;
  std::size_t next_ = 0;
};

}  // namespace brevlon::node
