// Types shared with the host: the query it passes to `create` (written into
// every edge request) and the level of an SDK message (written into
// uploads).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/model/describe.h"
#include "platform/json_value.h"

namespace brevlon::types {

struct GraphqlQuery {
  std::string code;  // the text of a GraphQL query
  bool operator==(const GraphqlQuery&) const = default;
};

struct StoredQuery {
  std::string id;  // the id of a query stored on the server
  bool operator==(const StoredQuery&) const = default;
};

// In JSON tagged by "type" with its record's name: {"type":"GraphqlQuery","code":...}.
struct InitQuery {
  std::variant<GraphqlQuery, StoredQuery> kind;
  bool operator==(const InitQuery&) const = default;
};

constexpr auto record_description(std::type_identity<GraphqlQuery>) {
  return describe::record<GraphqlQuery>("GraphqlQuery", describe::field("code", &GraphqlQuery::code));
}

constexpr auto record_description(std::type_identity<StoredQuery>) {
  return describe::record<StoredQuery>("StoredQuery", describe::field("id", &StoredQuery::id));
}

// The query as a JSON object: {"code":...,"type":"GraphqlQuery"} or
// {"id":...,"type":"StoredQuery"} (a value's keys are sorted).
json::Value serialize(const InitQuery& query);

// Graphql(GraphqlQuery { code: "..." }) or Stored(StoredQuery { id: "..." }).
void append_debug(std::string& out, const InitQuery& query);

// Declared in alphabetical order of the names, not by severity.
enum class LogLevel : std::uint8_t { Debug, Error, Info, Warn };

// A level is written as its name.
inline constexpr std::array<describe::Token<LogLevel>, 4> log_level_tokens{{
    {"Debug", LogLevel::Debug, "Debug"},
    {"Error", LogLevel::Error, "Error"},
    {"Info", LogLevel::Info, "Info"},
    {"Warn", LogLevel::Warn, "Warn"},
}};

std::string_view variant_name(LogLevel level);

// Appends the level's JSON string ("\"Warn\"") to JSON text being written.
void serialize(LogLevel level, std::string& out);

}  // namespace brevlon::types
