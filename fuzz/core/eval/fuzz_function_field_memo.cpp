// Reads arbitrary bytes as the body of the root function of a client's data,
// installs the data as a client does (the root's argument marked a partial
// object) and requests the root with two request contexts, once with the
// memo of function fields and once without. Both must give the same results,
// errors and debug texts (logs included): keeping a function's reduction
// must be invisible. Random draws come from the same fixed sequence in both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/eval/reduce.h"
#include "core/json/edge_json.h"
#include "core/json/query_json.h"
#include "core/model/debug_text.h"
#include "platform/random.h"

namespace {

using namespace brevlon;

constexpr std::string_view splits = R"("commitConfig":{"splitConfig":{}},"splits":{"s":{"id":"s","type":"test",)"
                                    R"("dimensions":{"d":{"type":"discrete","id":"d","splitId":"s","index":0,)"
                                    R"("name":"D","arms":{"a":{"id":"a","dimensionId":"d","index":0,"name":"A",)"
                                    R"("allocation":0.5},"b":{"id":"b","dimensionId":"d","index":1,"name":"B",)"
                                    R"("allocation":0.5}}}}}})";

// The fragments of the install and of two requests of the root.
query::Fragments root_selection(std::string_view arguments) {
  auto fragments = query::read_fragments(
      R"({"Query":{"objectTypeName":"Query","selection":{"root":{"fieldArguments":)" + std::string(arguments) + "}}}}");
  if (!fragments) std::abort();
  return std::move(fragments).value();
}

// The outcome's debug text with every generated id (a version 4 UUID, as
// transient nodes get) replaced by "<id>": those differ from run to run.
std::string shown(const Result<expression::ExpressionPtr>& outcome) {
  std::string text = outcome ? debug_text::of(**outcome) : "error: " + outcome.error().message;
  static constexpr std::string_view shape = "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx";
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool id = i + shape.size() <= text.size();
    for (std::size_t k = 0; id && k < shape.size(); ++k) {
      id = shape[k] == 'x' ? is_hex(text[i + k]) : text[i + k] == shape[k];
    }
    if (id) {
      out += "<id>";
      i += shape.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

struct Requests {
  std::string first;
  std::string second;
};

Requests request_twice(const edge::InitializationData& data, const expression::ExpressionPtr& installed,
                       const query::Fragments& first, const query::Fragments& second, reduce::FunctionFieldMemo* memo) {
  auto request = [&](const query::Fragments& selection) {
    random::Generator generator(7);
    reduce::FunctionFieldMemo::Dropped dropped;
    std::optional<reduce::MemoInUse> in_use;
    if (memo != nullptr) in_use.emplace(reduce::MemoInUse{.memo = *memo, .dropped = dropped});
    return shown(reduce::reduce(installed, reduce::Environment{.fragments = &selection,
                                                               .splits = data.splits,
                                                               .commit_config = data.commit_config,
                                                               .random = generator,
                                                               .function_fields = in_use ? &*in_use : nullptr}));
  };
  Requests requests;
  requests.first = request(first);
  requests.second = request(second);
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string text =
      R"({"commitId":1,"hash":"h","reducedExpression":{"type":"ObjectExpression","id":"query","objectTypeName":"Query",)"
      R"("fields":{"root":{"type":"FunctionExpression","id":"root","parameters":[{"id":"args","name":"args"}],"body":)" +
      std::string(body) + "}}}," + std::string(splits) + "}";
  auto read = edge::read_initialization_data(text);
  if (!read) return 0;
  const edge::InitializationData& init = *read;

  static const query::Fragments install = root_selection(R"({"__isPartialObject__":true})");
  static const query::Fragments first = root_selection(R"({"context":{"user":{"id":"u1","age":31},"plan":"pro"}})");
  static const query::Fragments second = root_selection(R"({"context":{"user":{"id":"u2"},"plan":"free"}})");
  random::Generator generator(3);
  auto installed = reduce::reduce(
      init.reduced_expression,
      reduce::Environment{
          .fragments = &install, .splits = init.splits, .commit_config = init.commit_config, .random = generator});
  if (!installed) return 0;

  reduce::FunctionFieldMemo memo(*installed);
  const Requests kept = request_twice(init, *installed, first, second, &memo);
  const Requests plain = request_twice(init, *installed, first, second, nullptr);
  if (kept.first != plain.first || kept.second != plain.second) std::abort();
  // Once more with the memo filled: what it kept gives the same again.
  const Requests again = request_twice(init, *installed, first, second, &memo);
  if (again.first != plain.first || again.second != plain.second) std::abort();
  return 0;
}
