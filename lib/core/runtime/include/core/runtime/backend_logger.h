// The buffer of everything the logging endpoint receives (evaluation counts,
// events, exposures and client messages), its upload records, their JSON
// form and the upload itself.
//
// A BackendLogger has no lock of its own: its owner (the context) calls it
// under its write lock. The upload functions take no lock at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/expression.h"
#include "core/model/types.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/json_value.h"
#include "platform/result.h"

namespace brevlon::backend_logger {

// ---------------------------------------------------------------------------
// Upload records; fields in the order in which they are written.

struct EvaluationCountInput {
  std::string commit_id;
  std::uint64_t count = 0;
  std::string expression_id;
  bool operator==(const EvaluationCountInput&) const = default;
};

struct EventInput {
  std::string commit_id;
  clock::Time created_at;
  std::string event_object_type_name;
  std::string event_payload_json;
  bool operator==(const EventInput&) const = default;
};

enum class EntryType : std::uint8_t { Discrete, Continuous };

struct AssignmentEntryInput {
  std::optional<json::Number> continuous_value;  // kept in its kind
  std::string dimension_id;
  std::optional<std::string> discrete_arm_id;
  EntryType entry_type = EntryType::Discrete;
  bool operator==(const AssignmentEntryInput&) const = default;
};

struct ExposureInput {
  std::vector<AssignmentEntryInput> assignment;
  std::string commit_id;
  clock::Time created_at;
  std::optional<std::string> event_object_type_name;
  std::optional<std::string> event_payload_json;
  std::string split_id;
  std::string unit_id;
  bool operator==(const ExposureInput&) const = default;
};

// A client message; written with "type": "SDKMessage" between level and message.
struct LogInput {
  std::string commit_id;
  clock::Time created_at;
  types::LogLevel level = types::LogLevel::Error;
  std::string message;
  std::string metadata_json;
  bool operator==(const LogInput&) const = default;
};

// One upload: the body of one POST to "<logging base URL>/logs".
struct CreateLogsInput {
  std::vector<EvaluationCountInput> evaluations;
  std::vector<EventInput> events;
  std::vector<ExposureInput> exposures;
  std::string idempotency_key;
  std::vector<LogInput> logs;  // at most one
  std::string token;

  // True when there is nothing to send: no counts, events, exposures or
  // messages (the token and the key do not count).
  bool is_empty() const;
  // How many counts, events, exposures and messages it carries.
  std::size_t records() const;
};

// The upload's compact JSON text: keys in the listed order, absent values
// as null, times in RFC 3339.
std::string serialize(const CreateLogsInput& input);

// Posts the record to base_url + "/logs" (the path appended as text). An
// empty record sends nothing and succeeds. Transport failures and statuses
// 400 to 599 are errors, with the HTTP client's text and, for a status, the
// status. The upload is done at a 2xx status: the reply's body is never
// read (http::Read::Status). The request is abandoned once `cancel` is
// cancelled.
Result<void, http::RequestError> create_logs(std::string_view base_url, const CreateLogsInput& input,
                                             const http::Limits& limits = {}, const std::stop_token& cancel = {});

// create_logs without waiting: the upload is posted in the background
// (http::post_json_in_background, with its cancellation) and `done` gets
// the reply there. Throws std::bad_alloc when there is no memory for it;
// `done` then delivers its out-of-memory error.
void create_logs_in_background(std::string_view base_url, const CreateLogsInput& input, const http::Limits& limits,
                               const std::stop_token& cancel, http::Completion done);

// Whether an upload that failed with `error` may succeed when sent again:
// after a transport failure, a 5xx, 408 (timeout) or 429 (too many
// requests) it may; any other 4xx is the endpoint's final answer.
bool worth_retrying(const http::RequestError& error);

// An upload waiting to be sent, and how often it failed while the endpoint
// took others.
struct PendingUpload {
  CreateLogsInput upload;
  // Sends in which this upload failed with a 5xx or 408 while the endpoint
  // accepted another upload: the fault most likely lies in this one.
  unsigned refusals = 0;
  // Of its JSON text, measured once it is kept; 0 until then.
  std::size_t bytes = 0;
};

// An upload is dropped at this many refusals: a payload the endpoint always
// fails on is not kept and sent for ever.
inline constexpr unsigned max_refusals = 5;

// A dropped upload.
struct Rejection {
  std::string idempotency_key;
  std::size_t records = 0;
  Error error;            // its last failure
  bool given_up = false;  // at max_refusals; otherwise refused for good
};

// The outcome of sending several uploads.
struct SendOutcome {
  // The uploads to send again (those whose failure is worth retrying, and
  // those not tried), in the order given.
  std::vector<PendingUpload> unsent;
  std::vector<Rejection> rejected;          // dropped, in the order given
  std::optional<http::RequestError> error;  // the first failure
};

// Sends the uploads with create_logs, one after another in the order given,
// except for one probe:
// - one the endpoint refuses for good is dropped, and the next is sent;
// - after a 5xx or 408 the endpoint has answered, so the fault may lie in
//   this upload alone: the next is sent. While the endpoint has accepted
//   none of them, the newest is sent next, as a probe; when it fails too,
//   the endpoint looks unwell and the rest is left unsent. When the endpoint
//   accepts one of them, each such failure counts a refusal, and an upload
//   at max_refusals is dropped (`given_up`);
// - a transport failure, a timeout, a cancellation or a 429 leaves the rest
//   unsent: the endpoint is unreachable or asks for less, and they would
//   fail alike.
// So while every upload fails (an outage, whatever its replies), nothing
// counts a refusal and only final refusals are dropped. All of them together end by
// `deadline`: each request's timeout is cut to the time left, and an upload
// not started by then fails with "error sending request: operation timed
// out". Should memory run out, the upload under way fails with "out of
// memory" and, as after a transport failure, the rest is left unsent:
// nothing given is lost.
SendOutcome send_in_order(std::string_view base_url, std::vector<PendingUpload> uploads,
                          const http::Limits& limits = {}, const std::stop_token& cancel = {},
                          std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// What sending uploads in the background ends with: called exactly once
// (once.h), with an out-of-memory error should the sending be lost on the
// way.
using SendDone = Once<SendOutcome>;

// Makes a SendDone; may throw std::bad_alloc.
template <class Function>
SendDone send_done(Function function) {
  return SendDone(std::move(function), SendOutcome{{}, {}, http::out_of_memory()});
}

// send_in_order without waiting: each upload is posted in the background
// once the one before it has ended, and `done` gets the outcome on the
// background sender's thread (or on the calling thread, when nothing could
// be sent). Once `cancel` is cancelled, the upload under way is stopped and
// the rest is left unsent.
void send_in_order_in_background(std::string base_url, std::vector<PendingUpload> uploads,
                                 const http::Limits& limits, std::chrono::steady_clock::time_point deadline,
                                 const std::stop_token& cancel, SendDone done);

// ---------------------------------------------------------------------------
// The buffer

class BackendLogger {
 public:
  // How many bytes of JSON the failed uploads waiting to be sent again may
  // take together; beyond it the oldest go. An outage of minutes at a
  // busy client's pace fits.
  static constexpr std::size_t max_failed_upload_bytes = 32u << 20;

  explicit BackendLogger(std::string token);

  // The commit id (decimal text) that stamps every record from now on;
  // nothing is recorded before the first one is set.
  void set_commit_id(std::string commit_id);
  const std::optional<std::string>& commit_id() const { return commit_id_; }

  // Queues a client message of level Error with metadata "{}", cut to
  // logger::max_message_bytes. Memory stays bounded however many are queued
  // between two collections.
  void log_error(std::string message);

  // Records the counts, events and exposures of one evaluation.
  void reduction_logs(const std::optional<expression::Logs>& logs);

  // Empties the buffer into one upload record with a fresh idempotency key.
  // Of several queued messages one, chosen at random, goes with it; the
  // others are discarded. Should memory run out, the buffer stays as it was.
  CreateLogsInput collect_logs();

  // What a flush sends, in order: the failed uploads kept for another try
  // (with their idempotency keys and refusals), then the buffer's collection
  // when it is not empty. The kept uploads are handed over. Should memory
  // run out, nothing is taken.
  std::vector<PendingUpload> take_uploads();

  // Keeps uploads that could not be sent, ahead of any kept since they were
  // taken, and drops the oldest while all of them together take more than
  // max_failed_upload_bytes. Returns how many records were dropped. It
  // allocates nothing to keep what the last take_uploads gave while nothing
  // else is kept (a flush's failures), so that a flush loses nothing when
  // memory runs out; one it cannot measure then is kept and measured the
  // next time.
  std::size_t keep_failed_uploads(std::vector<PendingUpload> unsent);

 private:
  std::string token_;
  std::vector<EventInput> events_;
  std::vector<ExposureInput> exposures_;
  // Of the messages queued since the last collection only one is ever sent,
  // so only the one chosen so far is kept.
  std::optional<LogInput> chosen_message_;
  std::size_t messages_seen_ = 0;
  std::optional<std::string> commit_id_;
  // Commit id -> expression id -> count; sorted, so uploads list them in order.
  std::map<std::string, std::map<std::string, std::uint64_t>> evaluations_;
  // Oldest first.
  std::vector<PendingUpload> failed_uploads_;
};

}  // namespace brevlon::backend_logger
