// The string hash that places units in test splits.
#pragma once

#include <cstdint>
#include <string_view>

namespace brevlon::hash {

// A 53-bit hash of the text's UTF-16 code units (cyrb53), so that every
// client, whatever its string encoding, puts a unit into the same arm. The
// UTF-8 text is decoded on the fly; an ill-formed sequence counts as U+FFFD.
// The result is below 2^53 and exact as a double. Allocates nothing.
std::uint64_t hash(std::string_view text, std::uint32_t seed);

}  // namespace brevlon::hash
