// The registry's id sequences and the registering of described nodes.
#include "c_interface/nodemap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "c_interface/result_records.h"

namespace brevlon::nodemap {
namespace {

// The largest uint32_t id; the cases below show that the counters step from it to 0.
constexpr std::uint32_t kLastId = 0xFFFFFFFF;

// A node with default props, for tests where only its identity matters.
node::Handle any_node() { return node::Node::create(node_props::NodeProps{}); }

// Props of an object node named `name`, used to probe the length limit on type names.
node_props::NodeProps object_named(std::string name) {
  node_props::NodeProps props;
  props.type.kind = node_props::NodePropsType::Object{std::move(name)};
  return props;
}

// Each add returns its sequence's counter and advances it; the node and iterator counters move
// independently.
TEST(NodeMap, NodesAndIteratorsCountFromZeroInSeparateSequences) {
  NodeMap map;
  EXPECT_EQ(map.add_node(any_node()), 0u);
  EXPECT_EQ(map.add_iterator(node::ItemIterator({})), 0u);
  EXPECT_EQ(map.add_node(any_node()), 1u);
  EXPECT_EQ(map.add_iterator(node::ItemIterator({})), 1u);
}

// Erasing id 0 straight from the map does not move the counter back: the next add still gets 1.
TEST(NodeMap, RemovedIdsAreNotHandedOutAgainBeforeTheWrap) {
  NodeMap map;
  map.add_node(any_node());
  map.nodes.erase(0);
  EXPECT_EQ(map.add_node(any_node()), 1u);
  map.add_iterator(node::ItemIterator({}));
  map.iterators.erase(0);
  EXPECT_EQ(map.add_iterator(node::ItemIterator({})), 1u);
}

// One of the registry's id sequences: its counter, how an entry is
// registered and freed, and how many it holds.
struct Sequence {
  const char* name;
  // A member pointer to the sequence's counter, so a case can place it anywhere, including just
  // before the wrap.
  std::uint32_t NodeMap::*next_id;
  std::uint32_t (*add)(NodeMap&);
  // Nodes are freed through remove_node, while iterators are erased from the map directly.
  void (*free)(NodeMap&, std::uint32_t);
  std::size_t (*size)(const NodeMap&);
};

const Sequence kSequences[] = {
    {"nodes", &NodeMap::next_node_id, [](NodeMap& map) { return map.add_node(any_node()); },
     [](NodeMap& map, std::uint32_t id) { map.remove_node(id); }, [](const NodeMap& map) { return map.nodes.size(); }},
    {"iterators", &NodeMap::next_iterator_id, [](NodeMap& map) { return map.add_iterator(node::ItemIterator({})); },
     [](NodeMap& map, std::uint32_t id) { map.iterators.erase(id); },
     [](const NodeMap& map) { return map.iterators.size(); }},
};

TEST(NodeMap, AfterTheWrapIdsInUseAreSkippedAndFreedOnesHandedOutAgain) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> registered;
    std::vector<std::uint32_t> freed;
    std::uint32_t next;
    std::vector<std::uint32_t> expected;
  };
  // Registered ids are placed by setting the counter before each add. For "in use across the
  // wrap", with the counter at kLastId, kLastId is taken and 0 and 1 are in use, so the first add
  // gives 2; 3 is in use, so the next two give 4 and then 5.
  const Case cases[] = {
      {"nothing in use: the counter's own ids", {}, {}, kLastId - 1, {kLastId - 1, kLastId, 0, 1}},
      {"in use across the wrap", {kLastId, 0, 1, 3}, {}, kLastId, {2, 4, 5}},
      {"freed ids come back in order", {kLastId - 1, 0, 1, 2}, {0, 2}, kLastId - 1, {kLastId, 0, 2, 3}},
  };
  for (const Sequence& sequence : kSequences) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << sequence.name << ": " << c.name);
      NodeMap map;
      for (const std::uint32_t id : c.registered) {
        map.*sequence.next_id = id;
        ASSERT_EQ(sequence.add(map), id);
      }
      for (const std::uint32_t id : c.freed) sequence.free(map, id);
      map.*sequence.next_id = c.next;
      std::vector<std::uint32_t> handed_out;
      for (std::size_t i = 0; i < c.expected.size(); ++i) handed_out.push_back(sequence.add(map));
      EXPECT_EQ(handed_out, c.expected);
      // Nothing registered before was replaced.
      EXPECT_EQ(sequence.size(map), c.registered.size() - c.freed.size() + c.expected.size());
    }
  }
}

// A root held over the wrap keeps its node and text; a freed node's id comes
// back without the text of its earlier node.
TEST(NodeMap, AnIdOverTheWrapNamesItsOwnNodeAndEvaluationText) {
  NodeMap map;
  const node::Handle root = any_node();
  ASSERT_EQ(map.add_node(root), 0u);
  map.evaluations[0] = "true";
  ASSERT_EQ(map.add_node(any_node()), 1u);
  map.evaluations[1] = "\"old\"";
  // remove_node returns the removed node and drops its evaluation text; removing the same id again
  // returns null.
  EXPECT_NE(map.remove_node(1), nullptr);
  EXPECT_FALSE(map.evaluations.contains(1));
  EXPECT_EQ(map.remove_node(1), nullptr);

  // With the counter at the last id, one add takes kLastId. The next wraps, skips root's 0, and
  // gives 1 with no stale text.
  map.next_node_id = kLastId;
  EXPECT_EQ(map.add_node(any_node()), kLastId);
  const node::Handle leaf = any_node();
  EXPECT_EQ(map.add_node(leaf), 1u);
  EXPECT_EQ(map.nodes.at(0), root);
  EXPECT_EQ(map.evaluations.at(0), "true");
  EXPECT_EQ(map.nodes.at(1), leaf);
  EXPECT_FALSE(map.evaluations.contains(1));
}

TEST(NodeMap, MissingIdsAreNamedInTheErrors) {
  NodeMap map;
  map.add_node(any_node());
  EXPECT_TRUE(map.find_node(0).ok());
  EXPECT_EQ(map.find_node(7).error().message, "node does not exist in map with id 7");
  EXPECT_EQ(map.find_iterator(4294967295u).error().message, "iterator not found for id 4294967295");
}

// The child's props hold the parent's handle, so the parent outlives its erasure from the map
// until the child is cleared too.
TEST(NodeMap, AReleasedNodeLivesOnWhileItsChildHoldsIt) {
  NodeMap map;
  const std::uint32_t parent_id = map.add_node(any_node());
  node_props::NodeProps child;
  child.parent = map.nodes.at(parent_id);
  std::weak_ptr<node::Node> parent = map.nodes.at(parent_id);
  map.add_node(node::Node::create(std::move(child)));
  map.nodes.erase(parent_id);
  EXPECT_FALSE(parent.expired());
  map.nodes.clear();
  EXPECT_TRUE(parent.expired());
}

TEST(GetNodeResult, ANameThatDoesNotFitRegistersNothingAndTakesNoId) {
  NodeMap map;
  map.next_node_id = 41;
  // A 256-byte name fails before any registration: nothing is stored and the counter stays at 41.
  auto too_long = result_records::get_node_result(map, object_named(std::string(256, 'x')));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "Can't fit string into SizedString");
  EXPECT_TRUE(map.nodes.empty());
  EXPECT_EQ(map.next_node_id, 41u);

  // 255 bytes is the longest name that fits, and since the failed call took no id, this call gets
  // 41.
  auto longest = result_records::get_node_result(map, object_named(std::string(255, 'x')));
  ASSERT_TRUE(longest.ok());
  EXPECT_EQ(longest->id, 41u);
  EXPECT_EQ(longest->node_type, NODE_TYPE_OBJECT);
  EXPECT_EQ(longest->object_type_name.len, 255);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(longest->object_type_name.data), 255), std::string(255, 'x'));
  EXPECT_TRUE(map.nodes.contains(41));
}

}  // namespace
}  // namespace brevlon::nodemap
