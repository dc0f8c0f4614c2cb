#include "core/runtime/context.h"

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/eval/reduce.h"
#include "core/runtime/final_flush.h"
#include "core/runtime/flush_reports.h"
#include "core/runtime/logger.h"
#include "platform/random.h"
#include "platform/stay_loaded.h"

namespace brevlon::context {

using interval_timer::IntervalTimer;
using interval_timer::Wake;

// ---------------------------------------------------------------------------
// State

namespace {

// The part of an install that needs no lock: reduces the data's expression
// with the client's fragments, in place (the unreduced tree's own nodes go
// at once), and makes the memo of function fields for the reduced tree. On
// a reduction error the data are unchanged.
Result<std::unique_ptr<reduce::FunctionFieldMemo>> reduce_for_install(edge::InitializationData& data,
                                                                      const query::Fragments& fragments) {
  BREVLON_TRY(reduced, reduce::reduce(data.reduced_expression, &fragments, data.splits, data.commit_config));
  data.reduced_expression = std::move(reduced);
  return std::make_unique<reduce::FunctionFieldMemo>(data.reduced_expression);
}

}  // namespace

Result<InitOutcome> State::init(edge::InitializationData data, DataOrigin origin) {
  if (!accepts(data, origin)) return ignore(data.commit_id);
  auto memo = reduce_for_install(data, fragments);
  BREVLON_CHECK(install(std::move(data), std::move(memo), origin));
  return InitOutcome::Installed;
}

bool State::accepts(const edge::InitializationData& data, DataOrigin origin) const {
  return !init_data || origin == DataOrigin::Host || init_data_origin == DataOrigin::Host ||
         data.commit_id >= init_data->commit_id;
}

InitOutcome State::ignore(std::uint64_t commit_id) {
  if (ignored_commit_id == commit_id) return InitOutcome::IgnoredOlderReported;
  ignored_commit_id = commit_id;
  return InitOutcome::IgnoredOlder;
}

Result<Replaced> State::install(edge::InitializationData&& data, Result<std::unique_ptr<reduce::FunctionFieldMemo>>&& memo,
                                DataOrigin origin) {
  if (!accepts(data, origin)) return Replaced{};
  if (!memo) return std::move(memo).error();
  backend_logger.set_commit_id(std::to_string(data.commit_id));
  Replaced replaced{.data = std::exchange(init_data, std::move(data)),
                    .function_fields = std::exchange(function_fields, std::move(memo).value())};
  init_data_origin = origin;
  return replaced;
}

Result<std::optional<expression::ExpressionPtr>> State::reduce_field(const expression::ObjectExpression& object,
                                                                     const std::string& name,
                                                                     const query::SelectionField& selected,
                                                                     reduce::FunctionFieldMemo::Dropped& dropped) const {
  if (!init_data) return Error{"No init data so cannot reduce expression"};
  const reduce::MemoInUse memo{.memo = *function_fields, .dropped = dropped};
  return reduce::reduce_field(object, name, selected, init_data->splits, init_data->commit_config, &memo);
}

edge::RequestParameters State::request_parameters() const {
  return edge::RequestParameters{token, query, variables, language, edge_base_url, branch_name};
}

// ---------------------------------------------------------------------------
// Context

namespace {

using std::chrono::steady_clock;

// Runs one step of a task (the initial fetch, or one tick of a periodic
// task) and returns whether the task goes on. A step that throws ends there,
// silently (a message would need memory too): that is a step out of memory,
// directly or through what fails without it (the system's entropy source,
// opened on a thread's first idempotency key, throws its own error). A
// periodic task tries again at its next tick.
template <class Step>
bool run_step(Step&& step) {
  try {
    return step();
  } catch (...) {
    return true;
  }
}

Error flush_turn_not_given() { return Error{"another flush of the client did not end in time"}; }

}  // namespace

Context::Context(Passkey, InitializeArguments& arguments)
    : state_{
          .query = std::move(arguments.query),
          .runtime = Runtime{},
          .token = arguments.token,
          .edge_base_url = std::move(arguments.edge_base_url),
          .remote_logging_base_url = std::move(arguments.remote_logging_base_url),
          .backend_logger = backend_logger::BackendLogger(std::move(arguments.token)),
          .branch_name = std::move(arguments.branch_name),
          .init_data = std::nullopt,
          .init_data_origin = DataOrigin::Host,
          .function_fields = nullptr,
          .ignored_commit_id = std::nullopt,
          .variables = std::move(arguments.variables),
          .fragments = std::move(arguments.fragments),
          .language = arguments.language,
          .http_limits = arguments.http_limits,
      },
      close_timeout_(arguments.close_timeout) {}

struct Context::HostHold {
  Reference context;
  std::stop_source cancellation;

  HostHold(Reference held, std::stop_source runtime_cancellation)
      : context(std::move(held)), cancellation(std::move(runtime_cancellation)) {}
  HostHold(const HostHold&) = delete;
  HostHold& operator=(const HostHold&) = delete;
  ~HostHold() { shut_down_released(std::move(context), std::move(cancellation)); }
};

Result<Handle> Context::initialize(InitializeArguments arguments) {
  // Here, on the host's thread, before any task of the client can send.
  http::initialize();
  stay_loaded::pin_library();
  // The client's shutdown, once the host lets go of it, runs on a shared
  // thread and its last upload in the background: both must run by then,
  // whatever the system allows later.
  BREVLON_CHECK(task::start_shared_thread(task::Pool::Shutdowns));
  BREVLON_CHECK(http::start_background_sender());
  auto context = std::make_shared<Context>(Passkey{}, arguments);
  if (arguments.init_data) {
    // Not shared yet: nobody else can see the state.
    auto installed = context->state_.init(std::move(*arguments.init_data), DataOrigin::Host);
    if (!installed) return std::move(installed).error();
  }

  // Starts a task and stores its handle, or shuts everything started so far
  // down again.
  auto start = [&context](task::Task Runtime::*handle, std::function<void()> body) -> Result<void> {
    auto task = task::Task::spawn(std::move(body));
    if (!task) {
      context->close();
      return std::move(task).error();
    }
    context->write()->runtime.value().*handle = std::move(*task);
    return {};
  };
  const Weak weak = context;
  const std::stop_source cancellation = context->state_.runtime.value().cancellation_token;
  const std::stop_token cancel = cancellation.get_token();

  if (arguments.init_data_refresh_interval_ms != 0) {
    BREVLON_CHECK(start(&Runtime::listen_for_updates_handle,
                        [weak, cancel, timer = IntervalTimer(arguments.init_data_refresh_interval_ms)] {
                          listen_for_updates(weak, cancel, timer);
                        }));
  }
  BREVLON_CHECK(start(&Runtime::init_from_edge_handle, [weak, cancel] { init_from_brevlon_edge(weak, cancel); }));
  if (arguments.logs_flush_interval_ms != 0) {
    BREVLON_CHECK(start(&Runtime::flush_logs_handle,
                        [weak, cancel, timer = IntervalTimer(arguments.logs_flush_interval_ms)] {
                          periodically_flush_logs(weak, cancel, timer);
                        }));
  }
  // The host's handle shares the hold's count and points at the context.
  Context* const client = context.get();
  return Handle(std::make_shared<HostHold>(std::move(context), cancellation), client);
}

void Context::shut_down_released(Reference context, std::stop_source cancellation) noexcept {
  // Only the first cancellation shuts down: after close there is nothing to do.
  if (!cancellation.request_stop()) return;
  const auto deadline = steady_clock::now() + context->close_timeout_;
  // Begun before the rest is queued, so that an exit right after this call
  // waits for it.
  const std::shared_ptr<final_flush::FinalFlush> flush = final_flush::FinalFlush::begin(deadline);
  // Ending the tasks and freeing the data is work for the processor alone:
  // it runs on the shared threads, which so stay few however fast the host
  // frees clients, and it never waits for the network. The final upload
  // then goes in the background, side by side with those of other clients.
  Result<void> shutdown;
  try {
    shutdown = task::run_shared(task::Pool::Shutdowns, [context = std::move(context), flush, deadline]() mutable {
      context->release_data();
      if (std::optional<Runtime> runtime = context->take_runtime()) context->end_tasks(*runtime, deadline);
      if (!flush) return;  // its loss is reported
      const std::stop_token given_up = flush->stop_token();
      auto batch = context->take_final_uploads(deadline, given_up);
      context.reset();  // the upload needs nothing of the client
      if (!batch) return flush->end(batch.error());
      if (batch->uploads.empty()) return flush->end();
      backend_logger::send_in_order_in_background(
          std::move(batch->base_url), std::move(batch->uploads), batch->limits, deadline, given_up,
          backend_logger::send_done([flush](const backend_logger::SendOutcome& outcome) { flush->end(outcome); }));
    });
  } catch (...) {
    shutdown = out_of_memory_error();  // needs no memory of its own
  }
  // The tasks end on their own; the logs are lost.
  if (!shutdown && flush) flush->end(shutdown.error());
}

void Context::release_data() {
  Replaced released;
  {
    auto state = write();
    released.data = std::exchange(state->init_data, std::nullopt);
    released.function_fields = std::move(state->function_fields);
  }
}

Context::ReadLocked Context::read() const { return ReadLocked(std::shared_lock(lock_), state_); }

Context::WriteLocked Context::write() { return WriteLocked(std::unique_lock(lock_), state_); }

Result<InitOutcome> Context::install(edge::InitializationData data) {
  const query::Fragments* fragments = nullptr;
  bool accepted = false;
  {
    auto state = read();
    accepted = state->accepts(data, DataOrigin::Fetch);
    fragments = &state->fragments;  // set at initialize and never changed
  }
  if (!accepted) return write()->ignore(data.commit_id);
  auto memo = reduce_for_install(data, *fragments);
  Result<Replaced> replaced = Replaced{};
  {
    auto state = write();
    if (!state->accepts(data, DataOrigin::Fetch)) return state->ignore(data.commit_id);
    replaced = state->install(std::move(data), std::move(memo), DataOrigin::Fetch);
  }
  if (!replaced) return std::move(replaced).error();
  return InitOutcome::Installed;
}

void Context::log_error(std::string message) {
  message = logger::cut(std::move(message));
  write()->backend_logger.log_error(message);
  logger::Logger::log_error(message);
}

void Context::wait_for_initialization() {
  const auto timeout = read()->http_limits.request_timeout;
  std::unique_lock lock(initial_fetch_mutex_);
  initial_fetch_changed_.wait_for(lock, timeout, [this] { return initial_fetch_ended_; });
}

void Context::end_initial_fetch() {
  {
    std::lock_guard lock(initial_fetch_mutex_);
    initial_fetch_ended_ = true;
  }
  initial_fetch_changed_.notify_all();
}

std::optional<Runtime> Context::take_runtime() {
  auto state = write();
  std::optional<Runtime> runtime = std::exchange(state->runtime, std::nullopt);
  if (runtime) runtime->cancellation_token.request_stop();
  return runtime;
}

void Context::close() { close_until(steady_clock::now() + close_timeout_); }

void Context::close_until(interval_timer::SteadyTime deadline) {
  // The client's last flush: a normal exit waits for it, and may stop it
  // and have it reported, once. Made first: without memory for it, the
  // close has not begun, and says so: the client runs on with its logs.
  std::optional<final_flush::FinalFlush> flush;
  try {
    flush.emplace(deadline);
  } catch (...) {
    return flush_reports::report_flush_failure(out_of_memory_text);
  }
  std::optional<Runtime> runtime = take_runtime();
  if (!runtime) return flush->end();
  end_tasks(*runtime, deadline);
  auto flushed = flush_logs(weak_from_this(), flush->stop_token(), deadline);
  if (!flushed) return flush->end(flushed.error());
  flush->end();
}

void Context::end_tasks(Runtime& runtime, interval_timer::SteadyTime deadline) {
  end_initial_fetch();
  // A task still running at half-time is left to end on its own; it
  // reaches the state only through its weak handle.
  const auto tasks_deadline = deadline - close_timeout_ / 2;
  for (task::Task* task : {&runtime.listen_for_updates_handle, &runtime.init_from_edge_handle,
                           &runtime.flush_logs_handle}) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(tasks_deadline - steady_clock::now());
    task->join_for(std::max(left, std::chrono::milliseconds(0)));
  }
}

void Context::retire(expression::ExpressionPtr replaced) {
  if (!replaced) return;
  // Should no thread start, the tree goes with the task's body, here.
  static_cast<void>(task::Task::spawn([replaced = std::move(replaced)]() mutable { replaced.reset(); }));
}

bool Context::take_flush_turn(interval_timer::SteadyTime deadline, const std::stop_token& cancel) {
  std::unique_lock lock(flush_turn_mutex_);
  if (!flush_turn_changed_.wait_until(lock, cancel, deadline, [this] { return !flush_turn_taken_; })) return false;
  flush_turn_taken_ = true;
  return true;
}

void Context::give_back_flush_turn() {
  {
    std::lock_guard lock(flush_turn_mutex_);
    flush_turn_taken_ = false;
  }
  flush_turn_changed_.notify_one();
}

Context::FlushBatch Context::take_flush_batch() {
  auto state = write();
  FlushBatch batch{{}, state->remote_logging_base_url, state->http_limits};
  batch.uploads = state->backend_logger.take_uploads();  // last: nothing allocates after it
  return batch;
}

Result<Context::FlushBatch> Context::take_final_uploads(interval_timer::SteadyTime deadline,
                                                       const std::stop_token& cancel) {
  if (!take_flush_turn(deadline, cancel)) return flush_turn_not_given();
  struct TurnReturn {
    Context& context;
    ~TurnReturn() { context.give_back_flush_turn(); }
  } turn_return{*this};
  return take_flush_batch();
}

Result<void> Context::flush_logs(const Weak& weak, const std::stop_token& cancel,
                                 interval_timer::SteadyTime deadline) {
  try {
    return send_logs(weak, cancel, deadline);
  } catch (...) {
    // Out of memory before anything was taken: the logs stay in the logger.
    return out_of_memory_error();  // needs no memory of its own
  }
}

Result<void> Context::send_logs(const Weak& weak, const std::stop_token& cancel,
                                interval_timer::SteadyTime deadline) {
  {
    const Reference context = weak.lock();
    if (!context) return {};
    if (!context->take_flush_turn(deadline, cancel)) return flush_turn_not_given();
  }
  // Gives the turn back however this flush ends; nobody waits for it once
  // the client is gone.
  struct TurnReturn {
    const Weak& weak;
    ~TurnReturn() {
      if (const Reference context = weak.lock()) context->give_back_flush_turn();
    }
  } turn_return{weak};
  FlushBatch batch;
  {
    const Reference context = weak.lock();
    if (!context) return {};
    batch = context->take_flush_batch();
  }
  if (batch.uploads.empty()) return {};
  // From here on nothing throws: what is not sent is kept, memory or not.
  auto outcome = backend_logger::send_in_order(batch.base_url, std::move(batch.uploads), batch.limits, cancel, deadline);
  if (!outcome.error) return {};
  flush_reports::report_rejections(outcome);
  const Reference context = weak.lock();
  if (context && !outcome.unsent.empty()) {
    const std::size_t dropped = context->write()->backend_logger.keep_failed_uploads(std::move(outcome.unsent));
    if (dropped > 0) flush_reports::report_dropped_oldest(dropped);
  }
  return std::move(*outcome.error);
}

void Context::flush_logs_reporting_failure(const Weak& weak, const std::stop_token& cancel,
                                           interval_timer::SteadyTime deadline) {
  auto flushed = flush_logs(weak, cancel, deadline);
  if (!flushed && !cancel.stop_requested()) flush_reports::report_flush_failure(flushed.error().message);
}

std::pair<std::stop_token, interval_timer::SteadyTime> Context::flush_bounds() const {
  auto state = read();
  std::stop_token cancel;
  if (state->runtime) cancel = state->runtime->cancellation_token.get_token();
  return {cancel, steady_clock::now() + state->http_limits.request_timeout};
}

Result<void> Context::flush_logs() {
  const auto [cancel, deadline] = flush_bounds();
  return flush_logs(weak_from_this(), cancel, deadline);
}

void Context::flush_logs_reporting_failure() {
  const auto [cancel, deadline] = flush_bounds();
  flush_logs_reporting_failure(weak_from_this(), cancel, deadline);
}

void Context::fetch_and_install(const Weak& weak, const edge::RequestParameters& parameters,
                                const http::Limits& limits, const std::stop_token& cancel) {
  auto data = edge::init_request(parameters, limits, cancel);
  if (!data && cancel.stop_requested()) return;
  const Reference context = weak.lock();
  if (!context) return;
  if (!data) return context->log_error("Failed to fetch latest commit data: " + data.error().message);
  const std::uint64_t commit_id = data->commit_id;
  auto installed = context->install(std::move(*data));
  if (!installed) {
    return context->log_error("Failed to initialize from latest commit data: " + installed.error().message);
  }
  if (*installed == InitOutcome::IgnoredOlder) {
    logger::Logger::log_error("Ignored fetched data with commit id " + std::to_string(commit_id) +
                              ": the installed data have a higher commit id");
  }
}

std::optional<std::pair<edge::RequestParameters, http::Limits>> Context::edge_settings(const Weak& weak) {
  const Reference context = weak.lock();
  if (!context) return std::nullopt;
  auto state = context->read();
  return std::pair(state->request_parameters(), state->http_limits);
}

void Context::init_from_brevlon_edge(const Weak& weak, const std::stop_token& cancel) {
  // A fetch that runs out of memory ends the initial fetch all the same, so
  // that wait_for_initialization does not wait out its timeout.
  run_step([&] {
    if (const auto settings = edge_settings(weak)) fetch_and_install(weak, settings->first, settings->second, cancel);
    return false;
  });
  if (const Handle context = weak.lock()) context->end_initial_fetch();
}

void Context::listen_for_updates(const Weak& weak, const std::stop_token& cancel, IntervalTimer timer) {
  const auto settings = edge_settings(weak);
  if (!settings) return;
  const auto& parameters = settings->first;
  const auto& limits = settings->second;
  auto tick = [&] {
    auto reply = edge::hash_request(parameters, limits, cancel);
    if (cancel.stop_requested()) return false;
    bool changed = false;
    {
      const Reference context = weak.lock();
      if (!context) return false;
      if (!reply) {
        context->log_error("Failed to fetch latest commit hash: " + reply.error().message);
        return true;
      }
      auto state = context->read();
      const std::uint64_t installed_commit_id = state->init_data ? state->init_data->commit_id : 0;
      const std::string_view installed_hash = state->init_data ? std::string_view(state->init_data->hash) : "";
      changed = installed_commit_id <= reply->commit_id && installed_hash != reply->hash;
    }
    if (changed) fetch_and_install(weak, parameters, limits, cancel);
    return true;
  };
  while (tick_or_cancel(cancel, timer) == Wake::Tick) {
    if (!run_step(tick)) return;
  }
}

void Context::periodically_flush_logs(const Weak& weak, const std::stop_token& cancel, IntervalTimer timer) {
  auto tick = [&] {
    interval_timer::SteadyTime deadline;
    {
      const Reference context = weak.lock();
      if (!context) return false;
      deadline = context->flush_bounds().second;
    }
    flush_logs_reporting_failure(weak, cancel, deadline);
    return !cancel.stop_requested();
  };
  while (tick_or_cancel(cancel, timer) == Wake::Tick) {
    if (!run_step(tick)) return;
  }
}

Wake tick_or_cancel(const std::stop_token& cancel, IntervalTimer& timer) {
  const bool tick_first = random::uniform_index(random::thread_generator(), 2) == 0;
  return timer.wait(cancel, tick_first ? Wake::Tick : Wake::Cancelled);
}

}  // namespace brevlon::context
