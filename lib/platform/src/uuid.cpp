#include "platform/uuid.h"

#include <cstdint>
#include <random>

#include "platform/random.h"

namespace brevlon::uuid {

std::string new_v4() {
  // The thread's generator, seeded from the system's entropy source, and
  // afresh in a forked child.
  std::mt19937_64& generator = random::thread_generator().engine();
  std::uint64_t high = generator();
  std::uint64_t low = generator();
  high = (high & ~std::uint64_t{0xF000}) | std::uint64_t{0x4000};                  // version 4
  low = (low & ~(std::uint64_t{0xC} << 60)) | (std::uint64_t{0x8} << 60);         // variant 10
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(36, '-');
  int pos = 0;
  auto put = [&](std::uint64_t word, int nibbles) {
    for (int i = nibbles - 1; i >= 0; --i) {
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) ++pos;
      text[pos++] = digits[(word >> (i * 4)) & 0xF];
    }
  };
  put(high, 16);
  put(low, 16);
  return text;
}

}  // namespace brevlon::uuid
