// The shared state of one client: its query and token, the installed
// initialization data, the logger that buffers records for upload, and the
// background tasks that keep the data current and upload the records.
//
// Locking: one reader-writer lock guards the whole state, and it is the
// innermost lock of the system (registry, then node locks, then this one).
// The functions of State run on locked state and never lock; the public
// functions of Context that are not read() or write() take the lock
// themselves, so nobody may call them while holding it. No lock is held
// while a request is under way; a flush holds only its turn (see
// flush_logs) across its uploads.
//
// Lifetime: the handles initialize returns are the host's (its nodes and
// iterators hold them), counted apart from the references the client's own
// work takes. When the last host handle goes, the client shuts down at once
// as close does, whatever its tasks are doing: they are cancelled on the
// releasing thread; a thread the process shares (task::run_shared) then
// frees the installed data and ends the tasks, and the last upload goes in
// the background, side by side with other clients' (http.h), never waiting
// for other clients' teardowns or uploads. A normal process exit waits for
// that upload within its budget (platform/exit_wait.h). A task
// reaches the context through a weak reference only while it works on the
// state, never while a request of its own is under way, so the context is
// freed soon after.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/eval/reduce.h"
#include "core/model/edge.h"
#include "core/model/expression.h"
#include "core/model/query.h"
#include "core/model/types.h"
#include "core/runtime/backend_logger.h"
#include "core/runtime/edge_client.h"
#include "platform/http.h"
#include "platform/interval_timer.h"
#include "platform/json_value.h"
#include "platform/result.h"
#include "platform/shared_mutex.h"
#include "platform/task.h"

namespace brevlon::context {

// How long close may take whatever the servers do: up to half of it for the
// tasks to end (their requests are abandoned at once), the rest for the
// final flush.
inline constexpr std::chrono::milliseconds default_close_timeout{10'000};

// What initialize is given; it takes everything over.
struct InitializeArguments {
  json::Value variables;
  std::string token;
  types::InitQuery query;
  query::Fragments fragments;
  std::optional<std::string> branch_name;
  std::uint64_t init_data_refresh_interval_ms = 1000;  // 0: no update check
  std::uint64_t logs_flush_interval_ms = 1000;         // 0: no periodic flush
  std::string edge_base_url;
  std::string remote_logging_base_url;
  edge::Language language = edge::Language::Rust;
  std::optional<edge::InitializationData> init_data;  // installed before any task starts
  http::Limits http_limits;                           // bounds every request of the client
  std::chrono::milliseconds close_timeout = default_close_timeout;
};

// The background worker: the cancellation of the three tasks and of the
// requests of the host's flushes, and the handles of the three tasks. Present from initialize until close or the
// last handle's release takes it.
struct Runtime {
  std::stop_source cancellation_token;
  task::Task listen_for_updates_handle;
  task::Task init_from_edge_handle;
  task::Task flush_logs_handle;
};

// Where data handed to State::init come from.
enum class DataOrigin : std::uint8_t {
  Host,   // given to create
  Fetch,  // fetched from the edge server
};

// What State::init did with data whose expression reduced.
enum class InitOutcome : std::uint8_t {
  Installed,
  IgnoredOlder,          // fetched data with a lower commit id than the installed fetched data
  IgnoredOlderReported,  // the same, for a commit id already reported
};

// What an install replaced. Large trees take long to free, so the caller
// frees them after unlocking.
struct Replaced {
  std::optional<edge::InitializationData> data;
  std::unique_ptr<reduce::FunctionFieldMemo> function_fields;
};

// The client's state. Read it under the context's read lock and change it
// under the write lock; none of its functions locks.
struct State {
  types::InitQuery query;
  std::optional<Runtime> runtime;
  std::string token;
  std::string edge_base_url;
  std::string remote_logging_base_url;
  backend_logger::BackendLogger backend_logger;
  std::optional<std::string> branch_name;
  // Absent until the first successful init; its expression is reduced.
  std::optional<edge::InitializationData> init_data;
  DataOrigin init_data_origin = DataOrigin::Host;
  // The function fields reduced against init_data (function_field_memo.h),
  // made for its expression; present with it. Its own lock lets requests
  // under the read lock add to it.
  std::unique_ptr<reduce::FunctionFieldMemo> function_fields;
  // The last commit id that init ignored, so that each is reported once.
  std::optional<std::uint64_t> ignored_commit_id;
  json::Value variables;
  query::Fragments fragments;
  edge::Language language = edge::Language::Rust;
  http::Limits http_limits;

  // Installs the data: reduces their expression with the client's fragments,
  // stamps the logger with their commit id and replaces the installed data.
  // Fetched data with a lower commit id than installed fetched data are
  // ignored (the initial fetch may finish after the update check's fetch);
  // host-given data are replaced by any fetched data. On a reduction error
  // nothing changes. Needs the write lock.
  Result<InitOutcome> init(edge::InitializationData data, DataOrigin origin = DataOrigin::Fetch);

  // Whether the data may replace the installed ones: not fetched data with
  // a lower commit id than installed fetched data. Needs the read lock.
  bool accepts(const edge::InitializationData& data, DataOrigin origin) const;

  // Notes fetched data that were not accepted: IgnoredOlder the first time
  // for their commit id, else IgnoredOlderReported. Needs the write lock.
  InitOutcome ignore(std::uint64_t commit_id);

  // What init does once the data's expression has been reduced in place and
  // the memo of function fields made for it (`memo` is the outcome: the
  // memo, or the reduction's error): when the data are still accepted, the
  // reduction's error, or the data installed. Returns what they replace.
  // Large trees take long to free, so that is left to the caller, after
  // unlocking, as is whatever stays in `data` and `memo`. Needs the write
  // lock.
  Result<Replaced> install(edge::InitializationData&& data, Result<std::unique_ptr<reduce::FunctionFieldMemo>>&& memo,
                           DataOrigin origin);

  // Reduces the field of the object as a selection of that field alone
  // would (reduce::reduce_field), against the installed data's splits and
  // commit configuration, with their memo of function fields. What the memo
  // drops meanwhile goes to `dropped`: it may take long to free, so the
  // caller frees it once it holds no lock. Fails with "No init data so
  // cannot reduce expression" before any data are installed. Needs the
  // read lock.
  Result<std::optional<expression::ExpressionPtr>> reduce_field(const expression::ObjectExpression& object,
                                                                const std::string& name,
                                                                const query::SelectionField& selected,
                                                                reduce::FunctionFieldMemo::Dropped& dropped) const;

  // A copy of what the edge requests send.
  edge::RequestParameters request_parameters() const;
};

// The state under one lock, reached only through a held lock.
template <class Lock, class S>
class Locked {
 public:
  Locked(Lock lock, S& state) : lock_(std::move(lock)), state_(state) {}
  S& operator*() const { return state_; }
  S* operator->() const { return &state_; }

 private:
  Lock lock_;
  S& state_;
};

class Context;
// The host's handle on a client (see Lifetime above). Its copies count the
// host's holds: the last one to go shuts the client down.
using Handle = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
  struct Passkey {};

 public:
  using ReadLocked = Locked<std::shared_lock<shared_mutex::SharedMutex>, const State>;
  using WriteLocked = Locked<std::unique_lock<shared_mutex::SharedMutex>, State>;

  // Builds the client: installs the given data (their reduction error is the
  // result, and nothing is started), then starts the update check (unless
  // its interval is 0), the initial fetch, and the periodic flush (unless
  // its interval is 0). Returns at once, without waiting for the fetch.
  static Result<Handle> initialize(InitializeArguments arguments);

  Context(Passkey, InitializeArguments& arguments);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  ReadLocked read() const;
  WriteLocked write();

  // What State::init does, with the reduction outside the lock, so that
  // field requests go on while a large tree is reduced: the data are checked
  // under the read lock, reduced without any lock, checked again and
  // installed under the write lock, and the replaced data are freed after
  // unlocking. The data count as fetched.
  Result<InitOutcome> install(edge::InitializationData data);

  // Queues the message for upload (when a commit id is set), cut to
  // logger::max_message_bytes, and writes it to standard error as one line
  // of at most logger::max_line_bytes.
  void log_error(std::string message);

  // Blocks until the initial fetch has ended, or close has begun, or the
  // request timeout has passed; returns at once once the fetch has ended
  // and after close.
  void wait_for_initialization();

  // Cancels the tasks and the requests of flushes under way, waits for the
  // update check, the initial fetch and the periodic flush to end, in that
  // order, and sends what is left in the logger. Returns within the close
  // timeout whatever the servers do: a task that has not ended by half of it
  // is left to end on its own, and the final flush is cut off at the end of
  // it. A second call does nothing. The data stay installed. A normal
  // process exit waits for a close under way. Without memory to begin, it
  // reports "Failed to flush logs: out of memory" and the client runs on.
  void close();

  // One upload of the logger's buffer, after the failed uploads kept from
  // earlier flushes (with their idempotency keys), as
  // backend_logger::send_in_order sends them. An upload the endpoint refuses
  // for good (a 4xx other than 408 and 429) is dropped with a line on
  // standard error. After a 5xx or 408 the flush goes on with the others, so
  // an upload the endpoint always fails on holds none back; it is dropped
  // with a line on standard error once it has failed in
  // backend_logger::max_refusals flushes that the endpoint took others in.
  // Uploads that fail otherwise are kept for the next flush: after a
  // transport failure, a timeout, a 429 or running out of memory (the
  // failure "out of memory"), with the ones after it, untried, so neither an
  // outage nor a shortage of memory loses anything. Beyond
  // BackendLogger::max_failed_upload_bytes kept the oldest go, with a line on
  // standard error that counts their records. Returns the first failure.
  // Flushes of one client run one at a time, so its uploads go out in order
  // unless one of them fails. Waiting for another flush and sending end
  // within the request timeout; close cancels the requests.
  Result<void> flush_logs();

  // flush_logs, writing "Failed to flush logs: " and the error to standard
  // error when it fails, unless close cancelled it (close sends what it kept).
  void flush_logs_reporting_failure();

  // Takes a tree a node has just let go of for newly installed data: it may
  // be the last hold on the replaced data, which take long to free, so it is
  // let go of at once on a thread of its own, off the host's thread (on the
  // calling thread only when no thread can be started).
  static void retire(expression::ExpressionPtr replaced);

 private:
  // A reference the client's own work takes, apart from the host's handles.
  using Reference = std::shared_ptr<Context>;
  using Weak = std::weak_ptr<Context>;

  // What a host handle holds; its release shuts the client down.
  struct HostHold;

  // The last host handle is gone: cancels the tasks at once, then, on a
  // shared thread, frees the data, ends the tasks and sends the last upload
  // in the background, all by the deadline counted from now; nothing after
  // close. `cancellation` is the runtime's, reached without the lock. What
  // cannot be done for lack of memory is reported (final_flush.h).
  static void shut_down_released(Reference context, std::stop_source cancellation) noexcept;

  // The three tasks. Each reaches the context through `weak` only while it
  // works on the state, and ends once the context is gone. After
  // cancellation at most one more tick of a periodic task runs.
  static void init_from_brevlon_edge(const Weak& weak, const std::stop_token& cancel);
  static void listen_for_updates(const Weak& weak, const std::stop_token& cancel,
                                 interval_timer::IntervalTimer timer);
  static void periodically_flush_logs(const Weak& weak, const std::stop_token& cancel,
                                      interval_timer::IntervalTimer timer);

  // What the edge requests send and their limits, read once by a task;
  // nothing once the context is gone.
  static std::optional<std::pair<edge::RequestParameters, http::Limits>> edge_settings(const Weak& weak);

  // Fetches the data from the edge server and installs them, logging any
  // failure that is not a cancellation.
  static void fetch_and_install(const Weak& weak, const edge::RequestParameters& parameters,
                                const http::Limits& limits, const std::stop_token& cancel);

  // flush_logs and flush_logs_reporting_failure, with the requests abandoned
  // on `cancel` and everything, waiting for another flush included, ended by
  // `deadline`. The flush reaches the context through `weak` to take the
  // uploads and to keep the failed ones, not while it sends: failed uploads
  // of a client gone meanwhile are lost with it.
  static Result<void> flush_logs(const Weak& weak, const std::stop_token& cancel,
                                 interval_timer::SteadyTime deadline);
  static void flush_logs_reporting_failure(const Weak& weak, const std::stop_token& cancel,
                                           interval_timer::SteadyTime deadline);
  // flush_logs, but running out of memory before anything is taken throws.
  static Result<void> send_logs(const Weak& weak, const std::stop_token& cancel, interval_timer::SteadyTime deadline);

  // Frees the installed data once no node can reach them any more (the host
  // has let go of the client), outside the lock.
  void release_data();

  // close, ending by `deadline`.
  void close_until(interval_timer::SteadyTime deadline);

  // Ends the runtime's tasks, which were cancelled: waits for each in turn
  // until half of the close timeout is left before `deadline`, and leaves
  // those still running to end on their own.
  void end_tasks(Runtime& runtime, interval_timer::SteadyTime deadline);

  // What one flush sends, where, and with which limits.
  struct FlushBatch {
    std::vector<backend_logger::PendingUpload> uploads;
    std::string base_url;
    http::Limits limits;
  };

  // Takes what the logger has to send; needs the flush turn.
  FlushBatch take_flush_batch();

  // Takes what the client's last flush sends, in the flush turn, waiting for
  // it until `deadline` or until `cancel` is cancelled.
  Result<FlushBatch> take_final_uploads(interval_timer::SteadyTime deadline, const std::stop_token& cancel);

  // The cancellation and deadline of a flush that begins now: the runtime's
  // (none after close) and the request timeout.
  std::pair<std::stop_token, interval_timer::SteadyTime> flush_bounds() const;

  // Marks the initial fetch as ended and wakes wait_for_initialization.
  void end_initial_fetch();

  // Takes the runtime out and cancels it; nothing when it was taken before.
  std::optional<Runtime> take_runtime();

  // Waits until `deadline` for the flush turn and takes it; false when
  // another flush still holds it then, or once `cancel` is cancelled.
  bool take_flush_turn(interval_timer::SteadyTime deadline, const std::stop_token& cancel);
  void give_back_flush_turn();

  mutable shared_mutex::SharedMutex lock_;
  State state_;
  const std::chrono::milliseconds close_timeout_;
  // Taken by a flush from taking the uploads until the failed ones are kept.
  // A flag under a mutex rather than a timed mutex: waiting for the turn
  // has a deadline, and ThreadSanitizer cannot follow a timed mutex's
  // clock-based lock.
  std::mutex flush_turn_mutex_;
  std::condition_variable_any flush_turn_changed_;
  bool flush_turn_taken_ = false;
  std::mutex initial_fetch_mutex_;
  std::condition_variable initial_fetch_changed_;
  bool initial_fetch_ended_ = false;  // or close has begun
};

// Waits until the timer's next tick is due or `cancel` is cancelled; when
// both are ready, either wins with probability 1/2.
interval_timer::Wake tick_or_cancel(const std::stop_token& cancel, interval_timer::IntervalTimer& timer);

}  // namespace brevlon::context
