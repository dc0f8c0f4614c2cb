// The lines on standard error about uploads. They allocate nothing, so that
// a loss is reported also when memory has run out.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/runtime/backend_logger.h"

namespace brevlon::flush_reports {

// "Failed to flush logs: " and the reason.
void report_flush_failure(std::string_view reason) noexcept;

// A line for each upload the flush dropped: "Dropped N log records that the
// logging endpoint refused (idempotency key K): " and its last error, or
// "... that failed to upload 5 times while the logging endpoint took
// others ...".
void report_rejections(const backend_logger::SendOutcome& outcome) noexcept;

// "Dropped the N oldest log records that could not be uploaded, to bound
// the logs kept".
void report_dropped_oldest(std::size_t records) noexcept;

}  // namespace brevlon::flush_reports
