// Reading speed of the expression reader: a generated multi-megabyte flag
// tree (every kind of expression, with logs, in the shapes flag
// configurations take) read from its JSON text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/json/expression_json.h"

namespace {

class TreeWriter {
 public:
  // The seed fixes the generator, so one seed always yields the same sequence of trees and
  // therefore the same document on every run.
  explicit TreeWriter(std::uint64_t seed) : random_(seed) {}

  // One flag: an object of fields whose values are trees of up to `depth` levels.
  std::string flag(int depth) {
    std::string out = R"({"type":"ObjectExpression","id":")" + id() + R"(","objectTypeName":"Flags","fields":{)";
    for (int field = 0; field < 8; ++field) {
      if (field) out += ',';
      out += "\"field" + std::to_string(field) + "\":" + tree(depth);
    }
    return out + "}}";
  }

 private:
  std::string id() { return "e" + std::to_string(next_id_++); }
  // Takes the generator's next value modulo n, giving 0 to n-1; n must be positive.
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
  // Opens an object with its type and a fresh id but leaves it unclosed; each caller appends its
  // own fields and the closing brace.
  std::string head(const char* tag) { return std::string(R"({"type":")") + tag + R"(","id":")" + id() + "\""; }

  std::string leaf() {
    // Cases 0 to 6 plus the default make eight equally likely kinds, so each leaf kind has a
    // one-in-eight chance.
    switch (pick(8)) {
      case 0:
        return head("BooleanExpression") + R"(,"value":true})";
      case 1:
        // Subtracting 500 gives values from -500 to 99499, so negative integers appear too.
        return head("IntExpression") + ",\"value\":" + std::to_string(pick(100000) - 500) + "}";
      case 2:
        // std::to_string on a double writes six decimals, e.g. 1000 / 7.0 becomes "142.857143", so
        // the reader parses fractional numbers.
        return head("FloatExpression") + ",\"value\":" + std::to_string(pick(10000) / 7.0) + "}";
      case 3:
        return head("StringExpression") + R"(,"value":"caf\u00e9 \"variant\" )" + std::to_string(pick(99)) + "\"}";
      case 4:
        return head("EnumExpression") + R"(,"value":"GREEN"})";
      case 5:
        return head("RegexExpression") + R"(,"value":"^user-[0-9]+$"})";
      case 6:
        return head("VariableExpression") + R"(,"variableId":"param-1"})";
      default:
        return head("NoOpExpression") + "}";
    }
  }

  // The text starts with a comma so it can follow head's id field directly; the evaluations object
  // is keyed by a fresh id.
  std::string logs() {
    return R"(,"logs":{"evaluations":{")" + id() + R"(":)" + std::to_string(pick(1000)) +
           R"(},"exposureList":[{"assignment":{"d":{"type":"discrete","armId":"a1"}},"splitId":"s","unitId":"u"}]})";
  }

  // At depth 0 this returns a leaf; otherwise each composite shape recurses with depth - 1 in some
  // slots and puts leaves in others, which keeps growth bounded.
  std::string tree(int depth) {
    if (depth == 0) return leaf();
    const int d = depth - 1;
    // Cases 0 to 14 plus the default give sixteen shapes, each with a one-in-sixteen chance.
    switch (pick(16)) {
      case 0:
        return head("SwitchExpression") + R"(,"control":)" + tree(d) + R"(,"cases":[{"when":)" + leaf() +
               R"(,"then":)" + tree(d) + R"(},{"when":)" + leaf() + R"(,"then":)" + tree(d) + R"(}],"default":)" +
               tree(d) + "}";
      case 1:
        return head("ComparisonExpression") + R"(,"a":)" + tree(d) + R"(,"b":)" + leaf() + R"(,"operator":"<="})";
      case 2:
        return head("GetFieldExpression") + R"(,"fieldPath":"user > plan > tier","object":)" + tree(d) + "}";
      case 3:
        return head("ListExpression") + R"(,"items":[)" + tree(d) + "," + leaf() + "," + leaf() + "]}";
      case 4:
        // The function object opened here is closed by the brace after "parameters", before
        // "arguments" continues the application.
        return head("ApplicationExpression") + R"(,"function":)" + head("FunctionExpression") + R"(,"body":)" +
               tree(d) + R"(,"parameters":[{"id":"param-1","name":"x"}]},"arguments":[)" + leaf() + "]}";
      case 5:
        return head("SplitExpression") + R"(,"splitId":"s1","dimensionId":"d1","expose":)" + leaf() + R"(,"unitId":)" +
               leaf() + R"(,"dimensionMapping":{"type":"discrete","cases":{"a1":)" + tree(d) + R"(,"a2":)" + leaf() +
               R"(}},"eventObjectTypeName":"Seen","eventPayload":)" + leaf() + "}";
      case 6:
        return head("EnumSwitchExpression") + R"(,"control":)" + leaf() + R"(,"cases":{"RED":)" + tree(d) +
               R"(,"GREEN":)" + leaf() + "}}";
      case 7:
        return head("ArithmeticExpression") + R"(,"a":)" + tree(d) + R"(,"b":)" + leaf() + R"(,"operator":"*"})";
      case 8:
        return head("LogEventExpression") + R"(,"eventObjectTypeName":"Click","eventPayload":)" + tree(d) + "}";
      case 9:
        return head("UpdateObjectExpression") + R"(,"object":)" + tree(d) + R"(,"updates":{"a":)" + leaf() + "}}";
      case 10:
        return head("RoundNumberExpression") + R"(,"number":)" + tree(d) + "}";
      case 11:
        return head("StringifyNumberExpression") + R"(,"number":)" + tree(d) + "}";
      case 12:
        return head("StringConcatExpression") + R"(,"strings":)" + tree(d) + "}";
      case 13:
        return head("GetUrlQueryParameterExpression") + R"(,"url":)" + tree(d) + R"(,"queryParameterName":)" + leaf() +
               "}";
      case 14:
        return head("ObjectExpression") + logs() + R"(,"objectTypeName":"Nested","fields":{"x":)" + tree(d) +
               R"(,"y":)" + leaf() + "}}";
      default:
        // This shape writes the comparison as a JSON array (type, id, null, two operands,
        // operator) rather than an object, so the reader's array form is exercised as well.
        return R"(["ComparisonExpression",")" + id() + R"(",null,)" + tree(d) + "," + leaf() + R"(,"=="])";
    }
  }

  std::mt19937_64 random_;
  std::uint64_t next_id_ = 0;
};

// A list of flags, about `target_bytes` long.
std::string generate_document(std::size_t target_bytes) {
  // The fixed seed keeps the document identical across runs, so timings stay comparable.
  TreeWriter writer(7);
  std::string out = R"({"type":"ListExpression","id":"root","items":[)";
  // The size check runs before each flag, so the text overshoots the target by up to one flag plus
  // the closing brackets.
  for (int flag = 0; out.size() < target_bytes; ++flag) {
    if (flag) out += ',';
    out += writer.flag(6);
  }
  return out + "]}";
}

const std::string& document() {
  // 8 << 20 is 8,388,608 bytes; the function-local static builds the text once, on first use, so
  // generating it is never timed.
  static const std::string text = generate_document(8 << 20);
  return text;
}

void BM_ReadExpression(benchmark::State& state) {
  // One untimed read first confirms the text is accepted; if not, the run is skipped rather than
  // timing failed reads.
  if (!brevlon::expression::read_expression(document())) {
    state.SkipWithError("the generated document does not read");
    return;
  }
  for (auto _ : state) {
    auto expression = brevlon::expression::read_expression(document());
    benchmark::DoNotOptimize(expression);
  }
  // Reporting iterations times the document size lets the library print throughput in bytes per
  // second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
// Each read covers several megabytes, so milliseconds are a readable unit.
BENCHMARK(BM_ReadExpression)->Unit(benchmark::kMillisecond);

}  // namespace
