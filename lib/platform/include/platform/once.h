// A completion that is called exactly once by construction: by whoever
// holds it, with the outcome, or else, when it is destroyed uncalled (a
// callback lost to a failed allocation, a queue dropped), by its own
// destructor, with the outcome prepared when it was made. So no layer has to
// notice a lost callback, and an outcome promised to a caller always comes.
//
// The outcome arrives on the thread that calls it, or on the thread that
// destroys it uncalled: whichever thread lets go of the last owner of the
// work (a sender's thread, or the calling thread when the work could not be
// queued). A function given to it must so be safe to run on any of them.
//
// It holds its function as it is, so the function may be move-only (a
// lambda that owns the state of the work it ends).
#pragma once

#include <memory>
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
  // std::bad_alloc; nothing is called then (`function` is destroyed
  // uncalled).
  template <class Function>
  Once(Function function, Outcome unreached)
      : function_(std::make_unique<Holder<Function>>(std::move(function))), unreached_(std::move(unreached)) {}

  Once(Once&& other) noexcept
      : function_(std::move(other.function_)), unreached_(std::move(other.unreached_)) {}
  Once& operator=(Once&& other) noexcept {
    if (this != &other) {
      finish();
      function_ = std::move(other.function_);
      unreached_ = std::move(other.unreached_);
    }
    return *this;
  }
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  ~Once() { finish(); }

  // Calls the function with `outcome`, the first time only. What the
  // function throws goes no further: its own state (a completion it holds)
  // then delivers what it must. The function is destroyed before this
  // returns.
  void operator()(Outcome outcome) noexcept {
    const std::unique_ptr<Callable> function = std::move(function_);
    if (!function) return;
    try {
      function->call(std::move(outcome));
    } catch (...) {
    }
  }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual void call(Outcome&& outcome) = 0;
  };
  template <class Function>
  struct Holder final : Callable {
    explicit Holder(Function&& held) : function(std::move(held)) {}
    void call(Outcome&& outcome) override { function(std::move(outcome)); }
    Function function;
  };

  void finish() noexcept {
    if (function_ && unreached_) (*this)(std::move(*unreached_));
  }

  std::unique_ptr<Callable> function_;
  std::optional<Outcome> unreached_;
};

}  // namespace brevlon
