// The registry's id sequences and the registering of described nodes.
#include "c_interface/nodemap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "c_interface/result_records.h"

namespace brevlon::nodemap {
namespace {

constexpr std::uint32_t kLastId = 0xFFFFFFFF;

node::Handle any_node() { return node::Node::create(node_props::NodeProps{}); }

node_props::NodeProps object_named(std::string name) {
  node_props::NodeProps props;
  props.type.kind = node_props::NodePropsType::Object{std::move(name)};
  return props;
}

TEST(NodeMap, NodesAndIteratorsCountFromZeroInSeparateSequences) {
  NodeMap map;
  EXPECT_EQ(map.add_node(any_node()), 0u);
  EXPECT_EQ(map.add_iterator(node::ItemIterator({})), 0u);
  EXPECT_EQ(map.add_node(any_node()), 1u);
  EXPECT_EQ(map.add_iterator(node::ItemIterator({})), 1u);
}

TEST(NodeMap, RemovedIdsAreNotHandedOutAgainBeforeTheWrap) {
  NodeMap map;
  map.add_node(any_node());
  map.nodes.erase(0);
  EXPECT_EQ(map.add_node(any_node()), 1u);
  map.add_iterator(node::ItemIterator({}));
  map.iterators.erase(0);
  EXPECT_EQ(map.add_iterator(node::ItemIterator({})), 1u);
}

TEST(NodeMap, NodeIdsWrapAndReplaceTheNodeStillRegisteredButNotItsEvaluation) {
  NodeMap map;
  EXPECT_EQ(map.add_node(any_node()), 0u);
  std::weak_ptr<node::Node> first = map.nodes.at(0);
  map.evaluations[0] = "true";
  map.next_node_id = kLastId;
  EXPECT_EQ(map.add_node(any_node()), kLastId);
  const node::Handle replacement = any_node();
  EXPECT_EQ(map.add_node(replacement), 0u);
  EXPECT_EQ(map.next_node_id, 1u);
  EXPECT_EQ(map.nodes.at(0), replacement);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(map.evaluations.at(0), "true");
  EXPECT_EQ(map.nodes.size(), 2u);
}

TEST(NodeMap, IteratorIdsWrapAndReplaceTheIteratorStillRegistered) {
  NodeMap map;
  node_props::NodeProps item;
  item.type.kind = node_props::NodePropsType::Bool{};
  map.add_iterator(node::ItemIterator({item}));
  map.next_iterator_id = kLastId;
  EXPECT_EQ(map.add_iterator(node::ItemIterator({})), kLastId);
  EXPECT_EQ(map.add_iterator(node::ItemIterator({})), 0u);
  // The empty replacement, not the one-item iterator, now answers to id 0.
  EXPECT_FALSE(map.iterators.at(0).next().has_value());
  EXPECT_EQ(map.iterators.size(), 2u);
}

TEST(NodeMap, MissingIdsAreNamedInTheErrors) {
  NodeMap map;
  map.add_node(any_node());
  EXPECT_TRUE(map.find_node(0).ok());
  EXPECT_EQ(map.find_node(7).error().message, "node does not exist in map with id 7");
  EXPECT_EQ(map.find_iterator(4294967295u).error().message, "iterator not found for id 4294967295");
}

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
  auto too_long = result_records::get_node_result(map, object_named(std::string(256, 'x')));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "Can't fit string into SizedString");
  EXPECT_TRUE(map.nodes.empty());
  EXPECT_EQ(map.next_node_id, 41u);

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
