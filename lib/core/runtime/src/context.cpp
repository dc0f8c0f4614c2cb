#include "core/runtime/context.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/eval/reduce.h"
#include "core/runtime/logger.h"
#include "platform/random.h"

namespace brevlon::context {

using interval_timer::IntervalTimer;
using interval_timer::Wake;

// ---------------------------------------------------------------------------
// State

Result<InitOutcome> State::init(edge::InitializationData data, DataOrigin origin) {
  if (init_data && init_data_origin == DataOrigin::Fetch && origin == DataOrigin::Fetch &&
      data.commit_id < init_data->commit_id) {
    if (ignored_commit_id == data.commit_id) return InitOutcome::IgnoredOlderReported;
    ignored_commit_id = data.commit_id;
    return InitOutcome::IgnoredOlder;
  }
  BREVLON_TRY(reduced, reduce::reduce(data.reduced_expression, &fragments, data.splits, data.commit_config));
  data.reduced_expression = std::move(reduced);
  backend_logger.set_commit_id(std::to_string(data.commit_id));
  init_data = std::move(data);
  init_data_origin = origin;
  return InitOutcome::Installed;
}

Result<expression::ExpressionPtr> State::reduce(const query::Fragments* fragments,
                                                const expression::ExpressionPtr& expression) const {
  if (!init_data) return Error{"No init data so cannot reduce expression"};
  return reduce::reduce(expression, fragments, init_data->splits, init_data->commit_config);
}

edge::RequestParameters State::request_parameters() const {
  return edge::RequestParameters{token, query, variables, language, edge_base_url, branch_name};
}

// ---------------------------------------------------------------------------
// Context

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
          .ignored_commit_id = std::nullopt,
          .variables = std::move(arguments.variables),
          .fragments = std::move(arguments.fragments),
          .language = arguments.language,
          .http_limits = arguments.http_limits,
      } {}

Result<Handle> Context::initialize(InitializeArguments arguments) {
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
  auto cancellation = [&context] { return context->write()->runtime.value().cancellation_token.get_token(); };

  if (arguments.init_data_refresh_interval_ms != 0) {
    BREVLON_CHECK(start(&Runtime::listen_for_updates_handle,
                        [context, cancel = cancellation(),
                         timer = IntervalTimer(arguments.init_data_refresh_interval_ms)]() mutable {
                          listen_for_updates(std::move(context), cancel, timer);
                        }));
  }
  BREVLON_CHECK(start(&Runtime::init_from_edge_handle,
                      [context]() mutable { init_from_brevlon_edge(std::move(context)); }));
  if (arguments.logs_flush_interval_ms != 0) {
    BREVLON_CHECK(start(&Runtime::flush_logs_handle,
                        [context, cancel = cancellation(),
                         timer = IntervalTimer(arguments.logs_flush_interval_ms)]() mutable {
                          periodically_flush_logs(std::move(context), cancel, timer);
                        }));
  }
  return context;
}

Context::~Context() { shut_down(); }

Context::ReadLocked Context::read() const { return ReadLocked(std::shared_lock(lock_), state_); }

Context::WriteLocked Context::write() { return WriteLocked(std::unique_lock(lock_), state_); }

void Context::log_error(std::string message) {
  message = logger::cut(std::move(message));
  write()->backend_logger.log_error(message);
  logger::Logger::log_error(message);
}

void Context::wait_for_initialization() {
  task::Task initial_fetch;
  {
    auto state = write();
    if (state->runtime) initial_fetch = std::move(state->runtime->init_from_edge_handle);
  }
  initial_fetch.join();
}

void Context::close() { shut_down(); }

void Context::shut_down() {
  std::optional<Runtime> runtime;
  {
    auto state = write();
    runtime = std::exchange(state->runtime, std::nullopt);
    if (runtime) runtime->cancellation_token.request_stop();
  }
  if (!runtime) return;
  // On a task's own thread (the client released by its last task) join
  // detaches that task instead of waiting for itself.
  runtime->listen_for_updates_handle.join();
  runtime->init_from_edge_handle.join();
  runtime->flush_logs_handle.join();
  flush_logs_reporting_failure();
}

Result<void> Context::flush_logs() {
  std::vector<backend_logger::CreateLogsInput> uploads;
  std::string base_url;
  http::Limits limits;
  {
    auto state = write();
    uploads = state->backend_logger.take_uploads();
    base_url = state->remote_logging_base_url;
    limits = state->http_limits;
  }
  if (uploads.empty()) return {};
  auto outcome = backend_logger::send_in_order(base_url, std::move(uploads), limits);
  if (!outcome.error) return {};
  for (const auto& rejection : outcome.rejected) {
    logger::Logger::log_error("Dropped " + std::to_string(rejection.records) +
                              " log records that the logging endpoint refused (idempotency key " +
                              rejection.idempotency_key + "): " + rejection.error.message);
  }
  if (!outcome.unsent.empty()) {
    const std::size_t dropped = write()->backend_logger.keep_failed_uploads(std::move(outcome.unsent));
    if (dropped > 0) {
      logger::Logger::log_error("Dropped the " + std::to_string(dropped) +
                                " oldest log records that could not be uploaded, to bound the logs kept");
    }
  }
  return std::move(*outcome.error);
}

void Context::flush_logs_reporting_failure() {
  auto flushed = flush_logs();
  if (!flushed) logger::Logger::log_error("Failed to flush logs: " + flushed.error().message);
}

void Context::fetch_and_install() {
  edge::RequestParameters parameters;
  http::Limits limits;
  {
    auto state = read();
    parameters = state->request_parameters();
    limits = state->http_limits;
  }
  auto data = edge::init_request(parameters, limits);
  if (!data) return log_error("Failed to fetch latest commit data: " + data.error().message);
  const std::uint64_t commit_id = data->commit_id;
  auto installed = write()->init(std::move(*data));
  if (!installed) return log_error("Failed to initialize from latest commit data: " + installed.error().message);
  if (*installed == InitOutcome::IgnoredOlder) {
    logger::Logger::log_error("Ignored fetched data with commit id " + std::to_string(commit_id) +
                              ": the installed data have a higher commit id");
  }
}

void Context::init_from_brevlon_edge(Handle context) { context->fetch_and_install(); }

void Context::listen_for_updates(Handle context, std::stop_token cancel, IntervalTimer timer) {
  edge::RequestParameters parameters;
  http::Limits limits;
  {
    auto state = context->read();
    parameters = state->request_parameters();
    limits = state->http_limits;
  }
  while (tick_or_cancel(cancel, timer) == Wake::Tick) {
    auto reply = edge::hash_request(parameters, limits);
    if (!reply) {
      context->log_error("Failed to fetch latest commit hash: " + reply.error().message);
      continue;
    }
    bool changed = false;
    {
      auto state = context->read();
      const std::uint64_t installed_commit_id = state->init_data ? state->init_data->commit_id : 0;
      const std::string_view installed_hash = state->init_data ? std::string_view(state->init_data->hash) : "";
      changed = installed_commit_id <= reply->commit_id && installed_hash != reply->hash;
    }
    if (changed) context->fetch_and_install();
  }
}

void Context::periodically_flush_logs(Handle context, std::stop_token cancel, IntervalTimer timer) {
  while (tick_or_cancel(cancel, timer) == Wake::Tick) context->flush_logs_reporting_failure();
}

Wake tick_or_cancel(const std::stop_token& cancel, IntervalTimer& timer) {
  const bool tick_first = random::uniform_index(random::thread_generator(), 2) == 0;
  return timer.wait(cancel, tick_first ? Wake::Tick : Wake::Cancelled);
}

}  // namespace brevlon::context
