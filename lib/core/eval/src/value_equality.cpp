/*
 * Decides whether two JSON values are equal, ignoring object members whose key starts with "__" on
 * both sides. Objects and arrays push their child pairs onto an explicit stack; any other pair,
 * including an object against a non-object, is decided by the values' own ==. The first mismatch
 * returns false, and an emptied stack returns true.
 */
#include "core/eval/value_equality.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace brevlon::reduce {

namespace {

// A key such as "__meta" is skipped, while "_a" still counts.
bool is_ignored_key(std::string_view key) { return key.starts_with("__"); }

std::size_t counted_key_count(const json::Object& object) {
  return static_cast<std::size_t>(
      std::count_if(object.begin(), object.end(), [](const auto& member) { return !is_ignored_key(member.first); }));
}

}  // namespace

bool values_are_equal(const json::Value& a, const json::Value& b) {
  // Pairs of nested values still to compare, so that deep values need no
  // deep recursion. It stays empty, without allocating, for two scalars.
  std::vector<std::pair<const json::Value*, const json::Value*>> pending;
  const json::Value* left = &a;
  const json::Value* right = &b;
  while (true) {
    if (left->is_object() && right->is_object()) {
      const json::Object& left_members = left->as_object();
      const json::Object& right_members = right->as_object();
      // Equal counted sizes, plus every counted left key found on the right, mean the counted key
      // sets match: {"a":1,"__x":2} equals {"a":1}.
      if (counted_key_count(left_members) != counted_key_count(right_members)) return false;
      for (const auto& [key, value] : left_members) {
        if (is_ignored_key(key)) continue;
        const auto found = right_members.find(key);
        if (found == right_members.end()) return false;
        pending.emplace_back(&value, &found->second);
      }
    } else if (left->is_array() && right->is_array()) {
      const json::Array& left_items = left->as_array();
      const json::Array& right_items = right->as_array();
      if (left_items.size() != right_items.size()) return false;
      for (std::size_t i = 0; i < left_items.size(); ++i) pending.emplace_back(&left_items[i], &right_items[i]);
    } else if (!(*left == *right)) {
      return false;
    }
    if (pending.empty()) return true;
    // Pairs are taken last in, first out, so the walk is depth-first; a mismatch anywhere still
    // gives false.
    std::tie(left, right) = pending.back();
    pending.pop_back();
  }
}

}  // namespace brevlon::reduce
