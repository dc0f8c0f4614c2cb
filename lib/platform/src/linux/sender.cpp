// The sender: one thread of the process drives every hop, sent at once or
// in the background, through one libcurl multi handle, so that the process
// keeps one of its wake-up socket pairs however many requests are under
// way. A hop sent at once is started as soon as the thread sees it, on a
// connection of its own, while the calling thread waits for its outcome;
// hops sent in the background take turns, at most max_background_requests
// under way, and share the handle's kept connections. Nothing leaves the
// thread's loop: a step that runs out of memory is tried again, and a hop
// that cannot go on is handed its error (or, when not even that can be
// made, goes uncalled, and its completion delivers its out-of-memory error
// itself).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "curl_exchange.h"
#include "platform/task.h"
#include "platform/this_process.h"

namespace brevlon::http::transport {

namespace {

// Whether a hop waits for its turn.
enum class Turn : std::uint8_t { Queued, AtOnce };

// Wakes the sender's thread up from its poll.
struct WakeSender {
  const Multi* multi;
  void operator()() const noexcept { multi->wakeup(); }
};

// A hop: waiting to start, then under way.
struct Transfer {
  Transfer(BackgroundHop sent, Turn when) : hop(std::move(sent)), turn(when) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // Stopped first, then the exchange goes, then (should it not have been
  // called) the completion, which may let go of the body.
  ~Transfer() { stop(); }

  // Takes it out of the multi handle: a transfer under way stops there, and
  // its connection is closed unless the exchange had ended.
  void stop() {
    if (running_in) running_in->remove(exchange->handle());
    running_in = nullptr;
  }

  BackgroundHop hop;
  Turn turn;
  std::unique_ptr<Exchange> exchange;  // once under way
  Multi* running_in = nullptr;         // the multi handle, while under way
  // Wakes the thread up when the hop is cancelled.
  std::optional<std::stop_callback<WakeSender>> wake_on_cancel;
  task::InProgress counted;  // for test programs that wait until everything has ended
};

using Transfers = std::list<Transfer>;

struct Sender {
  std::mutex mutex;
  Transfers submitted;  // not yet seen by the thread
  Multi multi;
  bool running = false;
};

// A process_object, since the thread runs while the process exits.
Sender& sender() { return process_object<Sender>(); }

// Stops the transfer, hands it the outcome that `make` builds, and lets go
// of it. Should `make` throw, it goes uncalled, and its completion delivers
// its out-of-memory error.
template <class Make>
void complete(Transfers& from, Transfers::iterator transfer, Make make) noexcept {
  Transfers ended;
  ended.splice(ended.end(), from, transfer);
  transfer->stop();
  try {
    transfer->hop.done(make());
  } catch (...) {
  }
}

Result<Reply> cancelled_hop() { return cancelled(); }

// Puts the transfer under way; its error when it cannot be. Throws
// std::bad_alloc when out of memory.
Result<void> start(Multi& multi, Transfer& transfer) {
  const BackgroundHop& hop = transfer.hop;
  transfer.exchange = std::make_unique<Exchange>(hop.url, hop.query, hop.limits, hop.deadline);
  const std::string_view* body = hop.json_body ? &*hop.json_body : nullptr;
  const Connection connection = transfer.turn == Turn::AtOnce ? Connection::Own : Connection::Shared;
  if (auto prepared = transfer.exchange->prepare(body, hop.read, connection); !prepared) return prepared;
  if (CURLMcode code = multi.add(transfer.exchange->handle()); code != CURLM_OK) return setup_error(code);
  transfer.running_in = &multi;
  return {};
}

// Starts the waiting transfers that may go, in order: every one sent at
// once, and those sent in the background whose turn has come. Fails those
// that must not go (refusal): cancelled, or whose deadline passed while they
// waited. Returns how many it started.
std::size_t start_waiting(Multi& multi, Transfers& waiting, Transfers& active) noexcept {
  std::size_t started = 0;
  std::size_t queued_under_way = static_cast<std::size_t>(
      std::count_if(active.begin(), active.end(), [](const Transfer& t) { return t.turn == Turn::Queued; }));
  for (auto next = waiting.begin(); next != waiting.end();) {
    const auto transfer = next++;
    Result<void> outcome;
    bool out_of_memory = false;
    try {
      const BackgroundHop& hop = transfer->hop;
      if (auto refused = refusal(hop.url, hop.deadline, hop.cancel)) {
        outcome = std::move(*refused);
      } else if (transfer->turn == Turn::Queued && queued_under_way >= max_background_requests) {
        continue;
      } else {
        outcome = start(multi, *transfer);
      }
    } catch (...) {
      out_of_memory = true;
    }
    if (out_of_memory) {
      waiting.erase(transfer);  // its completion delivers its out-of-memory error
      continue;
    }
    if (!outcome) {
      complete(waiting, transfer, [&outcome] { return Result<Reply>(std::move(outcome).error()); });
      continue;
    }
    if (transfer->turn == Turn::Queued) ++queued_under_way;
    active.splice(active.end(), waiting, transfer);
    ++started;
  }
  return started;
}

// Hands the transfers that libcurl has ended their outcomes. Returns how
// many ended.
std::size_t complete_ended(Multi& multi, Transfers& active) noexcept {
  std::size_t ended = 0;
  while (CURLMsg* message = multi.next_message()) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    const CURLcode code = message->data.result;
    const auto transfer = std::find_if(active.begin(), active.end(),
                                       [handle](const Transfer& t) { return t.exchange->handle().get() == handle; });
    if (transfer == active.end()) continue;
    complete(active, transfer, [&transfer, code] { return transfer->exchange->finish(code); });
    ++ended;
  }
  return ended;
}

// Stops the cancelled transfers under way.
void stop_cancelled(Transfers& active) noexcept {
  for (auto next = active.begin(); next != active.end();) {
    const auto transfer = next++;
    if (transfer->hop.cancel.stop_requested()) complete(active, transfer, cancelled_hop);
  }
}

// After a step that failed (out of memory, most likely): the hops sent at
// once fail with its error, as a step of their own would have failed them,
// so that no caller waits on a step that keeps failing; those sent in the
// background are tried again at the next step.
void fail_sent_at_once(Transfers& active, CURLMcode code) noexcept {
  for (auto next = active.begin(); next != active.end();) {
    const auto transfer = next++;
    if (transfer->turn == Turn::AtOnce) {
      complete(active, transfer, [code] { return Result<Reply>(setup_error(code)); });
    }
  }
}

// How long the thread may sleep: until libcurl wants to act, at most a
// second, and never past the deadline of a transfer waiting for its turn.
int poll_timeout_ms(Multi& multi, const Transfers& waiting) {
  long timeout = 1000;
  if (const long wanted = multi.timeout_ms(); wanted >= 0) timeout = std::min(timeout, wanted);
  const auto now = std::chrono::steady_clock::now();
  for (const Transfer& transfer : waiting) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.hop.deadline - now).count();
    timeout = std::min<long>(timeout, std::max<long>(left, 0));
  }
  return static_cast<int>(timeout);
}

void take_submitted(Sender& state, Transfers& waiting) {
  const std::scoped_lock lock(state.mutex);
  waiting.splice(waiting.end(), state.submitted);
}

void drive_transfers(Sender& state, Multi& multi) {
  Transfers waiting;  // in the order sent
  Transfers active;
  for (;;) {
    try {
      take_submitted(state, waiting);
      int running = 0;
      CURLMcode code = multi.perform(running);
      // Replies that have come in are read before a cancellation stops
      // anything: an upload that has arrived counts as arrived.
      const std::size_t ended = complete_ended(multi, active);
      stop_cancelled(active);
      take_submitted(state, waiting);  // the next hops their completions sent
      const std::size_t started = start_waiting(multi, waiting, active);
      // A slot that came free is used at once, and a transfer just started
      // is driven at once, not at the next wake-up.
      if (code == CURLM_OK && ended == 0 && started == 0) code = multi.poll(poll_timeout_ms(multi, waiting));
      // Out of memory, most likely: libcurl is given a moment before it is
      // asked again.
      if (code != CURLM_OK) {
        fail_sent_at_once(active, code);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// Starts the sender's thread unless it runs; needs the lock.
Result<void> start_locked(Sender& state) {
  if (state.running) return {};
  if (CURLcode code = global_init(); code != CURLE_OK) return setup_error(code);
  if (!state.multi) {
    Multi multi = Multi::make();
    if (!multi) return out_of_memory();
    // Whatever the transfers do, the connections they keep are bounded too.
    multi.set(CURLMOPT_MAXCONNECTS, static_cast<long>(max_background_requests));
    state.multi = std::move(multi);
  }
  auto thread = task::start_thread([&state] { drive_transfers(state, state.multi); });
  if (!thread) return sender_failure(thread.error());
  thread->detach();
  state.running = true;
  return {};
}

// Hands the hop to the sender's thread, starting it unless it runs. A hop
// that cannot be handed over gets its error on this thread.
void submit(BackgroundHop hop, Turn turn) {
  try {
    Sender& state = sender();
    Result<void> queued;
    {
      const std::scoped_lock lock(state.mutex);
      queued = start_locked(state);
      if (queued) {
        Transfer& transfer = state.submitted.emplace_back(std::move(hop), turn);
        transfer.wake_on_cancel.emplace(transfer.hop.cancel, WakeSender{&state.multi});
      }
    }
    if (!queued) return hop.done(std::move(queued).error());
    state.multi.wakeup();
  } catch (...) {
    // Out of memory: the hop, unless it was queued, delivers its
    // out-of-memory error on this thread.
  }
}

// The outcome of a hop sent at once, which the calling thread waits for.
class Awaited {
 public:
  void deliver(Result<Reply> outcome) {
    // Told under the lock, so that the waiting thread, which then lets go
    // of this, cannot do so before the sender's thread is done with it.
    const std::scoped_lock lock(mutex_);
    outcome_ = std::move(outcome);
    ready_.notify_one();
  }

  Result<Reply> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return outcome_.has_value(); });
    return std::move(*outcome_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Result<Reply>> outcome_;
};

}  // namespace

void initialize() { (void)global_init(); }

Result<void> start_background_sender() {
  Sender& state = sender();
  const std::scoped_lock lock(state.mutex);
  return start_locked(state);
}

void send_in_background(BackgroundHop hop) { submit(std::move(hop), Turn::Queued); }

// The hop goes to the sender's thread too, so that its exchange needs no
// multi handle (and wake-up sockets) of its own; the sender ends it at its
// deadline or on cancellation, and always hands it an outcome.
Result<Reply> send(const std::string& url, std::string_view query, const std::string_view* json_body, Read read,
                   const Limits& limits, Deadline deadline, const std::stop_token& cancel) {
  if (auto refused = refusal(url, deadline, cancel)) return std::move(*refused);
  try {
    Awaited awaited;
    submit(BackgroundHop{url, std::string(query), json_body ? std::optional(*json_body) : std::nullopt, read, limits,
                         deadline, cancel,
                         HopDone([&awaited](Result<Reply> outcome) { awaited.deliver(std::move(outcome)); },
                                 Result<Reply>(out_of_memory()))},
           Turn::AtOnce);
    return awaited.take();
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

}  // namespace brevlon::http::transport
