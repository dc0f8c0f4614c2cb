// Freeing trees and chains in constant stack. A structure whose nodes own
// their children (expression trees, JSON values, chains of runtime nodes)
// is freed by plain destructors one stack frame per level, and such
// structures can be far deeper than a thread's stack: reduction doubles
// the depth of a tree with each application, and the last reference may go
// on a host thread with a small stack or on a library thread.
//
// So the destructor of such a node hands the children that would die with
// it to a work list of its thread instead of letting them die inside it:
//
//   Node::~Node() {
//     teardown::WorkList<Child>::release([this](auto take) {
//       for (Child& child : children_) if (dies_with_this_node(child)) take(child);
//     });
//   }
//
// The first such destructor on a thread drains the list: it frees the
// children one at a time, and each of their destructors only adds its own
// children to the list and returns. The stack stays a few frames deep
// whatever the depth, and each node is handled once, so freeing stays
// linear in the size.
//
// Nodes shared through shared pointers go through hand_over_shared: a
// child whose only reference is this one is taken, and the reference to
// any other child is dropped at once, before anything else runs on this
// thread. Dropped later (with the node's members, or after the list was
// drained) it could be the last one by then: a node holding the same child
// twice, or a child also held by a node freed from the list meanwhile,
// would see the child die inside its destructor, and chains of such nodes
// would recurse again. Only another thread dropping its reference at that
// very moment can make a child die inside a destructor: one level, not a
// chain. A node only changes its own members, inside its own destructor,
// so shared nodes need no more care than a shared pointer already takes.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace brevlon::teardown {

// The work list of the links of type Link (a shared pointer to a node, or
// a node held by value) that the calling thread has still to free.
template <class Link>
class WorkList {
 public:
  // Calls `hand_over(take)`, where `take(link)` moves the link into the
  // thread's list, and frees the list's links unless an outer release on
  // this thread is already doing so. A link that cannot be added for want
  // of memory stays where it is and dies with its owner, as it would have
  // without a list.
  template <class HandOver>
  static void release(HandOver hand_over) noexcept {
    Pending own;
    Pending* pending = nullptr;  // found at the first take: most releases take nothing
    hand_over([&](Link& link) noexcept {
      if (pending == nullptr) pending = draining_ != nullptr ? draining_ : &own;
      pending->push(link);
    });
    if (pending != &own) return;
    draining_ = &own;
    while (!own.empty()) {
      // The link dies here, and with it maybe its node, whose destructor
      // adds to the list.
      Link link = own.pop();
    }
    draining_ = nullptr;
  }

 private:
  // A stack of links: the first few in place, so that freeing a small tree
  // or a chain (one link at a time) allocates nothing. Making one costs a
  // few stores.
  class Pending {
   public:
    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
      while (size_ > 0) slots_[--size_].link.~Link();
    }

    bool empty() const { return size_ == 0 && overflow_.empty(); }
    void push(Link& link) noexcept {
      if (size_ < std::size(slots_)) {
        new (&slots_[size_].link) Link(std::move(link));
        ++size_;
        return;
      }
      try {
        overflow_.push_back(std::move(link));
      } catch (const std::bad_alloc&) {  // the link is left as it was
      }
    }
    // The last link pushed; the list must not be empty.
    Link pop() noexcept {
      if (overflow_.empty()) {
        Link& last = slots_[--size_].link;
        Link link = std::move(last);
        last.~Link();
        return link;
      }
      Link link = std::move(overflow_.back());
      overflow_.pop_back();
      return link;
    }

   private:
    // Room for a link, made and unmade only by push and pop.
    union Slot {
      Slot() {}
      ~Slot() {}
      Link link;
    };

    Slot slots_[8];
    std::size_t size_ = 0;
    std::vector<Link> overflow_;
  };

  // The list being drained on this thread, or null.
  static inline constinit thread_local Pending* draining_ = nullptr;
};

// Hands a child held by a shared pointer over to `take` when this is its
// only reference and `may_recurse(child)` says it may hold links of its
// own, and drops the reference otherwise. The child is looked at only when
// it is taken: a shared one may be far away in memory.
template <class Take, class T, class MayRecurse>
void hand_over_shared(Take& take, std::shared_ptr<T>& child, MayRecurse may_recurse) noexcept {
  if (child.use_count() == 1 && may_recurse(*child)) {
    take(child);
  } else {
    child.reset();
  }
}
template <class Take, class T>
void hand_over_shared(Take& take, std::shared_ptr<T>& child) noexcept {
  hand_over_shared(take, child, [](const T&) { return true; });
}

}  // namespace brevlon::teardown
