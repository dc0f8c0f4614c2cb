#include "platform/random.h"

#include <chrono>
#include <cstdint>
#include <type_traits>

#include "platform/this_process.h"

namespace brevlon::random {

void seed_from_system(std::mt19937_64& engine) noexcept {
  try {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    engine.seed(seed);
  } catch (...) {
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    engine.seed(now ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&engine)));
  }
}

Generator::Generator() { seed_from_system(engine_); }

// The top 53 bits as a fraction: exactly uniform on the multiples of 2^-53.
double Generator::uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

// No thread-local object of the library has a destructor (random.h).
static_assert(std::is_trivially_destructible_v<Generator>);

// A thread's generator, copied into a forked child with the thread that
// forked, is seeded afresh there, so that parent and child never draw the
// same numbers (the idempotency keys of their uploads above all).
Generator& thread_generator() {
  const std::uint32_t now = this_process::forks_so_far();
  thread_local Generator generator;
  thread_local std::uint32_t seeded_in = now;
  if (seeded_in != now) {
    seed_from_system(generator.engine());
    seeded_in = now;
  }
  return generator;
}

std::size_t uniform_index(Generator& generator, std::size_t count) {
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator.engine());
}

}  // namespace brevlon::random
