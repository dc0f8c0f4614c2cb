/*
 * Turns flush outcomes into error lines for the logger. Each rejected batch gets one line with its
 * record count, idempotency key and error, and there are lines for a failed flush and for dropped
 * oldest records.
 */
#include "core/runtime/flush_reports.h"

#include <charconv>

#include "core/runtime/logger.h"

namespace brevlon::flush_reports {

namespace {

// A number's decimal text, in storage of its own.
class Decimal {
 public:
  // 24 bytes hold the 20 digits of the largest 64-bit size_t, so to_chars does not run out of
  // room. The view points into this object, which must outlive its use.
  explicit Decimal(std::size_t number) : size_(std::to_chars(text_, text_ + sizeof text_, number).ptr - text_) {}
  operator std::string_view() const { return {text_, size_}; }

 private:
  char text_[24];
  std::size_t size_;
};

}  // namespace

void report_flush_failure(std::string_view reason) noexcept {
  logger::Logger::log_error({"Failed to flush logs: ", reason});
}

void report_rejections(const backend_logger::SendOutcome& outcome) noexcept {
  const Decimal max_refusals(backend_logger::max_refusals);
  for (const auto& rejection : outcome.rejected) {
    const Decimal records(rejection.records);
    // Batches given up after max_refusals failed uploads are told apart from ones refused
    // outright.
    if (rejection.given_up) {
      logger::Logger::log_error({"Dropped ", records, " log records that failed to upload ", max_refusals,
                                 " times while the logging endpoint took others (idempotency key ",
                                 rejection.idempotency_key, "): ", rejection.error.message});
    } else {
      logger::Logger::log_error({"Dropped ", records, " log records that the logging endpoint refused (idempotency key ",
                                 rejection.idempotency_key, "): ", rejection.error.message});
    }
  }
}

void report_dropped_oldest(std::size_t records) noexcept {
  logger::Logger::log_error(
      {"Dropped the ", Decimal(records), " oldest log records that could not be uploaded, to bound the logs kept"});
}

}  // namespace brevlon::flush_reports
