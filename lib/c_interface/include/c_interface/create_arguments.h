// The readers of `create`'s six arguments: the query variables, the
// optional initialization data and token, the query, the fragments and the
// options, each a NUL-terminated UTF-8 text from the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/edge.h"
#include "core/model/types.h"
#include "core/runtime/sdk.h"
#include "platform/json_value.h"
#include "platform/result.h"

namespace brevlon::create_arguments {

// The options as the host writes them: a JSON object whose keys are the
// field names (each at most once; null counts as absent; other keys are
// ignored), or an array of exactly the six values in this order.
struct InnerInitializeOptions {
  std::optional<std::string> branch_name;
  std::optional<std::uint64_t> init_data_refresh_interval_ms;
  std::optional<std::uint64_t> logs_flush_interval_ms;
  std::optional<edge::Language> language;
  std::optional<std::string> edge_base_url;
  std::optional<std::string> remote_logging_base_url;
  bool operator==(const InnerInitializeOptions&) const = default;
};

Result<InnerInitializeOptions> read_inner_initialize_options(std::string_view text);

// The defaults of sdk::CreateOptions with every option the text gives laid
// over them.
Result<sdk::CreateOptions> options_from_ptr(const char* options);

// What `create` hands to sdk::create. The texts point into the host's
// arguments.
struct CreateArguments {
  json::Value variables;
  std::optional<std::string_view> init_data;
  std::optional<std::string_view> token;
  types::InitQuery query;
  std::string_view fragments;
  sdk::CreateOptions options;
};

// Reads the arguments in order; the first that fails is the result. Every
// text must be UTF-8; the variables are one JSON value. `init_data` and
// `token` may be null (none given); a null for any other argument fails
// with "the <name> argument is a null pointer".
Result<CreateArguments> read(const char* variables, const char* init_data, const char* token, const char* query,
                             const char* fragments, const char* options);

}  // namespace brevlon::create_arguments
