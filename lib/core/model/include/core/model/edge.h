// What the client exchanges with the edge server: the initialization data of
// a commit, and the language tag of the host's client library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/model/describe.h"
#include "core/model/expression.h"
#include "core/model/split.h"
#include "platform/json_value.h"

namespace brevlon::edge {

enum class Language : std::uint8_t { Python, Rust, Go };

inline constexpr std::array<describe::Token<Language>, 3> language_tokens{{
    {"python", Language::Python, "Python"},
    {"rust", Language::Rust, "Rust"},
    {"go", Language::Go, "Go"},
}};

std::string_view variant_name(Language language);

// The language's text as a JSON string: "python", "rust" or "go".
json::Value serialize(Language language);

// One commit's data: the whole flag tree as one expression, the split
// definitions and the commit configuration, with the commit's identity.
struct InitializationData {
  expression::ExpressionPtr reduced_expression;
  std::string hash;
  split::CommitConfig commit_config;
  split::Splits splits;  // split id -> split
  std::uint64_t commit_id = 0;
};

constexpr auto record_description(std::type_identity<InitializationData>) {
  using R = InitializationData;
  return describe::record<R>("InitializationData", describe::field("reduced_expression", &R::reduced_expression),
                             describe::field("hash", &R::hash), describe::field("commit_config", &R::commit_config),
                             describe::field("splits", &R::splits), describe::field("commit_id", &R::commit_id));
}

}  // namespace brevlon::edge
