// The registry of everything the host names by a 32-bit id: nodes, item
// iterators, and the JSON text of each node's last evaluation. One
// process-wide registry, created by the first `create` and never destroyed,
// serves every client; its one lock serialises the exported calls, except
// while close, flush and wait block: they hold it only to find their node.
// A forked child starts with an empty registry of its own, whatever lock a
// thread of its parent held, that counts on from its parent's ids: the
// parent's ids name nothing there until the counters wrap, and the parent's
// clients stay untouched.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/runtime/node.h"
#include "platform/result.h"
#include "platform/this_process.h"

namespace brevlon::nodemap {

struct NodeMap {
  std::unordered_map<std::uint32_t, node::Handle> nodes;
  std::unordered_map<std::uint32_t, node::ItemIterator> iterators;
  // Keyed by node id, only for registered nodes; the host holds pointers
  // into these texts.
  std::unordered_map<std::uint32_t, std::string> evaluations;
  // Where the search for the next free id starts. Node and iterator ids are
  // separate 32-bit sequences handed out in order from 0: until the counter
  // wraps from 4294967295 to 0 each registration takes the counter's id;
  // after it, ids still in use are skipped. So an id is handed out again only
  // once it was freed, and a host never finds its id naming another entry.
  std::uint32_t next_node_id = 0;
  std::uint32_t next_iterator_id = 0;

  // Each registers under the first id from its counter on that is not in use
  // and moves the counter past it; it throws std::length_error should every
  // id be in use, which memory never allows.
  std::uint32_t add_node(node::Handle node);
  std::uint32_t add_iterator(node::ItemIterator iterator);
  // Unregisters the node and drops its evaluation text, so that its id comes
  // back without it. Returns the node, null if the id was not registered,
  // for the caller to release after the registry's lock.
  node::Handle remove_node(std::uint32_t id);

  // "node does not exist in map with id N" when the id is not registered.
  Result<node::Handle> find_node(std::uint32_t id) const;
  // "iterator not found for id N" when the id is not registered.
  Result<node::ItemIterator*> find_iterator(std::uint32_t id);
};

// The registry with its lock. No exported function calls another, so the
// lock need not be re-entrant. Nothing waits on the network or on a task
// while holding it.
struct Registry {
  Registry() = default;
  // A forked child's: empty, with its parent's counters, which are all it
  // reads of the parent's copy.
  Registry(this_process::FromParent, const Registry& parent);

  std::mutex lock;
  NodeMap map;
};

// Creates the registry on the first call, from any number of threads at
// once; it lives until the process ends, so no destructor of it ever runs
// (a process_object).
Registry& create_registry();

// The registry under its lock, held until the value is destroyed.
class OpenRegistry {
 public:
  explicit OpenRegistry(Registry& registry) : lock_(registry.lock), map_(registry.map) {}
  NodeMap& operator*() const { return map_; }
  NodeMap* operator->() const { return &map_; }

 private:
  std::unique_lock<std::mutex> lock_;
  NodeMap& map_;
};

// What every export but `create` begins with: fails with "node map is not
// initialized" before the first `create`, without touching any lock.
Result<OpenRegistry> open_registry();

}  // namespace brevlon::nodemap
