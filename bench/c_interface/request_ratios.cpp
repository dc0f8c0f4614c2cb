// What a host pays per request, as ratios measured in one run against two
// yardsticks: simdjson's DOM parse of the same document, and a
// std::unordered_map lookup plus copy of the value.
//
// The documents are generated: Query.root is a function of the request's
// arguments whose body is an object of N flags (booleans, switches comparing
// fields of the request context, test splits on the user id, numbers,
// strings, enums, enum switches and nested objects). The fragments mark
// root's argument as a partial object, so the function stays a function at
// install and each request applies it.
//
// Usage: request_ratios [FLAGS...]   (default: 50 20000)
// The client's edge server and logging endpoint are a closed loopback port:
// its initial fetch fails at once (one line on standard error).
#include <malloc.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brevlon.h"
#include "support/fake_edge_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The document

class Document {
 public:
  explicit Document(int flags) : flags_(flags) {}

  // The document of commit 1; `version` is its hash and the value of the
  // root's plain field "version".
  std::string text(const std::string& version = "bench") {
    out_.clear();
    next_id_ = 0;
    out_ += R"({"commitId":1,"hash":")" + version +
            R"(","reducedExpression":{"type":"ObjectExpression","id":"query","objectTypeName":"Query",)"
            R"("fields":{"version":{"type":"StringExpression","id":"version","value":")" +
            version + R"("},"root":{"type":"FunctionExpression","id":"root",)"
            R"("parameters":[{"id":"args","name":"args"}],"body":{"type":"ObjectExpression","id":"flags",)"
            R"("objectTypeName":"Flags","fields":{)";
    for (int i = 0; i < flags_; ++i) {
      if (i != 0) out_ += ',';
      out_ += '"' + flag_name(i) + "\":";
      flag(i);
    }
    out_ += "}}}}},";
    splits();
    out_ += "}";
    return out_;
  }

  static std::string flag_name(int i) { return "flag" + std::to_string(i); }

 private:
  // Every node gets an id of its own in the form of a UUID, as downloaded
  // trees have.
  std::string next_id() {
    char text[37];
    const auto n = static_cast<unsigned long long>(next_id_++);
    std::snprintf(text, sizeof text, "%08llx-%04llx-4%03llx-8000-%012llx", n * 2654435761ULL % 0xffffffffULL,
                  n % 0xffff, n % 0xfff, n);
    return text;
  }

  void open(const char* type) {
    out_ += R"({"type":")";
    out_ += type;
    out_ += R"(","id":")" + next_id() + '"';
  }

  void literal(const char* type, const std::string& value_json) {
    open(type);
    out_ += ",\"value\":" + value_json + '}';
  }

  // args > context > <path>
  void context_field(const char* path) {
    open("GetFieldExpression");
    out_ += ",\"fieldPath\":\"context > ";
    out_ += path;
    out_ += "\",\"object\":";
    open("VariableExpression");
    out_ += R"(,"variableId":"args"}})";
  }

  // switch (true) { case <context field> <op> <b>: on } default off
  template <class WriteB>
  void switch_on(const char* path, const char* op, WriteB write_b) {
    open("SwitchExpression");
    out_ += ",\"control\":";
    literal("BooleanExpression", "true");
    out_ += ",\"cases\":[{\"when\":";
    open("ComparisonExpression");
    out_ += ",\"a\":";
    context_field(path);
    out_ += ",\"b\":";
    write_b();
    out_ += ",\"operator\":\"";
    out_ += op;
    out_ += "\"},\"then\":";
    literal("BooleanExpression", "true");
    out_ += "}],\"default\":";
    literal("BooleanExpression", "false");
    out_ += '}';
  }

  void flag(int i) {
    switch (i % 10) {
      case 0:
        literal("BooleanExpression", i % 20 == 0 ? "true" : "false");
        break;
      case 1:
        switch_on("user > id", "in", [&] {
          open("ListExpression");
          out_ += ",\"items\":[";
          for (int k = 0; k < 6; ++k) {
            if (k != 0) out_ += ',';
            literal("StringExpression", "\"user-" + std::to_string((i * 7 + k * 13) % 1000) + '"');
          }
          out_ += "]}";
        });
        break;
      case 2:
        switch_on("user > country", "==", [&] { literal("StringExpression", "\"SE\""); });
        break;
      case 3:
        switch_on("user > age", ">=", [&] { literal("IntExpression", std::to_string(18 + i % 50)); });
        break;
      case 4:
        split(i);
        break;
      case 5:
        literal("IntExpression", std::to_string(i * 3));
        break;
      case 6:
        literal("FloatExpression", std::to_string(i) + ".25");
        break;
      case 7:
        literal("StringExpression", "\"variant-" + std::to_string(i) + "-of-the-checkout-button\"");
        break;
      case 8:
        open("EnumSwitchExpression");
        out_ += ",\"control\":";
        context_field("plan");
        out_ += ",\"cases\":{\"free\":";
        literal("EnumExpression", "\"CLASSIC\"");
        out_ += ",\"pro\":";
        literal("EnumExpression", "\"MIDNIGHT\"");
        out_ += "}}";
        break;
      case 9:
        open("ObjectExpression");
        out_ += R"(,"objectTypeName":"Limits","fields":{"enabled":)";
        literal("BooleanExpression", "true");
        out_ += ",\"maxItems\":";
        literal("IntExpression", std::to_string(10 + i % 90));
        out_ += ",\"label\":";
        literal("StringExpression", "\"limit-" + std::to_string(i) + '"');
        out_ += "}}";
        break;
    }
  }

  void split(int i) {
    const std::string split_id = "split" + std::to_string(i);
    open("SplitExpression");
    out_ += ",\"splitId\":\"" + split_id + "\",\"dimensionId\":\"d\",\"expose\":";
    literal("BooleanExpression", "true");
    out_ += ",\"unitId\":";
    context_field("user > id");
    out_ += R"(,"dimensionMapping":{"type":"discrete","cases":{"control":)";
    literal("BooleanExpression", "false");
    out_ += ",\"treatment\":";
    literal("BooleanExpression", "true");
    out_ += "}}}";
  }

  void splits() {
    out_ += R"("commitConfig":{"splitConfig":{}},"splits":{)";
    bool first = true;
    for (int i = 4; i < flags_; i += 10) {
      if (!first) out_ += ',';
      first = false;
      const std::string split_id = "split" + std::to_string(i);
      out_ += '"' + split_id + R"(":{"id":")" + split_id + R"(","type":"test","dimensions":{"d":{"type":"discrete",)";
      out_ += R"("id":"d","splitId":")" + split_id + R"(","index":0,"name":"D","arms":{)";
      out_ += R"("control":{"id":"control","dimensionId":"d","index":0,"name":"Control","allocation":0.5},)";
      out_ += R"("treatment":{"id":"treatment","dimensionId":"d","index":1,"name":"Treatment","allocation":0.5}}}}})";
    }
    out_ += '}';
  }

  int flags_;
  std::uint64_t next_id_ = 0;
  std::string out_;
};

const char* query = R"({"type":"GraphqlQuery","code":"query Bench { root { flag0 } }"})";
const char* fragments = R"({"Query":{"objectTypeName":"Query","selection":)"
                        R"({"version":{},"root":{"fieldArguments":{"__isPartialObject__":true}}}}})";
std::string options(const std::string& base_url) {
  return R"({"edge_base_url":")" + base_url + R"(","remote_logging_base_url":")" + base_url +
         R"(","init_data_refresh_interval_ms":0,"logs_flush_interval_ms":0})";
}
const char* request_arguments =
    R"({"context":{"user":{"id":"user-412","country":"SE","age":31},"plan":"pro"}})";

// ---------------------------------------------------------------------------
// Timing

// The median of `runs` timings of `work`, each of `repeat` calls, per call.
template <class Work>
double median_seconds(int runs, int repeat, Work work) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < repeat; ++i) work();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count() / repeat);
  }
  std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
  return times[runs / 2];
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "request_ratios: %s\n", what);
  std::exit(1);
}

// The 99th percentile and the largest of the latencies, in seconds.
struct Latencies {
  double p99 = 0;
  double max = 0;
};

Latencies summary(std::vector<double> latencies) {
  std::sort(latencies.begin(), latencies.end());
  return {latencies[latencies.size() * 99 / 100], latencies.back()};
}

// One field request of a plain field of the root and its evaluation: how
// long it took and whether the value is `expected`.
std::pair<double, bool> version_request(std::uint32_t root, std::string_view expected) {
  const auto start = Clock::now();
  const NodeResult field = node_get_field(root, "version", "{}");
  const EvaluationResult value = node_evaluate(field.id);
  if (field.has_error || value.has_error) fail("the version field failed");
  const bool is_expected = std::string_view(reinterpret_cast<const char*>(value.json), value.len) == expected;
  node_free(field.id);
  return {std::chrono::duration<double>(Clock::now() - start).count(), is_expected};
}

// Field requests on this thread: without an install, then from when the
// edge server answers the initial fetch with the next version of the
// document (it holds its reply until then) until that version is installed.
std::pair<Latencies, Latencies> requests_during_install(Document& document) {
  brevlon::fake_edge::FakeEdgeServer server;
  const auto gate = std::make_shared<brevlon::fake_edge::Gate>();
  brevlon::fake_edge::Reply reply = brevlon::fake_edge::Reply::ok(document.text("next"), "application/json");
  reply.gate = gate;
  server.set_reply("/init", reply);
  const std::string text = document.text();
  const NodeResult root = create("{}", text.c_str(), "bench", query, fragments, options(server.base_url()).c_str());
  if (root.has_error) fail("create failed");

  std::vector<double> quiet;
  for (int i = 0; i < 20000; ++i) quiet.push_back(version_request(root.id, "\"bench\"").first);
  gate->open();
  std::vector<double> during;
  for (bool installed = false; !installed;) {
    const auto [latency, is_next] = version_request(root.id, "\"next\"");
    during.push_back(latency);
    installed = is_next;
  }
  node_close(root.id);
  node_free(root.id);
  return {summary(std::move(quiet)), summary(std::move(during))};
}

struct Measured {
  int flags;
  double bytes;
  double simdjson_parse;
  double create;
  double held_bytes;
  double root_field;
  double leaf_field;
  double map_lookup;
  Latencies quiet;
  Latencies during_install;
};

Measured measure(int flags) {
  Measured m{};
  m.flags = flags;
  Document document(flags);
  const std::string text = document.text();
  m.bytes = static_cast<double>(text.size());
  const int runs = flags > 1000 ? 5 : 51;
  const int repeat = flags > 1000 ? 1 : 20;

  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  m.simdjson_parse = median_seconds(runs, repeat, [&] {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) fail("simdjson cannot parse the document");
  });

  const std::string closed_port_options = options("http://127.0.0.1:1");
  std::vector<std::uint32_t> roots;
  const std::size_t heap_before = heap_in_use();
  m.create = median_seconds(runs, 1, [&] {
    const NodeResult root = create("{}", text.c_str(), "bench", query, fragments, closed_port_options.c_str());
    if (root.has_error) fail("create failed");
    roots.push_back(root.id);
  });
  m.held_bytes = static_cast<double>(heap_in_use() - heap_before) / runs;
  const std::uint32_t root = roots.front();
  wait_for_initialization(root);

  m.root_field = median_seconds(runs, repeat, [&] {
    const NodeResult applied = node_get_field(root, "root", request_arguments);
    if (applied.has_error) fail("the root field failed");
    node_free(applied.id);
  });

  const NodeResult applied = node_get_field(root, "root", request_arguments);
  const std::string leaf = Document::flag_name(flags / 20 * 10 + 1);  // a switch on the user id
  m.leaf_field = median_seconds(51, 2000, [&] {
    const NodeResult field = node_get_field(applied.id, leaf.c_str(), "{}");
    const EvaluationResult value = node_evaluate(field.id);
    if (field.has_error || value.has_error) fail("the leaf field failed");
    node_free(field.id);
  });
  node_free(applied.id);

  std::unordered_map<std::string, std::string> map;
  for (int i = 0; i < flags; ++i) map.emplace(Document::flag_name(i), i % 2 == 0 ? "true" : "false");
  std::string copy;
  m.map_lookup = median_seconds(51, 20000, [&] {
    copy = map.find(leaf)->second;
    asm volatile("" : : "r"(copy.data()) : "memory");
  });

  for (const std::uint32_t id : roots) {
    node_close(id);
    node_free(id);
  }
  std::tie(m.quiet, m.during_install) = requests_during_install(document);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  brevlon::fake_edge::clear_proxy_environment();
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {50, 20000};

  std::vector<Measured> all;
  for (const int flags : sizes) all.push_back(measure(flags));

  std::printf("%-8s %10s %12s %12s %14s %12s %14s %12s %12s %14s\n", "flags", "doc bytes", "simdjson", "root field",
              "root/simdjson", "leaf+eval", "leaf/map", "create MB/s", "create/simd", "held/doc");
  for (const Measured& m : all) {
    std::printf("%-8d %10.0f %10.3fms %10.3fms %13.2fx %10.3fus %13.1fx %12.1f %11.3fx %13.2fx\n", m.flags, m.bytes,
                m.simdjson_parse * 1e3, m.root_field * 1e3, m.root_field / m.simdjson_parse, m.leaf_field * 1e6,
                m.leaf_field / m.map_lookup, m.bytes / m.create / 1e6, m.simdjson_parse / m.create,
                m.held_bytes / m.bytes);
  }
  std::printf("\n%-8s %22s %22s\n", "flags", "field p99 / max", "during install");
  for (const Measured& m : all) {
    std::printf("%-8d %9.1fus %9.1fus %9.1fus %9.1fus\n", m.flags, m.quiet.p99 * 1e6, m.quiet.max * 1e6,
                m.during_install.p99 * 1e6, m.during_install.max * 1e6);
  }
  return 0;
}
