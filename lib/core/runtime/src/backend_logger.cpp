#include "core/runtime/backend_logger.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "core/runtime/logger.h"
#include "platform/http.h"
#include "platform/json_writer.h"
#include "platform/random.h"
#include "platform/uuid.h"

namespace brevlon::backend_logger {

namespace {

// ---------------------------------------------------------------------------
// JSON text of an upload. Every key is written by hand: the record's key
// order is fixed and not alphabetical in the client message.

class BodyWriter {
 public:
  explicit BodyWriter(std::string& out) : out_(out) {}

  void begin_object() {
    out_ += '{';
    first_ = true;
  }
  void end_object() {
    out_ += '}';
    first_ = false;
  }
  void begin_array() {
    out_ += '[';
    first_ = true;
  }
  void end_array() {
    out_ += ']';
    first_ = false;
  }
  // Starts an array element.
  void element() {
    if (!first_) out_ += ',';
    first_ = true;
  }
  // Starts an object member.
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    json::write_string(name, out_);
    out_ += ':';
    first_ = true;
  }

  void string(std::string_view name, std::string_view value) {
    key(name);
    json::write_string(value, out_);
    first_ = false;
  }
  void optional_string(std::string_view name, const std::optional<std::string>& value) {
    if (value) return string(name, *value);
    key(name);
    out_ += "null";
    first_ = false;
  }
  void number(std::string_view name, const json::Number& value) {
    key(name);
    json::write_number(value, out_);
    first_ = false;
  }
  void optional_number(std::string_view name, const std::optional<json::Number>& value) {
    if (value) return number(name, *value);
    key(name);
    out_ += "null";
    first_ = false;
  }
  void time(std::string_view name, clock::Time value) { string(name, clock::format_rfc3339(value)); }
  void level(std::string_view name, types::LogLevel value) {
    key(name);
    types::serialize(value, out_);
    first_ = false;
  }

  // An array member whose elements `write_item` writes.
  template <class T, class F>
  void array(std::string_view name, const std::vector<T>& items, F write_item) {
    key(name);
    begin_array();
    for (const T& item : items) {
      element();
      write_item(item);
    }
    end_array();
  }

 private:
  std::string& out_;
  bool first_ = true;
};

std::string_view entry_type_text(EntryType type) { return type == EntryType::Discrete ? "Discrete" : "Continuous"; }

std::string payload_json(const json::Object& payload) { return json::write(json::Value(payload)); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The entries of an exposure's assignment, by dimension id.
std::vector<AssignmentEntryInput> assignment_entries(const split::Assignment& assignment) {
  std::vector<AssignmentEntryInput> entries;
  entries.reserve(assignment.size());
  for (const auto& [dimension_id, entry] : assignment) {
    AssignmentEntryInput input;
    input.dimension_id = dimension_id;
    if (const auto* discrete = std::get_if<split::SplitAssignmentEntry::Discrete>(&entry.kind)) {
      input.discrete_arm_id = discrete->arm_id;
      input.entry_type = EntryType::Discrete;
    } else {
      input.continuous_value = std::get<split::SplitAssignmentEntry::Continuous>(entry.kind).value;
      input.entry_type = EntryType::Continuous;
    }
    entries.push_back(std::move(input));
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.dimension_id < b.dimension_id; });
  return entries;
}

}  // namespace

bool CreateLogsInput::is_empty() const {
  return evaluations.empty() && events.empty() && exposures.empty() && logs.empty();
}

std::size_t CreateLogsInput::records() const {
  return evaluations.size() + events.size() + exposures.size() + logs.size();
}

std::string serialize(const CreateLogsInput& input) {
  std::string out;
  BodyWriter w(out);
  w.begin_object();
  w.array("evaluations", input.evaluations, [&](const EvaluationCountInput& e) {
    w.begin_object();
    w.string("commitId", e.commit_id);
    w.number("count", e.count);
    w.string("expressionId", e.expression_id);
    w.end_object();
  });
  w.array("events", input.events, [&](const EventInput& e) {
    w.begin_object();
    w.string("commitId", e.commit_id);
    w.time("createdAt", e.created_at);
    w.string("eventObjectTypeName", e.event_object_type_name);
    w.string("eventPayloadJson", e.event_payload_json);
    w.end_object();
  });
  w.array("exposures", input.exposures, [&](const ExposureInput& e) {
    w.begin_object();
    w.array("assignment", e.assignment, [&](const AssignmentEntryInput& a) {
      w.begin_object();
      w.optional_number("continuousValue", a.continuous_value);
      w.string("dimensionId", a.dimension_id);
      w.optional_string("discreteArmId", a.discrete_arm_id);
      w.string("entryType", entry_type_text(a.entry_type));
      w.end_object();
    });
    w.string("commitId", e.commit_id);
    w.time("createdAt", e.created_at);
    w.optional_string("eventObjectTypeName", e.event_object_type_name);
    w.optional_string("eventPayloadJson", e.event_payload_json);
    w.string("splitId", e.split_id);
    w.string("unitId", e.unit_id);
    w.end_object();
  });
  w.string("idempotencyKey", input.idempotency_key);
  w.array("logs", input.logs, [&](const LogInput& l) {
    w.begin_object();
    w.string("commitId", l.commit_id);
    w.time("createdAt", l.created_at);
    w.level("level", l.level);
    w.string("type", "SDKMessage");
    w.string("message", l.message);
    w.string("metadataJson", l.metadata_json);
    w.end_object();
  });
  w.string("token", input.token);
  w.end_object();
  return out;
}

Result<void, http::RequestError> create_logs(std::string_view base_url, const CreateLogsInput& input,
                                             const http::Limits& limits, const std::stop_token& cancel) {
  if (input.is_empty()) return {};
  std::string url(base_url);
  url += "/logs";
  // The upload is done at its status: the reply's body is not read.
  auto response = http::post_json(url, serialize(input), limits, cancel, http::Read::Status);
  if (!response) return std::move(response).error();
  return {};
}

bool worth_retrying(const http::RequestError& error) {
  return !error.status || *error.status >= 500 || *error.status == 408 || *error.status == 429;
}

namespace {

// What a failed upload tells about the endpoint.
enum class Failure : std::uint8_t {
  Final,     // refused for good
  Upload,    // a 5xx or 408: the endpoint answered, and may take others
  Endpoint,  // unreachable, timed out, cancelled or asking for less (429): others would fail alike
};

// The failure of an upload that ran out of memory before its outcome was
// known, with no text of the transport's: short enough to need no memory of
// its own. Like a transport failure, it leaves the rest unsent.
http::RequestError ran_out_of_memory() noexcept { return http::RequestError{out_of_memory_error(), std::nullopt}; }

Failure classify(const http::RequestError& error) {
  if (!worth_retrying(error)) return Failure::Final;
  return error.status && *error.status != 429 ? Failure::Upload : Failure::Endpoint;
}

// The order in which send_in_order sends uploads, and what it makes of
// their outcomes: whoever sends (at once, or in the background) asks it for
// the next upload and hands it each outcome.
class InOrder {
 public:
  // Takes the uploads once it has the memory it needs: should memory run
  // out, they are left where they are.
  explicit InOrder(std::vector<PendingUpload>&& uploads) : attempts_(uploads.size()) {
    outcome_.rejected.reserve(uploads.size());
    uploads_ = std::move(uploads);
    end_ = uploads_.size();
  }

  // The upload to send next; none once sending is over.
  const CreateLogsInput* next() {
    if (next_ >= end_) return nullptr;
    current_ = probe_next_ ? --end_ : next_++;
    probe_next_ = false;
    return &uploads_[current_].upload;
  }

  // The outcome of the upload that next() gave last. Copies nothing, so
  // that a failure is recorded also when no memory is left.
  void record(Result<void, http::RequestError> sent) {
    Attempt& attempt = attempts_[current_];
    attempt.tried = true;
    if (sent) {
      accepted_ = accepted_ || !uploads_[current_].upload.is_empty();  // an empty one is not sent
      return;
    }
    if (!first_failed_) first_failed_ = current_;
    attempt.failure = classify(sent.error());
    attempt.error = std::move(sent).error();
    if (attempt.failure == Failure::Endpoint) return stop();
    if (attempt.failure == Failure::Upload && !accepted_) {
      if (probed_) return stop();
      probed_ = probe_next_ = true;
    }
  }

  // What became of the uploads, once next() has given none. Allocates
  // nothing: the unsent stay where they were taken to.
  SendOutcome outcome() && noexcept {
    std::size_t unsent = 0;
    for (std::size_t i = 0; i < uploads_.size(); ++i) {
      PendingUpload& pending = uploads_[i];
      Attempt& attempt = attempts_[i];
      if (attempt.tried && !attempt.error) continue;  // sent
      if (attempt.error) {
        if (attempt.failure == Failure::Upload && accepted_) ++pending.refusals;
        if (attempt.failure == Failure::Final || pending.refusals >= max_refusals) {
          outcome_.rejected.push_back(Rejection{std::move(pending.upload.idempotency_key), pending.upload.records(),
                                                rejection_error(i), attempt.failure != Failure::Final});
          continue;
        }
        if (i == first_failed_) outcome_.error = std::move(*attempt.error);
      }
      if (i != unsent) uploads_[unsent] = std::move(pending);
      ++unsent;
    }
    uploads_.erase(uploads_.begin() + static_cast<std::ptrdiff_t>(unsent), uploads_.end());
    outcome_.unsent = std::move(uploads_);
    return std::move(outcome_);
  }

 private:
  struct Attempt {
    bool tried = false;
    std::optional<http::RequestError> error;
    Failure failure = Failure::Final;  // when it failed
  };

  // Leaves the rest unsent.
  void stop() { next_ = end_; }

  // The error of the rejected upload `i`, whose error may be the first
  // failure too: that one keeps it, and the rejection gets a copy, or,
  // without memory for one, a text that needs none.
  Error rejection_error(std::size_t i) noexcept {
    Attempt& attempt = attempts_[i];
    if (i != first_failed_) return std::move(*attempt.error);
    outcome_.error = std::move(*attempt.error);
    try {
      return *outcome_.error;
    } catch (...) {
      return out_of_memory_error();  // needs no memory of its own
    }
  }

  std::vector<Attempt> attempts_;
  std::vector<PendingUpload> uploads_;
  SendOutcome outcome_;
  // The upload that failed first: its error is the outcome's, taken only
  // once sending is over, so that recording a failure copies nothing.
  std::optional<std::size_t> first_failed_;
  bool accepted_ = false;  // the endpoint took one of them
  bool probed_ = false;
  bool probe_next_ = false;
  // The uploads [next_, end_) are still to be sent in order; a probe takes the last.
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::size_t current_ = 0;
};

// The limits of an upload that must end by `deadline`: its request timeout
// cut to the time left. None when no time is left.
std::optional<http::Limits> limits_until(const http::Limits& limits, std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return std::nullopt;
  http::Limits bounded = limits;
  bounded.request_timeout = std::min(bounded.request_timeout, std::chrono::ceil<std::chrono::milliseconds>(left));
  return bounded;
}

// Sends the uploads that `sending` gives, one after another, in the
// background, until `done` gets the outcome. Should memory run out on the
// way, the state goes, and `done` delivers its out-of-memory error.
struct InOrderInBackground {
  InOrder sending;
  std::string base_url;
  http::Limits limits;
  std::chrono::steady_clock::time_point deadline;
  std::stop_token cancel;
  SendDone done;
};

void send_next_in_background(std::shared_ptr<InOrderInBackground> state) {
  while (const CreateLogsInput* upload = state->sending.next()) {
    const auto bounded = limits_until(state->limits, state->deadline);
    if (!bounded) {
      state->sending.record(http::timed_out());
      continue;
    }
    InOrderInBackground& sending = *state;
    return create_logs_in_background(
        sending.base_url, *upload, *bounded, sending.cancel,
        http::completion([state = std::move(state)](Result<http::Response, http::RequestError> reply) mutable {
          state->sending.record(reply ? Result<void, http::RequestError>() : std::move(reply).error());
          send_next_in_background(std::move(state));
        }));
  }
  state->done(std::move(state->sending).outcome());
}

}  // namespace

void create_logs_in_background(std::string_view base_url, const CreateLogsInput& input, const http::Limits& limits,
                               const std::stop_token& cancel, http::Completion done) {
  if (input.is_empty()) return done(http::Response{});
  std::string url(base_url);
  url += "/logs";
  http::post_json_in_background(url, serialize(input), limits, cancel, std::move(done), http::Read::Status);
}

SendOutcome send_in_order(std::string_view base_url, std::vector<PendingUpload> uploads,
                          const http::Limits& limits, const std::stop_token& cancel,
                          std::chrono::steady_clock::time_point deadline) {
  std::optional<InOrder> sending;
  try {
    sending.emplace(std::move(uploads));
  } catch (...) {
    return SendOutcome{std::move(uploads), {}, ran_out_of_memory()};
  }
  while (const CreateLogsInput* upload = sending->next()) {
    try {
      const auto bounded = limits_until(limits, deadline);
      sending->record(bounded ? create_logs(base_url, *upload, *bounded, cancel)
                              : Result<void, http::RequestError>(http::timed_out()));
    } catch (...) {
      // Out of memory before the upload's outcome was recorded: it failed.
      sending->record(ran_out_of_memory());
    }
  }
  return std::move(*sending).outcome();
}

void send_in_order_in_background(std::string base_url, std::vector<PendingUpload> uploads,
                                 const http::Limits& limits, std::chrono::steady_clock::time_point deadline,
                                 const std::stop_token& cancel, SendDone done) {
  try {
    send_next_in_background(std::make_shared<InOrderInBackground>(InOrderInBackground{
        InOrder(std::move(uploads)), std::move(base_url), limits, deadline, cancel, std::move(done)}));
  } catch (...) {
    // Out of memory: the state has gone (or `done` was not moved into it),
    // and `done` delivers its out-of-memory error.
  }
}

BackendLogger::BackendLogger(std::string token) : token_(std::move(token)) {}

void BackendLogger::set_commit_id(std::string commit_id) { commit_id_ = std::move(commit_id); }

void BackendLogger::log_error(std::string message) {
  if (!commit_id_) return;
  // Reservoir sampling of one: the n-th message replaces the kept one with
  // probability 1/n, so each has the same chance and nothing else is held.
  ++messages_seen_;
  if (messages_seen_ == 1 || random::uniform_index(random::thread_generator(), messages_seen_) == 0) {
    chosen_message_ = LogInput{*commit_id_, clock::now(), types::LogLevel::Error, logger::cut(std::move(message)), "{}"};
  }
}

void BackendLogger::reduction_logs(const std::optional<expression::Logs>& logs) {
  if (!commit_id_ || !logs) return;
  const std::string& commit_id = *commit_id_;
  if (logs->evaluations) {
    auto& counts = evaluations_[commit_id];
    for (const auto& [expression_id, count] : *logs->evaluations) {
      auto& total = counts[expression_id.str()];
      total = saturating_add(total, count);
    }
  }
  if (logs->event_list) {
    for (const auto& event : *logs->event_list) {
      events_.push_back(
          EventInput{commit_id, clock::now(), event.event_object_type_name, payload_json(event.event_payload)});
    }
  }
  if (logs->exposure_list) {
    for (const auto& exposure : *logs->exposure_list) {
      ExposureInput input;
      input.assignment = assignment_entries(exposure.assignment);
      input.commit_id = commit_id;
      input.created_at = clock::now();
      input.event_object_type_name = exposure.event_object_type_name;
      if (exposure.event_payload) input.event_payload_json = payload_json(*exposure.event_payload);
      input.split_id = exposure.split_id;
      input.unit_id = exposure.unit_id;
      exposures_.push_back(std::move(input));
    }
  }
}

CreateLogsInput BackendLogger::collect_logs() {
  // Everything that allocates comes first: should memory run out, the
  // buffer is as it was.
  CreateLogsInput input;
  input.idempotency_key = uuid::new_v4();
  input.token = token_;
  input.logs.reserve(chosen_message_ ? 1 : 0);
  for (const auto& [commit_id, counts] : evaluations_) {
    for (const auto& [expression_id, count] : counts) {
      input.evaluations.push_back(EvaluationCountInput{commit_id, count, expression_id});
    }
  }
  if (chosen_message_) input.logs.push_back(std::move(*chosen_message_));
  chosen_message_.reset();
  messages_seen_ = 0;
  evaluations_.clear();
  input.events = std::exchange(events_, {});
  input.exposures = std::exchange(exposures_, {});
  return input;
}

std::vector<PendingUpload> BackendLogger::take_uploads() {
  // Room for the collection as well, made before anything is taken: a flush
  // that fails gives back all it took without allocating.
  failed_uploads_.reserve(failed_uploads_.size() + 1);
  CreateLogsInput collected = collect_logs();
  std::vector<PendingUpload> uploads = std::exchange(failed_uploads_, {});
  if (!collected.is_empty()) uploads.push_back(PendingUpload{std::move(collected)});
  return uploads;
}

std::size_t BackendLogger::keep_failed_uploads(std::vector<PendingUpload> unsent) {
  for (PendingUpload& pending : unsent) {
    if (pending.bytes != 0) continue;
    try {
      pending.bytes = serialize(pending.upload).size();
    } catch (...) {
      // Out of memory: kept all the same, and measured when kept again.
    }
  }
  unsent.insert(unsent.end(), std::make_move_iterator(failed_uploads_.begin()),
                std::make_move_iterator(failed_uploads_.end()));
  failed_uploads_ = std::move(unsent);
  std::size_t bytes = 0;
  for (const PendingUpload& pending : failed_uploads_) bytes += pending.bytes;
  auto oldest_kept = failed_uploads_.begin();
  std::size_t dropped_records = 0;
  for (; bytes > max_failed_upload_bytes; ++oldest_kept) {
    dropped_records += oldest_kept->upload.records();
    bytes -= oldest_kept->bytes;
  }
  failed_uploads_.erase(failed_uploads_.begin(), oldest_kept);
  return dropped_records;
}

}  // namespace brevlon::backend_logger
