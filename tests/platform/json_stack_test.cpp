// Deep JSON on threads with small stacks: every reader (values, buffered
// content, skipping, typed records in the three settings) stops with its
// nesting error before the stack runs out, and on a default stack the
// nesting limit is where it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/json_reading_fixture.h"
#include "support/stack_thread.h"

namespace brevlon::json::testing {

// A record that holds records of its own type, as the expressions do, and
// maybe a JSON value, as their logs do.
struct Tree {
  std::vector<Tree> children;
  std::optional<Value> data;
};

inline std::size_t depth(const Tree& tree) {
  std::size_t deepest = 0;
  for (const Tree& child : tree.children) deepest = std::max(deepest, depth(child));
  return deepest + 1;
}

inline std::string show(const Tree& tree) { return "Tree(" + std::to_string(depth(tree)) + ")"; }

}  // namespace brevlon::json::testing

namespace brevlon::json {

template <>
struct Reader<testing::Tree> {
  static ReadResult<testing::Tree> read(Source& source) {
    static const auto reader = record<testing::Tree>("struct Tree", required("c", &testing::Tree::children),
                                                     optional("d", &testing::Tree::data));
    return reader.read(source);
  }
};

}  // namespace brevlon::json

namespace brevlon::json::testing {
namespace {

using brevlon::testing::run_with_stack;

// A chain of `levels` trees, two JSON levels each: {"c":[{"c":[...]}]}.
// The innermost holds `data_levels` arrays as its data, when there are any.
std::string tree_object(std::size_t levels, std::size_t data_levels = 0) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"c":[)";
  text += "]";
  if (data_levels > 0) text += R"(,"d":)" + std::string(data_levels, '[') + std::string(data_levels, ']');
  text += "}";
  for (std::size_t i = 1; i < levels; ++i) text += "]}";
  return text;
}

// The same chain in the array form of records: [[[[...],null]],null].
std::string tree_array(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "[[";
  text += "]";
  for (std::size_t i = 1; i < levels; ++i) text += ",null]]";
  return text + ",null]";
}

std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

std::string outcome(const ReadResult<void>& result) { return result ? "ok" : "error: " + result.error().message; }

constexpr const char* kReaders[] = {"value",          "content",       "skip",       "value buffered",
                                    "tree from text", "tree buffered", "tree parsed"};

// What each reader makes of the text, in the order of kReaders.
std::vector<std::string> read_every_way(const std::string& text) {
  return {
      outcome([&]() -> ReadResult<void> {
        Tokenizer tokens(text);
        BREVLON_CHECK(tokens.value());
        return {};
      }()),
      outcome([&]() -> ReadResult<void> {
        Tokenizer tokens(text);
        BREVLON_CHECK(tokens.content());
        return {};
      }()),
      outcome(Tokenizer(text).skip()),
      outcome([&]() -> ReadResult<void> {
        Tokenizer tokens(text);
        BREVLON_TRY(content, tokens.content());
        ContentSource source(content);
        BREVLON_CHECK(source.read_value());
        return {};
      }()),
      read_in<Tree>(Setting::Text, text),
      read_in<Tree>(Setting::Buffered, text),
      read_in<Tree>(Setting::Parsed, text),
  };
}

std::vector<std::string> read_every_way_on_a_default_stack(const std::string& text) {
  std::vector<std::string> outcomes;
  std::thread([&] { outcomes = read_every_way(text); }).join();
  return outcomes;
}

// The nesting error, from the reader itself or from the parse or buffering
// before it.
bool too_deep(const std::string& outcome) {
  for (const std::string error : {"error: recursion limit exceeded", "syntax: recursion limit exceeded"}) {
    if (outcome == error || outcome.starts_with(error + " at line 1 column ")) return true;
  }
  return false;
}

TEST(JsonStack, DeepTextStopsWithTheNestingErrorOnSmallStacks) {
  const std::string texts[] = {
      tree_object(63), tree_array(63), nested_objects(127),
      // A deep value at the end of a chain of records.
      tree_object(10, 106), tree_object(30, 66), tree_object(50, 26),
      // Stopped by the nesting limit at the latest.
      std::string(100000, '['), tree_object(100000),
  };
  for (const std::string& text : texts) {
    // A small stack may only stop a reader earlier, with the nesting error.
    const std::vector<std::string> whole = read_every_way_on_a_default_stack(text);
    for (const std::size_t stack : {std::size_t{64} << 10, std::size_t{128} << 10}) {
      std::vector<std::string> outcomes;
      run_with_stack(stack, [&] { outcomes = read_every_way(text); });
      for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_TRUE(outcomes[i] == whole[i] || too_deep(outcomes[i]))
            << (stack >> 10) << " KiB stack, " << kReaders[i] << ", " << text.substr(0, 24) << "...: " << outcomes[i];
      }
    }
  }
}

TEST(JsonStack, TheNestingLimitStaysOnADefaultStack) {
  // 126 levels read in every way; at 128 the text fails where the 128th
  // level opens, also before buffering or parsing.
  EXPECT_EQ(read_every_way_on_a_default_stack(tree_object(63)),
            (std::vector<std::string>{"ok", "ok", "ok", "ok", "Tree(63)", "Tree(63)", "Tree(63)"}));
  const std::string at_128 = "recursion limit exceeded at line 1 column 384";
  EXPECT_EQ(read_every_way_on_a_default_stack(tree_object(64)),
            (std::vector<std::string>{"error: " + at_128, "error: " + at_128, "error: " + at_128, "error: " + at_128,
                                      "error: " + at_128, "syntax: " + at_128, "syntax: " + at_128}));
}

}  // namespace
}  // namespace brevlon::json::testing
