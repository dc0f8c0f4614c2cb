// The kept reductions of function fields: what a field request of a function
// node of the installed tree reduces to before it is applied, kept per
// installed data set so that each request costs only the application.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/model/expression.h"

namespace brevlon::reduce {

// The reductions a selected function field gets before it is applied, where
// nothing is bound around it and the selection gives it no fragments: a
// host's request of the root with the request's context, above all. Such a
// reduction depends only on the node and the data reduced against (splits,
// commit configuration), unless it draws random numbers; so one that drew
// none is kept and reused (the reducer decides which, reduce.cpp).
//
// A memo is made for one installed tree and keeps reductions of that tree's
// function nodes only. A function node made by a request (one inside an
// applied result that uses the outer argument) is new on every request:
// keeping its reduction would gain nothing and hold memory. The memo is
// bounded by the number of reductions and by the memory only they hold; a
// reduction that does not fit beside the kept ones empties it first. What it
// drops may be the last hold on large trees, which take long to free, so it
// goes to the caller, to be freed once the caller holds no lock. Shared by
// the threads reducing against the installed data.
class FunctionFieldMemo {
 public:
  struct Bounds {
    std::size_t entries = 256;
    // Of the nodes only the kept reductions hold, estimated (held()); none:
    // as much as the installed tree's nodes, and at least min_bytes.
    std::optional<std::size_t> bytes;
  };
  static constexpr std::size_t min_bytes = std::size_t{1} << 20;

  // What the memo holds: its reductions, and the estimated bytes of the
  // nodes that only they hold (freeing them would free those).
  struct Held {
    std::size_t entries = 0;
    std::size_t bytes = 0;
  };

  // Reductions the memo let go of.
  using Dropped = std::vector<expression::ExpressionPtr>;

  // A memo for the installed tree, which it holds, so that the addresses of
  // the tree's function nodes stay theirs. Walks the tree once.
  explicit FunctionFieldMemo(expression::ExpressionPtr installed);
  FunctionFieldMemo(expression::ExpressionPtr installed, Bounds bounds);

  // Whether the node is one of the installed tree's function nodes: those
  // whose reductions the memo keeps.
  bool keeps(const expression::Expression& function) const;

  // The kept reduction of the node, or none.
  std::optional<expression::ExpressionPtr> find(const expression::ExpressionPtr& function) const;

  // Keeps the reduction of one of the installed tree's function nodes,
  // unless it alone holds more than the bounds allow. When it does not fit
  // beside the kept reductions, those go to `dropped` first.
  void keep(const expression::ExpressionPtr& function, expression::ExpressionPtr reduced, Dropped& dropped);

  Held held() const;

 private:
  struct Kept {
    expression::ExpressionPtr reduced;
    std::size_t bytes;  // of the nodes only it holds
  };

  const expression::ExpressionPtr installed_;
  std::unordered_set<const expression::Expression*> functions_;  // of the installed tree; never changed once made
  Bounds bounds_;
  mutable std::mutex mutex_;
  std::unordered_map<const expression::Expression*, Kept> kept_;
  std::size_t held_bytes_ = 0;
};

// A memo as one reduction uses it: what the memo drops meanwhile goes to
// `dropped`, which the reduction's caller frees once it holds no lock.
struct MemoInUse {
  FunctionFieldMemo& memo;
  FunctionFieldMemo::Dropped& dropped;
};

}  // namespace brevlon::reduce
