// The entry into the client runtime: creating a client from its options,
// token, query, fragments and optional initialization data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/edge.h"
#include "core/model/types.h"
#include "core/runtime/context.h"
#include "platform/json_value.h"
#include "platform/result.h"

namespace brevlon::sdk {

inline constexpr std::string_view default_edge_base_url = "https://edge.brevlon.io/v1";
inline constexpr std::string_view default_remote_logging_base_url = "https://remote-logging.brevlon.io";

// The environment variable that holds the token when none is passed.
inline constexpr const char* token_variable = "BREVLON_TOKEN";

// The start of the line on standard error of a create that failed; the
// reason follows.
inline constexpr std::string_view failure_line_start = "Failed to initialize SDK: ";

struct CreateOptions {
  std::string edge_base_url{default_edge_base_url};
  std::string remote_logging_base_url{default_remote_logging_base_url};
  std::optional<std::string> branch_name;
  std::uint64_t init_data_refresh_interval_ms = 1000;  // 0: no update check
  std::uint64_t logs_flush_interval_ms = 1000;         // 0: no periodic flush
  edge::Language language = edge::Language::Rust;
  bool operator==(const CreateOptions&) const = default;
};

// Why a client could not be created.
struct BrevlonError {
  enum class Kind : std::uint8_t {
    MissingToken,
    JsonDeserializationError,
    JsonSerializationError,
    ContextInitializationError,
  };

  Kind kind = Kind::MissingToken;
  Error cause;  // empty for MissingToken

  // The display text: "failed to deserialize from JSON: <cause>", ...;
  // "out of memory" alone when the cause ran out of memory, in whichever
  // layer.
  std::string text() const;
  // The variant's name, with the cause in parentheses when it has one:
  // JsonDeserializationError(<cause>).
  std::string debug_text() const;
};

// Creates a client: the options (or the defaults), the token from the
// argument (an empty one counts) or else from BREVLON_TOKEN, the fragments
// and the initialization data read from their JSON texts, the two base
// URLs checked (each must be an absolute http or https URL; leading and
// trailing spaces and controls, tabs and newlines are removed first, else
// a ContextInitializationError names the option), then
// context::Context::initialize. Returns the client's context, from which
// the root node is made. Running out of memory in any step, thrown or
// returned, is a failure like the others, whose cause is of the
// OutOfMemory kind. Every failure is also written to standard error as
// failure_line_start and the error's text, without allocating.
Result<context::Handle, BrevlonError> create(json::Value variables, std::optional<std::string_view> init_data,
                                             std::optional<std::string_view> token, const types::InitQuery& query,
                                             std::string_view fragments, std::optional<CreateOptions> options);

}  // namespace brevlon::sdk
