// Random version-4 UUIDs from a per-thread generator.
#pragma once

#include <string>

namespace brevlon::uuid {

// 36 lower-case characters: 8-4-4-4-12 hex digits joined by "-", version
// nibble 4, variant bits 10.
std::string new_v4();

}  // namespace brevlon::uuid
