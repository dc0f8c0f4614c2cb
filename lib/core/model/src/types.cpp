/*
 * Writes an InitQuery as a JSON object tagged by "type" or as debug text, and a LogLevel as its
 * name or as its JSON token; both come from a table indexed by the enum's value.
 */
#include "core/model/types.h"

#include <cstddef>

#include "core/model/debug_text.h"
#include "platform/json_writer.h"

namespace brevlon::types {

static_assert(describe::in_declared_order(log_level_tokens),
              "the token table must list the variants in declared order");

json::Value serialize(const InitQuery& query) {
  json::Object object;
  // Every kind other than GraphqlQuery is written as a StoredQuery with its id.
  if (const auto* graphql = std::get_if<GraphqlQuery>(&query.kind)) {
    object.emplace("type", "GraphqlQuery");
    object.emplace("code", graphql->code);
  } else {
    object.emplace("type", "StoredQuery");
    object.emplace("id", std::get<StoredQuery>(query.kind).id);
  }
  return json::Value(std::move(object));
}

void append_debug(std::string& out, const InitQuery& query) {
  // Index 0 is taken as the GraphqlQuery alternative.
  out += query.kind.index() == 0 ? "Graphql(" : "Stored(";
  std::visit([&](const auto& record) { debug_text::append(out, record); }, query.kind);
  out += ')';
}

std::string_view variant_name(LogLevel level) { return log_level_tokens[static_cast<std::size_t>(level)].name; }

void serialize(LogLevel level, std::string& out) {
  // The JSON form uses the table's token, not the name that variant_name returns.
  json::write_string(log_level_tokens[static_cast<std::size_t>(level)].token, out);
}

}  // namespace brevlon::types
