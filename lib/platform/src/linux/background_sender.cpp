// The background sender: one thread of the process drives every hop sent in
// the background through one libcurl multi handle, which also keeps their
// connections for reuse. Nothing leaves its loop: a step that runs out of
// memory is tried again, and a hop that cannot go on is handed its error
// (or, when not even that can be made, goes uncalled, and its completion
// delivers its out-of-memory error itself).
#include <algorithm>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "curl_exchange.h"
#include "platform/this_process.h"
#include "platform/task.h"

namespace brevlon::http::transport {

namespace {

// Wakes the sender's thread up from its poll.
struct WakeSender {
  CURLM* multi;
  void operator()() const noexcept { curl_multi_wakeup(multi); }
};

// A hop sent in the background: waiting for its turn, then under way.
struct Transfer {
  explicit Transfer(BackgroundHop sent) : hop(std::move(sent)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // Stopped first, then the exchange goes, then (should it not have been
  // called) the completion, which may let go of the body.
  ~Transfer() { stop(); }

  // Takes it out of the multi handle: a transfer under way stops there, and
  // its connection is closed unless the exchange had ended.
  void stop() {
    if (running_in) {
      this_process::in_other_library([this] { curl_multi_remove_handle(running_in, exchange->handle()); });
    }
    running_in = nullptr;
  }

  BackgroundHop hop;
  std::unique_ptr<Exchange> exchange;  // once under way
  CURLM* running_in = nullptr;         // the multi handle, while under way
  // Wakes the thread up when the hop is cancelled.
  std::optional<std::stop_callback<WakeSender>> wake_on_cancel;
  task::InProgress counted;  // for test programs that wait until everything has ended
};

using Transfers = std::list<Transfer>;

struct Sender {
  std::mutex mutex;
  Transfers submitted;  // not yet seen by the thread
  CURLM* multi = nullptr;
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
Result<void> start(CURLM* multi, Transfer& transfer) {
  const BackgroundHop& hop = transfer.hop;
  transfer.exchange = std::make_unique<Exchange>(hop.url, hop.query, hop.limits, hop.deadline);
  const std::string_view* body = hop.json_body ? &*hop.json_body : nullptr;
  if (auto prepared = transfer.exchange->prepare(body, hop.read, {}); !prepared) return prepared;
  if (CURLMcode code =
          this_process::in_other_library([&] { return curl_multi_add_handle(multi, transfer.exchange->handle()); });
      code != CURLM_OK) {
    if (code == CURLM_OUT_OF_MEMORY) return out_of_memory();
    return Error{std::string("error sending request: ") + curl_multi_strerror(code)};
  }
  transfer.running_in = multi;
  return {};
}

// Starts the waiting transfers whose turn has come, in order, and fails
// those that may not go (refusal): cancelled, or whose deadline passed while
// they waited. Returns how many it started.
std::size_t start_waiting(CURLM* multi, Transfers& waiting, Transfers& active) noexcept {
  std::size_t started = 0;
  for (auto next = waiting.begin(); next != waiting.end();) {
    const auto transfer = next++;
    Result<void> outcome;
    bool out_of_memory = false;
    try {
      const BackgroundHop& hop = transfer->hop;
      if (auto refused = refusal(hop.url, hop.deadline, hop.cancel)) {
        outcome = std::move(*refused);
      } else if (active.size() >= max_background_requests) {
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
    active.splice(active.end(), waiting, transfer);
    ++started;
  }
  return started;
}

// Hands the transfers that libcurl has ended their outcomes. Returns how
// many ended.
std::size_t complete_ended(CURLM* multi, Transfers& active) noexcept {
  std::size_t ended = 0;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    const CURLcode code = message->data.result;
    const auto transfer = std::find_if(active.begin(), active.end(),
                                       [handle](const Transfer& t) { return t.exchange->handle() == handle; });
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

// How long the thread may sleep: until libcurl wants to act, at most a
// second, and never past the deadline of a transfer waiting for its turn.
int poll_timeout_ms(CURLM* multi, const Transfers& waiting) {
  long timeout = 1000;
  long wanted = -1;
  if (curl_multi_timeout(multi, &wanted) == CURLM_OK && wanted >= 0) timeout = std::min(timeout, wanted);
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

void drive_transfers(Sender& state, CURLM* multi) {
  Transfers waiting;  // in the order sent
  Transfers active;
  for (;;) {
    try {
      take_submitted(state, waiting);
      int running = 0;
      CURLMcode code = this_process::in_other_library([&] { return curl_multi_perform(multi, &running); });
      // Replies that have come in are read before a cancellation stops
      // anything: an upload that has arrived counts as arrived.
      const std::size_t ended = complete_ended(multi, active);
      stop_cancelled(active);
      take_submitted(state, waiting);  // the next hops their completions sent
      const std::size_t started = start_waiting(multi, waiting, active);
      // A slot that came free is used at once, and a transfer just started
      // is driven at once, not at the next wake-up.
      if (code == CURLM_OK && ended == 0 && started == 0) {
        code = curl_multi_poll(multi, nullptr, 0, poll_timeout_ms(multi, waiting), nullptr);
      }
      // Out of memory, most likely: libcurl is given a moment before it is
      // asked again.
      if (code != CURLM_OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    state.multi = this_process::in_other_library(curl_multi_init);
    if (!state.multi) return out_of_memory();
    // Whatever the transfers do, the connections they keep are bounded too.
    curl_multi_setopt(state.multi, CURLMOPT_MAXCONNECTS, static_cast<long>(max_background_requests));
  }
  auto thread = task::start_thread([&state, multi = state.multi] { drive_transfers(state, multi); });
  if (!thread) return sender_failure(thread.error());
  thread->detach();
  state.running = true;
  return {};
}

}  // namespace

Result<void> start_background_sender() {
  Sender& state = sender();
  const std::scoped_lock lock(state.mutex);
  return start_locked(state);
}

void send_in_background(BackgroundHop hop) {
  try {
    Sender& state = sender();
    Result<void> queued;
    {
      const std::scoped_lock lock(state.mutex);
      queued = start_locked(state);
      if (queued) {
        Transfer& transfer = state.submitted.emplace_back(std::move(hop));
        transfer.wake_on_cancel.emplace(transfer.hop.cancel, WakeSender{state.multi});
      }
    }
    if (!queued) return hop.done(std::move(queued).error());
    curl_multi_wakeup(state.multi);
  } catch (...) {
    // Out of memory: the hop, unless it was queued, delivers its
    // out-of-memory error on this thread.
  }
}

}  // namespace brevlon::http::transport
