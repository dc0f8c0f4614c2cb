// A completion that is called exactly once by construction: by whoever
// holds it, with the outcome, or else, when it is destroyed uncalled (a
// callback lost to a failed allocation, a queue dropped), by its own
// destructor, with the outcome prepared when it was made. So no layer has to
// notice a lost callback, and an outcome promised to a caller always comes.
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace brevlon {

template <class Outcome>
class Once {
 public:
  // An empty completion, which calls nothing.
  Once() = default;

  // `function` gets the outcome; `unreached` is what it gets should this be
  // destroyed uncalled (an out-of-memory error, say). Making it may throw
  // std::bad_alloc; nothing is called then.
  template <class Function>
  Once(Function function, Outcome unreached) : function_(std::move(function)), unreached_(std::move(unreached)) {}

  Once(Once&& other) noexcept : function_(std::move(other.function_)), unreached_(std::move(other.unreached_)) {
    other.function_ = nullptr;
  }
  Once& operator=(Once&& other) noexcept {
    if (this != &other) {
      finish();
      function_ = std::move(other.function_);
      unreached_ = std::move(other.unreached_);
      other.function_ = nullptr;
    }
    return *this;
  }
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  ~Once() { finish(); }

  // True until it has been called.
  explicit operator bool() const { return static_cast<bool>(function_); }

  // Calls the function with `outcome`, the first time only. What the
  // function throws goes no further: its own state (a completion it holds)
  // then delivers what it must.
  void operator()(Outcome outcome) noexcept {
    if (!function_) return;
    std::function<void(Outcome)> function = std::move(function_);
    function_ = nullptr;
    try {
      function(std::move(outcome));
    } catch (...) {
    }
  }

 private:
  void finish() noexcept {
    if (function_ && unreached_) (*this)(std::move(*unreached_));
  }

  std::function<void(Outcome)> function_;
  std::optional<Outcome> unreached_;
};

}  // namespace brevlon
