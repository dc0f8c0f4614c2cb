// Uniform random numbers: a generator per thread seeded from the system's
// entropy source, or one with a fixed seed for reproducible draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace brevlon::random {

// A source of uniform draws in [0, 1), never 1. Code whose draws tests
// must script (the evaluator's split assignment) takes one of these.
class UniformSource {
 public:
  virtual double uniform() = 0;

 protected:
  // Not virtual: sources are never deleted through this base, and so a
  // Generator stays trivially destructible (see thread_generator).
  ~UniformSource() = default;
};

// Seeds `engine` from the system's entropy source. Never fails: the source
// needs memory to open, and without it the clock and the engine's address
// seed it instead, so that a thread always has its generator.
void seed_from_system(std::mt19937_64& engine) noexcept;

class Generator : public UniformSource {
 public:
  // Seeded from the system's entropy source (seed_from_system).
  Generator();
  // A fixed sequence for a fixed seed.
  explicit Generator(std::uint64_t seed) : engine_(seed) {}

  // A uniform number in [0, 1).
  double uniform() override;

  std::mt19937_64& engine() { return engine_; }

 private:
  std::mt19937_64 engine_;
};

// The calling thread's generator. Trivially destructible, so that a thread
// registers no destructor for it: glibc aborts the process when it cannot
// register one for lack of memory.
Generator& thread_generator();

// A uniformly chosen index in [0, count); count must not be 0.
std::size_t uniform_index(Generator& generator, std::size_t count);

}  // namespace brevlon::random
