// What requests of a function field nested in an applied result leave held,
// and how long another thread's requests wait meanwhile.
//
// Query.root = fn(args) -> Root{inner: fn(x) -> Inner{f0..f<N-1>:
// switch(args.context.country; "SE" -> x.m; default "no")}, leaf: true},
// with root's argument a partial object: `inner` uses the outer argument,
// so every root request makes a new `inner` node. One thread requests
// root({"context":{"country":"SE","n":i}}).inner({"m":i}).f0, evaluates it
// and frees every node, REQUESTS times; another requests and evaluates the
// root's plain field "version" meanwhile. Prints the heap held against
// before the requests (the most after any request, and at the end), and the
// other thread's latencies.
//
// Usage: nested_requests [FIELDS [REQUESTS]]   (default: 2000 300)
// The client's edge server and logging endpoint are a closed loopback port:
// its initial fetch fails at once (one line on standard error).
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "brevlon.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string document(int fields) {
  int next_id = 0;
  auto open = [&](const char* type) {
    return std::string(R"({"type":")") + type + R"(","id":"n)" + std::to_string(next_id++) + '"';
  };
  auto string = [&](const char* value) { return open("StringExpression") + R"(,"value":")" + value + "\"}"; };
  auto field_of = [&](const char* variable, const char* path) {
    return open("GetFieldExpression") + R"(,"fieldPath":")" + path + R"(","object":)" + open("VariableExpression") +
           R"(,"variableId":")" + variable + "\"}}";
  };
  std::string inner_fields;
  for (int i = 0; i < fields; ++i) {
    if (i != 0) inner_fields += ',';
    inner_fields += "\"f" + std::to_string(i) + "\":" + open("SwitchExpression") +
                    R"(,"control":)" + field_of("args", "context > country") + R"(,"cases":[{"when":)" +
                    string("SE") + R"(,"then":)" + field_of("x", "m") + R"(}],"default":)" + string("no") + '}';
  }
  const std::string inner = open("FunctionExpression") + R"(,"parameters":[{"id":"x","name":"x"}],"body":)" +
                            open("ObjectExpression") + R"(,"objectTypeName":"Inner","fields":{)" + inner_fields +
                            "}}}";
  const std::string root = open("FunctionExpression") + R"(,"parameters":[{"id":"args","name":"args"}],"body":)" +
                           open("ObjectExpression") + R"(,"objectTypeName":"Root","fields":{"inner":)" + inner +
                           R"(,"leaf":)" + open("BooleanExpression") + R"(,"value":true}}}})";
  return R"({"commitId":1,"hash":"bench","reducedExpression":)" + open("ObjectExpression") +
         R"(,"objectTypeName":"Query","fields":{"version":)" + string("bench") + R"(,"root":)" + root +
         R"(}},"commitConfig":{"splitConfig":{}},"splits":{}})";
}

const char* query = R"({"type":"GraphqlQuery","code":"query Bench { root { leaf } }"})";
const char* fragments = R"({"Query":{"objectTypeName":"Query","selection":)"
                        R"({"version":{},"root":{"fieldArguments":{"__isPartialObject__":true}}}}})";
const char* options = R"({"edge_base_url":"http://127.0.0.1:1","remote_logging_base_url":"http://127.0.0.1:1",)"
                      R"("init_data_refresh_interval_ms":0,"logs_flush_interval_ms":0})";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "nested_requests: %s\n", what);
  std::exit(1);
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// root(...).inner(...).f0, evaluated, every node freed.
void nested_request(std::uint32_t query_root, int i) {
  const std::string n = std::to_string(i);
  const NodeResult root =
      node_get_field(query_root, "root", (R"({"context":{"country":"SE","n":)" + n + "}}").c_str());
  const NodeResult inner = node_get_field(root.id, "inner", (R"({"m":)" + n + "}").c_str());
  const NodeResult field = node_get_field(inner.id, "f0", "{}");
  const EvaluationResult value = node_evaluate(field.id);
  if (root.has_error || inner.has_error || field.has_error || value.has_error) fail("a nested request failed");
  node_free(field.id);
  node_free(inner.id);
  node_free(root.id);
}

}  // namespace

int main(int argc, char** argv) {
  const int fields = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 300;
  const std::string text = document(fields);
  const NodeResult query_root = create("{}", text.c_str(), "bench", query, fragments, options);
  if (query_root.has_error) fail("create failed");
  wait_for_initialization(query_root.id);
  nested_request(query_root.id, -1);  // the first request's one-time costs stay out of the heap measure

  std::atomic<bool> done = false;
  std::vector<double> latencies;
  std::thread other([&] {
    do {
      const auto start = Clock::now();
      const NodeResult version = node_get_field(query_root.id, "version", "{}");
      const EvaluationResult value = node_evaluate(version.id);
      if (version.has_error || value.has_error) fail("the version field failed");
      node_free(version.id);
      latencies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    } while (!done);
  });
  const auto held_mb = [heap_before = static_cast<double>(heap_in_use())] {
    return (static_cast<double>(heap_in_use()) - heap_before) / 1e6;
  };
  double most_held_mb = 0;
  double seconds = 0;
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    nested_request(query_root.id, i);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    most_held_mb = std::max(most_held_mb, held_mb());
  }
  const double end_held_mb = held_mb();
  done = true;
  other.join();

  std::sort(latencies.begin(), latencies.end());
  std::printf("%-8s %10s %10s %14s %22s %20s\n", "fields", "doc bytes", "requests", "per request",
              "heap held most / end", "other p99 / max");
  std::printf("%-8d %10zu %10d %12.3fms %9.1fMB %9.1fMB %8.2fms %8.2fms\n", fields, text.size(), requests,
              seconds / requests * 1e3, most_held_mb, end_held_mb, latencies[latencies.size() * 99 / 100] * 1e3,
              latencies.back() * 1e3);
  node_close(query_root.id);
  node_free(query_root.id);
  return 0;
}
