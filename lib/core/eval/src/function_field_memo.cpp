#include "core/eval/function_field_memo.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/model/expression_children.h"

namespace brevlon::reduce {

namespace {

using expression::Expression;
using expression::ExpressionPtr;

template <class Visit>
void for_each_child_of(const Expression& node, Visit&& visit) {
  node.visit([&](const auto& payload) { expression::for_each_child(payload, visit); });
}

// The room of a node, estimated: the node with the reference count block it
// shares an allocation with, and for each child the room a field takes in an
// object's map. Text beyond what the node itself holds is left out.
constexpr std::size_t node_room = sizeof(Expression) + 2 * sizeof(void*);
constexpr std::size_t child_room = sizeof(std::pair<const std::string, ExpressionPtr>) + 3 * sizeof(void*);

std::size_t node_bytes(const Expression& node) {
  std::size_t children = 0;
  for_each_child_of(node, [&](const ExpressionPtr&) { ++children; });
  return node_room + children * child_room;
}

// Calls `visit` with every node of the tree once, with a work list instead
// of recursion, as deep trees need. Reductions share what they substitute,
// so a node held more than once may be reached along several paths: those
// are remembered, and the subtree below them is walked once.
template <class Visit>
void walk_tree(const Expression& root, Visit&& visit) {
  std::vector<const Expression*> pending{&root};
  std::unordered_set<const Expression*> shared_reached;
  while (!pending.empty()) {
    const Expression& node = *pending.back();
    pending.pop_back();
    visit(node);
    for_each_child_of(node, [&](const ExpressionPtr& child) {
      if (child.use_count() > 1 && !shared_reached.insert(child.get()).second) return;
      pending.push_back(child.get());
    });
  }
}

// The estimated bytes of the nodes that only the reduction holds, which
// freeing it would free: its root unless it is the function itself (nothing
// changed), and below that every node all of whose holders are such nodes.
// Nodes it shares with the installed tree have a holder there, so they never
// count. The reduction is not yet seen by any other thread, so the reference
// counts of its own nodes do not move meanwhile.
std::size_t own_bytes(const ExpressionPtr& reduced, const ExpressionPtr& function) {
  if (reduced == function) return 0;
  std::size_t bytes = 0;
  std::vector<const Expression*> own{reduced.get()};
  std::unordered_map<const Expression*, long> references_from_own;  // of nodes held more than once
  while (!own.empty()) {
    const Expression& node = *own.back();
    own.pop_back();
    bytes += node_bytes(node);
    for_each_child_of(node, [&](const ExpressionPtr& child) {
      const long holders = child.use_count();
      if (holders == 1 || ++references_from_own[child.get()] == holders) own.push_back(child.get());
    });
  }
  return bytes;
}

}  // namespace

FunctionFieldMemo::FunctionFieldMemo(ExpressionPtr installed) : FunctionFieldMemo(std::move(installed), Bounds{}) {}

FunctionFieldMemo::FunctionFieldMemo(ExpressionPtr installed, Bounds bounds)
    : installed_(std::move(installed)), bounds_(bounds) {
  std::size_t tree_bytes = 0;
  walk_tree(*installed_, [&](const Expression& node) {
    tree_bytes += node_bytes(node);
    if (node.kind() == Expression::Kind::Function) functions_.insert(&node);
  });
  if (!bounds_.bytes) bounds_.bytes = std::max(tree_bytes, min_bytes);
}

bool FunctionFieldMemo::keeps(const Expression& function) const { return functions_.contains(&function); }

std::optional<ExpressionPtr> FunctionFieldMemo::find(const ExpressionPtr& function) const {
  const std::scoped_lock lock(mutex_);
  const auto found = kept_.find(function.get());
  if (found == kept_.end()) return std::nullopt;
  return found->second.reduced;
}

void FunctionFieldMemo::keep(const ExpressionPtr& function, ExpressionPtr reduced, Dropped& dropped) {
  if (bounds_.entries == 0 || !keeps(*function)) return;
  const std::size_t bytes = own_bytes(reduced, function);
  if (bytes > *bounds_.bytes) return;
  std::unordered_map<const Expression*, Kept> emptied;
  {
    const std::scoped_lock lock(mutex_);
    if (kept_.contains(function.get())) return;  // kept by another thread meanwhile
    if (kept_.size() == bounds_.entries || held_bytes_ + bytes > *bounds_.bytes) {
      emptied.swap(kept_);
      held_bytes_ = 0;
    }
    kept_.emplace(function.get(), Kept{.reduced = std::move(reduced), .bytes = bytes});
    held_bytes_ += bytes;
  }
  for (auto& [node, kept] : emptied) dropped.push_back(std::move(kept.reduced));
}

FunctionFieldMemo::Held FunctionFieldMemo::held() const {
  const std::scoped_lock lock(mutex_);
  return Held{.entries = kept_.size(), .bytes = held_bytes_};
}

}  // namespace brevlon::reduce
