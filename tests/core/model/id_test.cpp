#include "core/model/id.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model/debug_text.h"

namespace brevlon::expression {
namespace {

TEST(Id, CopiesShareTheTextAndCompareByIt) {
  const Id id("5b0f6a4e-2c1d-4e8f-9a7b-3c2d1e0f9a8b");
  const Id copy = id;
  EXPECT_EQ(copy.view().data(), id.view().data());
  EXPECT_EQ(copy, id);
  EXPECT_EQ(Id(std::string(id.view())), id);
  EXPECT_EQ(id, "5b0f6a4e-2c1d-4e8f-9a7b-3c2d1e0f9a8b");
  EXPECT_FALSE(id == Id("other"));

  Id source = copy;
  Id moved = std::move(source);
  EXPECT_EQ(moved, id);
  moved = Id();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved, "");
  EXPECT_EQ(Id(""), Id());
  EXPECT_EQ(debug_text::of(Id("a\"b")), R"("a\"b")");
  EXPECT_EQ(id.hash(), std::hash<std::string>{}("5b0f6a4e-2c1d-4e8f-9a7b-3c2d1e0f9a8b"));
  EXPECT_EQ(Id().hash(), std::hash<std::string>{}(""));
}

// Logs count evaluations by id, and their debug texts list the counts in
// the map's order: keyed by ids, a map must keep the order it has keyed by
// the ids' texts, whatever the insertions and rehashes.
TEST(Id, MapsKeyedByIdsIterateAsMapsKeyedByTheirTexts) {
  std::unordered_map<std::string, int> by_text;
  std::unordered_map<Id, int, IdHash> by_id;
  for (int i = 0; i < 300; ++i) {
    const std::string key = "node-" + std::to_string(i * 7919 % 1000);
    by_text[key] += i;
    by_id[Id(key)] += i;
    if (i % 50 == 0) {
      by_text.erase("node-0");
      by_id.erase(Id("node-0"));
    }
  }
  const std::unordered_map<Id, int, IdHash> copied = by_id;
  std::vector<std::pair<std::string, int>> text_order(by_text.begin(), by_text.end());
  std::vector<std::pair<std::string, int>> id_order;
  for (const auto& [id, value] : copied) id_order.emplace_back(id.str(), value);
  EXPECT_EQ(id_order, text_order);
}

}  // namespace
}  // namespace brevlon::expression
