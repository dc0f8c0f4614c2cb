// Running out of memory, made deterministic (failing_allocator.h): a host
// session through the exports, swept over every allocation that can fail,
// on the host's thread and on the library's threads. Every call must give
// its result or its error form, and the process must live on: no abort from
// the C library, no std::terminate. The loopback edge server runs as a
// process of its own (fake_edge_server), so that every thread of this
// process but the test's is the library's.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "brevlon.h"
#include "failing_allocator.h"
#include "support/fake_edge_server.h"

extern char** environ;

namespace brevlon::allocation_failure {
namespace {

namespace faults = failing_allocator;
using namespace std::chrono_literals;

// The same flags in both commits: whether the fetch is installed or not,
// every value reads the same; the fetched data replace the given ones, so
// a node's next request moves it to them.
std::string data(int commit) {
  const std::string integer = R"({"type":"IntExpression","id":"i","value":7})";
  return R"({"reducedExpression":{"type":"ObjectExpression","id":"root","objectTypeName":"Query","fields":{)"
         R"("n":)" + integer + R"(,"o":{"type":"ObjectExpression","id":"o","objectTypeName":"Settings","fields":{"x":)" +
         integer + R"(}},"l":{"type":"ListExpression","id":"l","items":[)" + integer + "," + integer +
         R"(]},"fn":{"type":"FunctionExpression","id":"fn","parameters":[{"id":"args","name":"args"}],)"
         R"("body":{"type":"GetFieldExpression","id":"fn-get","fieldPath":"n",)"
         R"("object":{"type":"VariableExpression","id":"fn-var","variableId":"args"}}}}},"hash":"h)" +
         std::to_string(commit) + R"(","commitConfig":{"splitConfig":{}},"splits":{},"commitId":)" +
         std::to_string(commit) + "}";
}

constexpr const char* fragments =
    R"({"Query":{"objectTypeName":"Query","selection":{"n":{},"o":{},"l":{},)"
    R"("fn":{"fieldArguments":{"__isPartialObject__":true}}}}})";

// The edge server and logging endpoint: fake_edge_server serving data(2),
// in a process of its own. Every request it receives is a line on its
// standard output ("GET /hash", "POST /logs", ...).
class EdgeProcess {
 public:
  EdgeProcess() {
    const char* program = BREVLON_FAKE_EDGE_SERVER;
    flags_path_ = ::testing::TempDir() + "allocation_failure_flags_" + std::to_string(::getpid()) + ".json";
    std::ofstream(flags_path_) << data(2);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* arguments[] = {const_cast<char*>(program), flags_path_.data(), nullptr};
    if (posix_spawn(&pid_, program, &actions, nullptr, arguments, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
    std::string line;
    if (pid_ > 0 && next_line(line, 30s) && line.starts_with("port ")) base_url_ = "http://127.0.0.1:" + line.substr(5);
  }
  ~EdgeProcess() {
    // Closed first: a server blocked on writing to the full pipe then ends.
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!flags_path_.empty()) std::remove(flags_path_.c_str());
  }
  EdgeProcess(const EdgeProcess&) = delete;
  EdgeProcess& operator=(const EdgeProcess&) = delete;

  // Empty when the server did not start.
  const std::string& base_url() const { return base_url_; }

  // Reads request lines until one starts with `request` (and counts it);
  // false when none came within `timeout`.
  bool wait_for(std::string_view request, std::chrono::milliseconds timeout) {
    std::string line;
    while (next_line(line, timeout)) {
      if (line.starts_with(request)) return true;
    }
    return false;
  }

  // Forgets the requests received so far.
  void skip_received() {
    std::string line;
    while (next_line(line, 0ms)) {
    }
  }

 private:
  bool next_line(std::string& line, std::chrono::milliseconds timeout) {
    line.clear();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
      char chunk[4096];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::string flags_path_;
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
  std::string base_url_;
};

// What each step of a session gave, by step.
using Transcript = std::map<std::string, std::string>;

constexpr std::string_view error_form = "error form";

std::string describe(const NodeResult& node) {
  if (node.has_error != 0) {
    const bool exact = node.id == 0 && node.node_type == NODE_TYPE_OTHER && node.object_type_name.len == 0 &&
                       node.enum_value.len == 0;
    return exact ? std::string(error_form) : "a broken error form";
  }
  return "node of type " + std::to_string(node.node_type) + " " +
         std::string(reinterpret_cast<const char*>(node.object_type_name.data), node.object_type_name.len);
}

std::string describe(const EvaluationResult& result) {
  if (result.has_error != 0) {
    return result.json == nullptr && result.len == 0 ? std::string(error_form) : "a broken error form";
  }
  return "value " + std::string(reinterpret_cast<const char*>(result.json), result.len);
}

// A host session through every export, on the calling thread. Each export
// call is one armed call of failing_allocator; a step whose node failed is
// left out with everything that needs it.
class Session {
 public:
  Session(const std::string& base_url, std::uint64_t refresh_ms) {
    options_ = R"({"edge_base_url":")" + base_url + R"(","remote_logging_base_url":")" + base_url +
               R"(","init_data_refresh_interval_ms":)" + std::to_string(refresh_ms) +
               R"(,"logs_flush_interval_ms":)" + std::to_string(refresh_ms) + "}";
    init_data_ = data(1);
  }

  Transcript run() {
    const std::uint32_t root = node("create", [&] {
      return ::create("{}", init_data_.c_str(), "token", R"({"type":"StoredQuery","id":"q"})", fragments,
                      options_.c_str());
    });
    if (root == failed) return std::move(transcript_);
    call([&] { wait_for_initialization(root); });
    const std::uint32_t n = field("n", root, "n");
    const std::uint32_t o = field("o", root, "o");
    const std::uint32_t x = field("o.x", o, "x");
    const std::uint32_t fn = field("fn", root, "fn", R"({"n":3})");
    const std::uint32_t missing = field("missing", root, "missing");
    const std::uint32_t l = field("l", root, "l");
    for (const auto& [name, id] : {std::pair("n", n), {"o.x", x}, {"fn", fn}, {"missing", missing}}) {
      if (id != failed) record(std::string("evaluate ") + name, call([&, id = id] { return node_evaluate(id); }));
    }
    if (l != failed) items("l", l);
    if (x != failed) call([&] { node_log_unexpected_type_error(x); });
    if (n != failed) call([&] { node_log_unexpected_value_error(n); });
    call([&] { node_flush_logs(root); });
    call([&] { node_close(root); });
    for (const std::uint32_t id : {n, x, o, fn, missing, l, root}) {
      if (id != failed) call([&] { node_free(id); });
    }
    return std::move(transcript_);
  }

 private:
  static constexpr std::uint32_t failed = UINT32_MAX;

  template <class Call>
  auto call(Call body) -> decltype(body()) {
    faults::arm_call();
    struct End {
      ~End() { faults::end_call(); }
    } end;
    return body();
  }

  void record(const std::string& step, const auto& result) { transcript_[step] = describe(result); }

  std::uint32_t node(const std::string& step, const std::function<NodeResult()>& body) {
    const NodeResult result = call(body);
    record(step, result);
    return result.has_error != 0 ? failed : result.id;
  }

  std::uint32_t field(const std::string& step, std::uint32_t parent, const char* name, const char* arguments = "{}") {
    if (parent == failed) return failed;
    return node(step, [&] { return node_get_field(parent, name, arguments); });
  }

  void items(const std::string& step, std::uint32_t list) {
    const ItemsResult iterator = call([&] { return node_get_items(list); });
    transcript_[step + " items"] = iterator.has_error != 0 ? std::string(error_form) : "an iterator";
    if (iterator.has_error != 0) return;
    for (int index = 0;; ++index) {
      const IteratorNextResult item = call([&] { return node_iterator_next(iterator.iterator_id); });
      const std::string name = step + "[" + std::to_string(index) + "]";
      if (item.has_error != 0) {
        transcript_[name] = item.done == 1 && describe(item.node) == error_form ? std::string(error_form)
                                                                                  : "a broken error form";
        return;  // the iterator is gone
      }
      if (item.done != 0) return;
      record(name, item.node);
      if (item.node.has_error != 0) continue;
      record("evaluate " + name, call([&] { return node_evaluate(item.node.id); }));
      call([&] { node_free(item.node.id); });
    }
  }

  std::string options_;
  std::string init_data_;
  Transcript transcript_;
};

// A session on a thread of its own, as a host thread that has not called
// the library before, whose allocations from the `fail_from`-th on fail
// within the export call that reaches it (0: none fails). Returns the
// transcript and how many allocations failed.
std::pair<Transcript, std::uint64_t> host_session(const std::string& base_url, std::uint64_t refresh_ms,
                                                  std::uint64_t fail_from) {
  std::pair<Transcript, std::uint64_t> outcome;
  std::thread host([&] {
    faults::this_thread_is_the_tests();
    Session session(base_url, refresh_ms);
    faults::start_counting(fail_from == 0 ? UINT64_MAX : fail_from);
    outcome.first = session.run();
    outcome.second = faults::failures_on_this_thread();
  });
  host.join();
  return outcome;
}

// Every step gave what it gives with memory to spare, or its error form. A
// field request that fails inside the client gives a node of type 7.
void expect_result_or_error_form(const Transcript& reference, const Transcript& transcript, std::uint64_t fail_from) {
  for (const auto& [step, outcome] : transcript) {
    const auto expected = reference.find(step);
    ASSERT_NE(expected, reference.end()) << "step " << step << " at allocation " << fail_from;
    const bool failure_form = outcome == error_form || outcome.starts_with("node of type 7");
    EXPECT_TRUE(outcome == expected->second || failure_form)
        << "step " << step << " at allocation " << fail_from << ": " << outcome << " instead of " << expected->second;
  }
}

class AllocationFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    faults::this_thread_is_the_tests();
    fake_edge::clear_proxy_environment();
  }

  void SetUp() override { ASSERT_FALSE(edge.base_url().empty()) << BREVLON_FAKE_EDGE_SERVER " did not start"; }

  // The sessions run without periodic tasks, so that the library's threads
  // make a bounded number of allocations; the reference ran with memory to
  // spare.
  Transcript reference() {
    auto [transcript, failures] = host_session(edge.base_url(), 0, 0);
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(transcript.at("evaluate fn"), "value 3");
    EXPECT_EQ(transcript.at("evaluate l[1]"), "value 7");
    EXPECT_EQ(transcript.at("missing"), "node of type 7 ");
    return transcript;
  }

  EdgeProcess edge;
};

TEST_F(AllocationFailure, EveryAllocationOfTheHostThreadMayFail) {
  const Transcript expected = reference();
  for (std::uint64_t fail_from = 1;; ++fail_from) {
    const auto [transcript, failures] = host_session(edge.base_url(), 0, fail_from);
    expect_result_or_error_form(expected, transcript, fail_from);
    if (failures == 0) {
      EXPECT_EQ(transcript, expected);
      EXPECT_GT(fail_from, 1u) << "no allocation of the host thread failed";
      break;
    }
    ASSERT_FALSE(HasFailure());
  }
}

TEST_F(AllocationFailure, EveryAllocationOfTheLibraryThreadsMayFail) {
  const Transcript expected = reference();
  for (std::uint64_t fail_from = 1;; ++fail_from) {
    const std::uint64_t failures_before = faults::library_failures();
    faults::fail_library_threads_from(fail_from);
    const auto [transcript, failures] = host_session(edge.base_url(), 0, 0);
    faults::fail_library_threads_from(0);
    EXPECT_EQ(transcript, expected) << "at allocation " << fail_from;
    if (faults::library_failures() == failures_before) {
      EXPECT_GT(fail_from, 1u) << "no allocation of a library thread failed";
      break;
    }
    ASSERT_FALSE(HasFailure());
  }
}

// A flush or a close that runs out of memory at any of its allocations,
// before or after it took the logs out of the logger, loses nothing: the
// logs go with it, or are kept and go with the next call, which runs with
// memory to spare (a close that could not begin leaves the client running).
// The failure is reported once.
TEST_F(AllocationFailure, AFlushOrCloseThatRunsOutOfMemoryKeepsItsLogsForTheNextCall) {
  struct Case {
    const char* name;
    void (*failing)(std::uint32_t);
    void (*next)(std::uint32_t);
  };
  const Case cases[] = {{"node_flush_logs, then node_close", node_flush_logs, node_close},
                        {"node_close, then node_flush_logs", node_close, node_flush_logs}};
  const std::string options = R"({"edge_base_url":")" + edge.base_url() + R"(","remote_logging_base_url":")" +
                              edge.base_url() + R"(","init_data_refresh_interval_ms":0,"logs_flush_interval_ms":0})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint64_t fail_from = 1;; ++fail_from) {
      const NodeResult root =
          ::create("{}", data(1).c_str(), "token", R"({"type":"StoredQuery","id":"q"})", fragments, options.c_str());
      ASSERT_EQ(root.has_error, 0);
      const NodeResult n = node_get_field(root.id, "n", "{}");
      ASSERT_EQ(n.has_error, 0);
      ASSERT_EQ(node_evaluate(n.id).has_error, 0);  // a count to upload
      edge.skip_received();

      ::testing::internal::CaptureStderr();
      faults::start_counting(fail_from);
      faults::arm_call();
      c.failing(root.id);
      faults::end_call();
      const std::uint64_t failures = faults::failures_on_this_thread();
      c.next(root.id);
      const std::string printed = ::testing::internal::GetCapturedStderr();
      node_free(n.id);
      node_free(root.id);

      // (The bound only keeps a lost upload from holding the test.)
      EXPECT_TRUE(edge.wait_for("POST /logs", 30s)) << "the logs were lost at allocation " << fail_from;
      std::size_t reports = 0;
      for (std::size_t at = printed.find("Failed to flush logs: "); at != std::string::npos;
           at = printed.find("Failed to flush logs: ", at + 1)) {
        ++reports;
      }
      EXPECT_EQ(reports, failures == 0 ? 0u : 1u) << "at allocation " << fail_from << ": " << printed;
      if (failures == 0) {
        EXPECT_GT(fail_from, 1u) << "no allocation of the call failed";
        break;
      }
      ASSERT_FALSE(HasFailure()) << printed;
    }
  }
}

// The periodic tasks run out of memory for many ticks on end: each tick ends
// alone, and once memory is back the tasks go on.
TEST_F(AllocationFailure, PeriodicTasksGoOnAfterTicksThatRanOutOfMemory) {
  const std::string options = R"({"edge_base_url":")" + edge.base_url() + R"(","remote_logging_base_url":")" +
                              edge.base_url() + R"(","init_data_refresh_interval_ms":1,"logs_flush_interval_ms":1})";
  const NodeResult root =
      ::create("{}", data(1).c_str(), "token", R"({"type":"StoredQuery","id":"q"})", fragments, options.c_str());
  ASSERT_EQ(root.has_error, 0);
  ASSERT_TRUE(edge.wait_for("GET /hash", 60s));  // the update check ticks

  const std::uint64_t failures_before = faults::library_failures();
  faults::fail_library_threads_from(1);
  // Many failed allocations: many failed ticks of both tasks. (The bound
  // only keeps a broken build from hanging.)
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (faults::library_failures() < failures_before + 1000 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  faults::fail_library_threads_from(0);
  ASSERT_GE(faults::library_failures(), failures_before + 1000) << "the tasks stopped allocating: they ended";

  edge.skip_received();
  EXPECT_TRUE(edge.wait_for("GET /hash", 60s));  // the update check goes on
  node_log_unexpected_type_error(root.id);
  EXPECT_TRUE(edge.wait_for("POST /logs", 60s));  // and so does the periodic flush
  node_close(root.id);
  node_free(root.id);
}

}  // namespace
}  // namespace brevlon::allocation_failure
