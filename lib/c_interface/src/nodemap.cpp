#include "c_interface/nodemap.h"

#include <atomic>
#include <utility>

namespace brevlon::nodemap {

namespace {

// Set once by create_registry; a plain pointer, so nothing is destroyed at
// exit while clients' background threads may still run.
std::atomic<Registry*> created_registry{nullptr};

}  // namespace

std::uint32_t NodeMap::add_node(node::Handle node) {
  const std::uint32_t id = next_node_id++;
  nodes.insert_or_assign(id, std::move(node));
  return id;
}

std::uint32_t NodeMap::add_iterator(node::ItemIterator iterator) {
  const std::uint32_t id = next_iterator_id++;
  iterators.insert_or_assign(id, std::move(iterator));
  return id;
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

Registry& create_registry() {
  static Registry* const registry = [] {
    auto* created = new Registry();
    created_registry.store(created, std::memory_order_release);
    return created;
  }();
  return *registry;
}

Result<OpenRegistry> open_registry() {
  Registry* registry = created_registry.load(std::memory_order_acquire);
  if (registry == nullptr) return Error{"node map is not initialized"};
  return OpenRegistry(*registry);
}

}  // namespace brevlon::nodemap
