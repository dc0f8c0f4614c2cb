#include "c_interface/nodemap.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "platform/this_process.h"

namespace brevlon::nodemap {

namespace {

// Set by the first create_registry. A forked child keeps it set, and gets a
// registry of its own (process_object).
std::atomic<bool> registry_created{false};

// Registers `entry` under the first id from `next_id` on that `entries` does
// not hold. Before the counter has wrapped that is `next_id` itself, found by
// the one lookup that inserts; the scan runs only over ids in use after the
// wrap, and each of them is passed over once per round of the counter.
// try_emplace leaves `entry` alone when the id is taken.
template <class Entry>
std::uint32_t add_at_free_id(std::unordered_map<std::uint32_t, Entry>& entries, std::uint32_t& next_id, Entry entry) {
  std::uint32_t id = next_id;
  do {
    if (entries.try_emplace(id, std::move(entry)).second) {
      next_id = id + 1;
      return id;
    }
  } while (++id != next_id);
  throw std::length_error("every id is in use");
}

}  // namespace

std::uint32_t NodeMap::add_node(node::Handle node) { return add_at_free_id(nodes, next_node_id, std::move(node)); }

std::uint32_t NodeMap::add_iterator(node::ItemIterator iterator) {
  return add_at_free_id(iterators, next_iterator_id, std::move(iterator));
}

node::Handle NodeMap::remove_node(std::uint32_t id) {
  node::Handle removed;
  if (auto found = nodes.find(id); found != nodes.end()) {
    removed = std::move(found->second);
    nodes.erase(found);
  }
  evaluations.erase(id);
  return removed;
}

Result<node::Handle> NodeMap::find_node(std::uint32_t id) const {
  const auto found = nodes.find(id);
  if (found == nodes.end()) return Error{"node does not exist in map with id " + std::to_string(id)};
  return found->second;
}

Result<node::ItemIterator*> NodeMap::find_iterator(std::uint32_t id) {
  const auto found = iterators.find(id);
  if (found == iterators.end()) return Error{"iterator not found for id " + std::to_string(id)};
  return &found->second;
}

Registry::Registry(this_process::FromParent, const Registry& parent) {
  map.next_node_id = parent.map.next_node_id;
  map.next_iterator_id = parent.map.next_iterator_id;
}

Registry& create_registry() {
  Registry& registry = process_object<Registry>();
  registry_created.store(true, std::memory_order_release);
  return registry;
}

Result<OpenRegistry> open_registry() {
  if (!registry_created.load(std::memory_order_acquire)) return Error{"node map is not initialized"};
  return OpenRegistry(process_object<Registry>());
}

}  // namespace brevlon::nodemap
