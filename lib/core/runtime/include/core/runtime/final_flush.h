// The last upload of a client, sent by `node_close` or, once the host has
// let go of the client, in the background: from its start until it has
// arrived or is reported lost, with one report, exactly once: when it
// fails, when it cannot start, when memory runs out on the way, and when a
// normal exit gives it up. A normal exit waits for it meanwhile (exit_wait).
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>

#include "core/runtime/backend_logger.h"
#include "platform/exit_wait.h"
#include "platform/interval_timer.h"
#include "platform/result.h"

namespace brevlon::final_flush {

class FinalFlush {
 public:
  // Begins the final flush of a client freed now, which ends by `deadline`.
  // Null when there is no memory for it: the loss is reported then.
  static std::shared_ptr<FinalFlush> begin(interval_timer::SteadyTime deadline) noexcept;

  // Begins a final flush that ends by `deadline`. One that an exit under
  // way has given up already (exit_wait::Pending::given_up) is ended at
  // once: reported, with nothing sent. Any other goes on, also when no
  // wait of the exit could be installed for it.
  explicit FinalFlush(interval_timer::SteadyTime deadline);
  FinalFlush(const FinalFlush&) = delete;
  FinalFlush& operator=(const FinalFlush&) = delete;
  // Ended by nothing else, it could not go on for lack of memory: reported
  // so.
  ~FinalFlush();

  // Stopped once the exit gives the flush up: what sends it stops, and its
  // end is reported as "error sending request: operation timed out".
  std::stop_token stop_token() const noexcept { return stop_.get_token(); }

  // Ends it with nothing to send.
  void end() noexcept;
  // Ends it with `failure`, which is reported.
  void end(const Error& failure) noexcept;
  // Ends it with the uploads sent: what was dropped and the failure are
  // reported.
  void end(const backend_logger::SendOutcome& outcome) noexcept;

 private:
  // Whether this call ends it: only the first does.
  bool ending() noexcept { return !ended_.exchange(true); }
  // Ends it given up by the exit, with its report.
  void end_given_up() noexcept;

  std::atomic<bool> ended_{false};  // reported, or nothing to report
  std::stop_source stop_;
  // Last, so that it is the first to go: until then an exit that gives up
  // may still stop the flush and report it.
  exit_wait::Pending pending_;
};

}  // namespace brevlon::final_flush
