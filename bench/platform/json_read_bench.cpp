// Reading speed of the JSON text reader: a generated multi-megabyte document
// read into a value, into buffered content, and skipped.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/json_read.h"
#include "platform/json_tokenizer.h"

namespace {

// A flag-tree-like document: nested objects with ids, names, numbers of all
// three kinds, booleans, strings with escapes and non-ASCII text, and lists.
std::string generate_document(std::size_t target_bytes) {
  std::mt19937_64 random(42);
  std::string out = "{\"items\":[";
  for (int item = 0; out.size() < target_bytes; ++item) {
    if (item) out += ',';
    out += "{\"id\":\"" + std::to_string(random()) + "\",\"type\":\"ObjectExpression\",";
    out += "\"objectTypeName\":\"Feature\\u00e9 \\\"quoted\\\" caf\xc3\xa9\",";
    out += "\"count\":" + std::to_string(random() % 100000) + ",";
    out += "\"delta\":-" + std::to_string(random() % 1000) + ",";
    out += "\"ratio\":" + std::to_string((random() % 10000) / 7.0) + ",";
    out += "\"enabled\":" + std::string(random() % 2 ? "true" : "false") + ",\"note\":null,";
    out += "\"fields\":{\"a\":[1,2,3,{\"deep\":{\"deeper\":[\"x\",\"y\"]}}],\"b\":{\"c\":\"d\"}}}";
  }
  out += "]}";
  return out;
}

const std::string& document() {
  static const std::string text = generate_document(8 << 20);
  return text;
}

void BM_ReadValue(benchmark::State& state) {
  for (auto _ : state) {
    auto value = brevlon::json::parse(document());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ReadValue)->Unit(benchmark::kMillisecond);

void BM_ReadBufferedContent(benchmark::State& state) {
  for (auto _ : state) {
    brevlon::json::Tokenizer tokens(document());
    auto content = tokens.content();
    benchmark::DoNotOptimize(content);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ReadBufferedContent)->Unit(benchmark::kMillisecond);

void BM_Skip(benchmark::State& state) {
  for (auto _ : state) {
    brevlon::json::Tokenizer tokens(document());
    auto skipped = tokens.skip();
    benchmark::DoNotOptimize(skipped);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_Skip)->Unit(benchmark::kMillisecond);

}  // namespace
