#include "platform/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace brevlon::quoted_text {
namespace {

std::string in_quotes(std::string_view text) {
  std::string out;
  append(out, text);
  return out;
}

TEST(QuotedText, EveryControlCharacterIsAnEscape) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", R"("")"},
      {"plain \xC3\xA9 \xE2\x82\xAC", "\"plain \xC3\xA9 \xE2\x82\xAC\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      // U+0080 to U+009F are control characters too; U+00A0 and what only
      // looks like one of them (a lone lead byte, a later code) are not.
      {"a\xC2\x80" "b\xC2\x85\xC2\x9F", R"("a\u{80}b\u{85}\u{9f}")"},
      {"\xC2\xA0\xC2\xC2\x9B", "\"\xC2\xA0\xC2\\u{9b}\""},
      {"\xC2", "\"\xC2\""},
      {"\xC4\x80\xE2\x80\x8E", "\"\xC4\x80\xE2\x80\x8E\""},
  };
  for (const auto& c : cases) EXPECT_EQ(in_quotes(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace brevlon::quoted_text
