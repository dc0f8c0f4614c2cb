// Freeing JSON values: nested arrays and objects of any depth are freed on
// a small stack.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "platform/json_value.h"
#include "support/stack_thread.h"

namespace brevlon::json {
namespace {

constexpr std::size_t tiny_stack = std::size_t{64} << 10;
constexpr std::size_t levels = 100'000;

// One level of nesting around the value below it.
struct Nesting {
  const char* name;
  std::function<Value(Value below)> wrap;
};

Value array_of(Value below) {
  Array array;
  array.push_back(std::move(below));
  return array;
}

Value object_of(Value below) {
  Object object;
  object.emplace("k", std::move(below));
  return object;
}

TEST(JsonValueTeardown, DeepValuesAreFreedOnASmallStack) {
  const Nesting nestings[] = {
      {"arrays", array_of},
      {"objects", object_of},
      {"arrays and objects with scalar and empty neighbours",
       [](Value below) {
         Array array;
         array.push_back(1);
         array.push_back(Object{});
         array.push_back(object_of(std::move(below)));
         array.push_back("text");
         array.push_back(Array{});
         return Value(std::move(array));
       }},
  };
  for (const Nesting& nesting : nestings) {
    SCOPED_TRACE(nesting.name);
    Value value = 7;
    for (std::size_t i = 0; i < levels; ++i) value = nesting.wrap(std::move(value));
    testing::run_with_stack(tiny_stack, [&] { value = nullptr; });
    EXPECT_TRUE(value.is_null());
  }
}

// Values side by side, each deep, go as well: the list holds many at once.
TEST(JsonValueTeardown, ManyDeepMembersAreFreedOnASmallStack) {
  Object members;
  for (int member = 0; member < 20; ++member) {
    Value value = member;
    for (std::size_t i = 0; i < levels / 20; ++i) value = array_of(std::move(value));
    members.emplace(std::to_string(member), std::move(value));
  }
  Value value = std::move(members);
  testing::run_with_stack(tiny_stack, [&] { value = Array{}; });
  EXPECT_EQ(value, Value(Array{}));
}

}  // namespace
}  // namespace brevlon::json
