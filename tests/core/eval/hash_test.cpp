#include "core/eval/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace brevlon {
namespace {

// Hashes a copy of the text in a buffer of exactly its size, so that the
// address sanitizer reports any read past the end.
std::uint64_t hash_exact(std::string_view text, std::uint32_t seed) {
  const auto buffer = std::make_unique<char[]>(text.size());
  std::memcpy(buffer.get(), text.data(), text.size());
  return hash::hash(std::string_view(buffer.get(), text.size()), seed);
}

struct HashCase {
  std::string_view text;  // UTF-8
  std::uint32_t seed;
  std::uint64_t expected;
};

// The expected values were computed independently with a short Python
// script that runs the cyrb53 steps over the text's UTF-16 code units
// (str.encode("utf-16-le")), not derived from this implementation.
TEST(Hash, MatchesReferenceValues) {
  const HashCase cases[] = {
      {"abc", 0, 5059922895146125},
      {"", 0, 3338908027751811},                    // final mixing of the seeded values alone
      {"\xC3\xA9", 0, 8722994053064405},            // é: two bytes, one unit
      {"\xE2\x82\xAC", 0, 7123913639022084},        // €: three bytes, one unit
      {"\xF0\x9F\x98\x80", 0, 4725715722941614},    // U+1F600: a surrogate pair
      {"a\xF0\x9F\x98\x80z", 0, 8611600627492361},  // the pair between other units
      {"\xF4\x8F\xBF\xBF", 0, 5561777171272182},    // U+10FFFF, the last code point
      {"abc", 1, 4486759430526946},
      {"abc", 0xFFFFFFFF, 8478400215644285},
      {"split-1dim-1user-42", 0, 7133008859383776},
  };
  for (const HashCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::uint64_t result = hash_exact(c.text, c.seed);
    EXPECT_EQ(result, c.expected);
    EXPECT_LT(result, std::uint64_t{1} << 53);
  }
}

// Ill-formed UTF-8 hashes as the text with U+FFFD for each longest invalid
// beginning of a sequence, as Python's bytes.decode("utf-8", "replace")
// decodes it (the expected values are the script's for those decoded texts);
// nothing past the end of the text is read.
TEST(Hash, IllFormedSequencesCountAsReplacementCharacters) {
  const HashCase cases[] = {
      {"\xC3", 0, 7583962375297985},              // truncated two-byte sequence at the end
      {"\xE2\x82", 0, 7583962375297985},          // truncated three-byte sequence: one U+FFFD
      {"\xF0\x9F\x98", 0, 7583962375297985},      // truncated four-byte sequence: one U+FFFD
      {"a\xFFz", 0, 5748385371565353},            // a byte that never starts a sequence
      {"\x80x", 0, 1794715338362959},             // a lone continuation byte
      {"x\xC0\xAF", 0, 7280537790949606},         // an overlong form: two U+FFFD
      {"\xED\xA0\x80", 0, 6378578431615754},      // an encoded surrogate: three U+FFFD
      {"\xE0\x80\x80", 0, 6378578431615754},      // an overlong three-byte form: three U+FFFD
      {"\xF0\x80\x80\x80", 0, 3527978097112683},  // an overlong four-byte form: four U+FFFD
      {"\xF4\x90\x80\x80", 0, 3527978097112683},  // above U+10FFFF: four U+FFFD
      {"\xC3x", 0, 1794715338362959},             // the byte after a cut sequence starts anew
  };
  for (const HashCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(hash_exact(c.text, c.seed), c.expected);
  }
}

}  // namespace
}  // namespace brevlon
