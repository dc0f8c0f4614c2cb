/*
 * Tracks the last flush of logs before exit against a deadline and reports how it ended. The
 * pending_ wait calls back to request a stop on stop_ and to report a give-up. Once a stop was
 * requested, a failed send is reported with the timeout reason rather than its own error.
 */
#include "core/runtime/final_flush.h"

#include "core/runtime/flush_reports.h"

namespace brevlon::final_flush {

namespace {

// The reason given for a flush a normal exit gave up, as for any upload
// that ran out of time.
constexpr std::string_view given_up_reason = "error sending request: operation timed out";

}  // namespace

// Allocation failure is reported and gives nullptr, so the caller must check the result.
std::shared_ptr<FinalFlush> FinalFlush::begin(interval_timer::SteadyTime deadline) noexcept {
  std::shared_ptr<FinalFlush> flush;
  try {
    flush = std::make_shared<FinalFlush>(deadline);
  } catch (...) {
    flush_reports::report_flush_failure(out_of_memory_text);
    return nullptr;
  }
  return flush;
}

FinalFlush::FinalFlush(interval_timer::SteadyTime deadline)
    : pending_(deadline, exit_wait::GiveUp{.stop = [this] { stop_.request_stop(); },
                                           .report = [this] { end_given_up(); }}) {
  // A deadline that has already passed gives up at once, doing what the two callbacks would do.
  if (pending_.given_up()) {
    stop_.request_stop();
    end_given_up();
  }
}

FinalFlush::~FinalFlush() {
  if (ending()) flush_reports::report_flush_failure(out_of_memory_text);
}

void FinalFlush::end() noexcept { ended_ = true; }

void FinalFlush::end(const Error& failure) noexcept {
  if (!ending()) return;
  flush_reports::report_flush_failure(stop_.stop_requested() ? given_up_reason : failure.message);
}

void FinalFlush::end(const backend_logger::SendOutcome& outcome) noexcept {
  if (!ending()) return;
  // Rejections are reported even when the send as a whole succeeded.
  flush_reports::report_rejections(outcome);
  if (outcome.error) {
    flush_reports::report_flush_failure(stop_.stop_requested() ? given_up_reason : outcome.error->message);
  }
}

void FinalFlush::end_given_up() noexcept {
  if (ending()) flush_reports::report_flush_failure(given_up_reason);
}

}  // namespace brevlon::final_flush
