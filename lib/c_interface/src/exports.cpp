// The eleven functions of brevlon.h. Each opens the registry and works on
// one node or iterator, and turns every failure, exceptions included, into
// its record's error form (or into nothing); only `create` prints, on
// standard output. The calls that may wait on the network or on a task
// (close, flush, wait) hold the registry's lock only to find their node;
// every other call holds it throughout, so ids and records are handed out
// as one step.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "brevlon.h"
#include "c_interface/c_string.h"
#include "c_interface/create_arguments.h"
#include "c_interface/nodemap.h"
#include "c_interface/result_records.h"
#include "core/eval/evaluate.h"
#include "core/eval/function_field_memo.h"
#include "core/runtime/logger.h"
#include "core/runtime/node.h"
#include "core/runtime/node_props.h"
#include "core/runtime/sdk.h"
#include "platform/json_read.h"
#include "platform/json_value.h"
#include "platform/json_writer.h"

namespace brevlon::exports {

namespace {

namespace records = result_records;

// The body's record, or `error_form` when the body fails or throws.
template <class Record, class Body>
Record guarded(Record error_form, Body&& body) {
  try {
    auto result = body();
    return result ? *result : error_form;
  } catch (...) {
    return error_form;
  }
}

// For the exports without a result: failures and exceptions are dropped.
template <class Body>
void guarded(Body&& body) {
  try {
    body();
  } catch (...) {
  }
}

// Steps that open the registry and find a node, shared by most exports.
struct FoundNode {
  nodemap::OpenRegistry map;
  node::Handle node;
};

Result<FoundNode> find_node(std::uint32_t node_id) {
  BREVLON_TRY(map, nodemap::open_registry());
  BREVLON_TRY(node, map->find_node(node_id));
  return FoundNode{std::move(map), std::move(node)};
}

// The node alone, with the registry's lock released again, for the calls
// that block.
Result<node::Handle> node_for_blocking_call(std::uint32_t node_id) {
  BREVLON_TRY(found, find_node(node_id));
  return std::move(found.node);
}

// Unregisters the node and its evaluation text. The node is released after
// the registry's lock, so that a client's shutdown, should this be its last
// node, never runs under it.
void free_node(std::uint32_t node_id) {
  node::Handle released;
  {
    auto map = nodemap::open_registry();
    if (!map) return;
    released = (*map)->remove_node(node_id);
  }
}

// sdk::create's failure as create's reason, of its kind: "out of memory"
// alone when it ran out in any layer. Throws nothing: without memory for
// the text (sdk::create wrote its line without any), the reason is out of
// memory too, so that running out never reaches create's handler, which
// would write that line again.
Error reason_of(const sdk::BrevlonError& failure) noexcept {
  try {
    return Error{failure.text(), failure.cause.kind};
  } catch (const std::bad_alloc&) {
    return out_of_memory_error();
  }
}

// The registered root, or the first failure. The registry is locked from
// before the first argument is read until the root is registered.
Result<NodeResult> create_inner(const char* variables, const char* init_data, const char* token, const char* query,
                                const char* fragments, const char* options) {
  nodemap::OpenRegistry map(nodemap::create_registry());
  BREVLON_TRY(arguments, create_arguments::read(variables, init_data, token, query, fragments, options));
  auto client = sdk::create(std::move(arguments.variables), arguments.init_data, arguments.token, arguments.query,
                            arguments.fragments, std::move(arguments.options));
  if (!client) return reason_of(client.error());
  return records::get_node_result(*map, node_props::NodeProps::root(std::move(*client)));
}

// Called from create's handlers too: it allocates nothing and never throws.
void print_create_error(std::string_view message) noexcept {
  logger::write_line(stdout, {"error creating source node: ", message});
}

Result<NodeResult> get_field(std::uint32_t node_id, const char* field_name, const char* arguments) {
  // What the client's memo of function fields lets go of is freed on
  // return, after the registry's lock: that may take long.
  reduce::FunctionFieldMemo::Dropped dropped;
  BREVLON_TRY(found, find_node(node_id));
  BREVLON_TRY(name, c_string::read_argument(field_name, "field name"));
  BREVLON_TRY(arguments_text, c_string::read_argument(arguments, "field arguments"));
  BREVLON_TRY(arguments_value, json::parse(arguments_text));
  // A failed request still describes a node: the error node it carries.
  auto child = found.node->get_field(std::string(name), std::move(arguments_value), dropped);
  node_props::NodeProps props = child ? std::move(*child) : std::move(child.error().get_field);
  return records::get_node_result(*found.map, std::move(props));
}

Result<ItemsResult> get_items(std::uint32_t node_id) {
  BREVLON_TRY(found, find_node(node_id));
  BREVLON_TRY(items, found.node->get_items());
  return records::items_result(found.map->add_iterator(node::ItemIterator(std::move(items))));
}

IteratorNextResult iterator_next(std::uint32_t iterator_id) {
  auto map = nodemap::open_registry();
  if (!map) return records::iterator_error();
  auto iterator = (*map)->find_iterator(iterator_id);
  if (!iterator) return records::iterator_error();
  auto item = (*iterator)->next();
  if (!item) {
    (*map)->iterators.erase(iterator_id);
    return records::iterator_exhausted();
  }
  auto node = records::get_node_result(**map, std::move(*item));
  return records::iterator_item(node ? *node : records::node_result_error());
}

Result<EvaluationResult> evaluate(std::uint32_t node_id) {
  BREVLON_TRY(found, find_node(node_id));
  auto value = found.node->evaluate();
  if (!value) return evaluate::to_error(value.error());
  // The host reads the text in place until the next evaluation or free.
  const std::string& stored = found.map->evaluations.insert_or_assign(node_id, json::write(*value)).first->second;
  return records::evaluation_result(stored);
}

void log_unexpected_value_error(std::uint32_t node_id) {
  auto found = find_node(node_id);
  if (!found) return;
  const auto text = found->map->evaluations.find(node_id);
  if (text == found->map->evaluations.end()) return;
  auto value = json::parse(text->second);
  if (!value) return;
  found->node->log_unexpected_value_error(std::move(*value));
}

}  // namespace

}  // namespace brevlon::exports

using namespace brevlon;

NodeResult create(const char* variables, const char* init_data, const char* token, const char* query,
                  const char* fragments, const char* options) {
  try {
    auto root = exports::create_inner(variables, init_data, token, query, fragments, options);
    if (root) return *root;
    exports::print_create_error(root.error().message);
  } catch (const std::bad_alloc&) {
    // Out of memory outside sdk::create, which catches its own: in reading
    // the arguments or registering the root. The failure is reported as
    // sdk::create's are, on both streams.
    logger::Logger::log_error({sdk::failure_line_start, out_of_memory_text});
    exports::print_create_error(out_of_memory_text);
  } catch (const std::exception& exception) {
    exports::print_create_error(exception.what());
  } catch (...) {
    exports::print_create_error("unknown exception");
  }
  return result_records::node_result_error();
}

NodeResult node_get_field(std::uint32_t node_id, const char* field_name, const char* arguments) {
  return exports::guarded(result_records::node_result_error(),
                          [&] { return exports::get_field(node_id, field_name, arguments); });
}

ItemsResult node_get_items(std::uint32_t node_id) {
  return exports::guarded(result_records::items_error(), [&] { return exports::get_items(node_id); });
}

IteratorNextResult node_iterator_next(std::uint32_t iterator_id) {
  try {
    return exports::iterator_next(iterator_id);
  } catch (...) {
    return result_records::iterator_error();
  }
}

EvaluationResult node_evaluate(std::uint32_t node_id) {
  return exports::guarded(result_records::evaluation_error(), [&] { return exports::evaluate(node_id); });
}

void node_free(std::uint32_t node_id) {
  exports::guarded([&] { exports::free_node(node_id); });
}

void node_close(std::uint32_t node_id) {
  exports::guarded([&] {
    if (auto node = exports::node_for_blocking_call(node_id)) (*node)->close();
  });
}

void node_flush_logs(std::uint32_t node_id) {
  exports::guarded([&] {
    if (auto node = exports::node_for_blocking_call(node_id)) (*node)->flush_logs();
  });
}

void node_log_unexpected_type_error(std::uint32_t node_id) {
  exports::guarded([&] {
    if (auto found = exports::find_node(node_id)) found->node->log_unexpected_type_error();
  });
}

void node_log_unexpected_value_error(std::uint32_t node_id) {
  exports::guarded([&] { exports::log_unexpected_value_error(node_id); });
}

void wait_for_initialization(std::uint32_t node_id) {
  exports::guarded([&] {
    if (auto node = exports::node_for_blocking_call(node_id)) (*node)->wait_for_initialization();
  });
}
