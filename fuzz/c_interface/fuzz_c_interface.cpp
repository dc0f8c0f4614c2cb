// Drives the eleven exported functions as a careless host would: create with
// arbitrary variables, initialization data, token, query, fragments and
// options, then arbitrary field requests, items, iteration, evaluation, the
// two log reports, flushes, waits, closes and frees, on nodes and ids that
// may not exist. Nothing leaves the machine: both base URLs are replaced by
// a local port where nothing listens, and every proxy variable points there
// too, so whatever URL slips through is refused at once.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "brevlon.h"
#include "platform/json_read.h"
#include "platform/json_value.h"
#include "platform/json_writer.h"
#include "platform/task.h"

namespace {

constexpr const char* unusable_url = "http://127.0.0.1:1";

// The options text with both base URLs replaced, when it is a JSON object or
// array; any other text cannot name a URL and goes as it is.
std::string without_network(const std::string& options) {
  auto value = brevlon::json::parse(options);
  if (!value) return options;
  if (value->is_object()) {
    auto object = value->as_object();
    object.insert_or_assign("edge_base_url", unusable_url);
    object.insert_or_assign("remote_logging_base_url", unusable_url);
    return brevlon::json::write(brevlon::json::Value(std::move(object)));
  }
  if (value->is_array()) {
    auto array = value->as_array();
    if (array.size() >= 6) array[4] = array[5] = brevlon::json::Value(unusable_url);
    return brevlon::json::write(brevlon::json::Value(std::move(array)));
  }
  return options;
}

int set_up_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    setenv(name, unusable_url, 1);
  }
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int environment = set_up_environment();
  (void)environment;
  FuzzedDataProvider input(data, size);
  const std::string variables = input.ConsumeRandomLengthString();
  const bool with_init_data = input.ConsumeBool();
  const std::string init_data = input.ConsumeRandomLengthString();
  const bool with_token = input.ConsumeBool();
  const std::string token = input.ConsumeRandomLengthString();
  const std::string query = input.ConsumeRandomLengthString();
  const std::string fragments = input.ConsumeRandomLengthString();
  const std::string options = without_network(input.ConsumeRandomLengthString());

  const NodeResult root = create(variables.c_str(), with_init_data ? init_data.c_str() : nullptr,
                                 with_token ? token.c_str() : nullptr, query.c_str(), fragments.c_str(),
                                 options.c_str());
  std::vector<std::uint32_t> nodes{root.id};
  std::vector<std::uint32_t> iterators;
  // A known id most of the time, now and then any id at all.
  auto pick = [&input](const std::vector<std::uint32_t>& ids) {
    if (ids.empty() || input.ConsumeIntegralInRange(0, 7) == 0) return input.ConsumeIntegral<std::uint32_t>();
    return ids[input.ConsumeIntegralInRange<std::size_t>(0, ids.size() - 1)];
  };
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange(0, 10)) {
      case 0: {
        const std::uint32_t node = pick(nodes);
        const std::string name = input.ConsumeRandomLengthString();
        const std::string arguments = input.ConsumeRandomLengthString();
        nodes.push_back(node_get_field(node, name.c_str(), arguments.c_str()).id);
        break;
      }
      case 1: iterators.push_back(node_get_items(pick(nodes)).iterator_id); break;
      case 2: nodes.push_back(node_iterator_next(pick(iterators)).node.id); break;
      case 3: node_evaluate(pick(nodes)); break;
      case 4: node_log_unexpected_type_error(pick(nodes)); break;
      case 5: node_log_unexpected_value_error(pick(nodes)); break;
      case 6: node_flush_logs(pick(nodes)); break;
      case 7: wait_for_initialization(pick(nodes)); break;
      case 8: node_close(pick(nodes)); break;
      case 9: node_free(pick(nodes)); break;
      default: {  // a null text where one is required
        const std::uint32_t node = pick(nodes);
        nodes.push_back(node_get_field(node, input.ConsumeBool() ? nullptr : "x", nullptr).id);
        break;
      }
    }
  }
  node_close(root.id);
  // Iterators stay registered until they reach their end.
  for (const std::uint32_t iterator : iterators) {
    for (IteratorNextResult step = node_iterator_next(iterator); step.done == 0 && step.has_error == 0;
         step = node_iterator_next(iterator)) {
      node_free(step.node.id);
    }
  }
  for (const std::uint32_t node : nodes) node_free(node);
  // The input ends only once everything it started has ended (the clients'
  // tasks, their shutdowns, freeing replaced data), so that what is still
  // held afterwards is a leak.
  brevlon::task::wait_until_idle();
  return 0;
}
