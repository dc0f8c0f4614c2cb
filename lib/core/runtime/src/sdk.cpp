#include "core/runtime/sdk.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "core/json/edge_json.h"
#include "core/json/query_json.h"
#include "core/runtime/logger.h"
#include "platform/url.h"
#include "platform/url_encoding.h"

namespace brevlon::sdk {

namespace {

std::string_view kind_name(BrevlonError::Kind kind) {
  switch (kind) {
    case BrevlonError::Kind::MissingToken: return "MissingToken";
    case BrevlonError::Kind::JsonDeserializationError: return "JsonDeserializationError";
    case BrevlonError::Kind::JsonSerializationError: return "JsonSerializationError";
    case BrevlonError::Kind::ContextInitializationError: return "ContextInitializationError";
  }
  return "";
}

// The token from the environment; a value that is not valid UTF-8 counts as unset.
std::optional<std::string> token_from_environment() {
  const char* value = std::getenv(token_variable);
  if (value == nullptr) return std::nullopt;
  std::string token(value);
  if (url::repair_utf8(token) != token) return std::nullopt;
  return token;
}

// The base URL, cleaned as the URL parser cleans its input: requests append
// their path to this text and go where the URL parser reads the result
// (http.h). Anything but an absolute http or https URL fails, naming the
// option but not the value, which may carry credentials.
Result<std::string> checked_base_url(std::string_view option, std::string_view value) {
  std::string cleaned = url::prepare_input(value);
  const auto parsed = url::parse(cleaned);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return Error{std::string(option) + " is not an absolute http or https URL"};
  }
  return cleaned;
}

Result<context::Handle, BrevlonError> create_client(json::Value variables, std::optional<std::string_view> init_data,
                                                    std::optional<std::string_view> token,
                                                    const types::InitQuery& query, std::string_view fragments,
                                                    std::optional<CreateOptions> options) {
  CreateOptions settings = std::move(options).value_or(CreateOptions{});
  std::optional<std::string> resolved_token = token ? std::optional<std::string>(*token) : token_from_environment();
  if (!resolved_token) return BrevlonError{BrevlonError::Kind::MissingToken, {}};

  auto read_fragments = query::read_fragments(fragments);
  if (!read_fragments) return BrevlonError{BrevlonError::Kind::JsonDeserializationError, read_fragments.error()};
  std::optional<edge::InitializationData> data;
  if (init_data) {
    auto read_data = edge::read_initialization_data(*init_data);
    if (!read_data) return BrevlonError{BrevlonError::Kind::JsonDeserializationError, read_data.error()};
    data = std::move(*read_data);
  }
  auto edge_base_url = checked_base_url("edge_base_url", settings.edge_base_url);
  if (!edge_base_url) return BrevlonError{BrevlonError::Kind::ContextInitializationError, edge_base_url.error()};
  auto remote_logging_base_url = checked_base_url("remote_logging_base_url", settings.remote_logging_base_url);
  if (!remote_logging_base_url) {
    return BrevlonError{BrevlonError::Kind::ContextInitializationError, remote_logging_base_url.error()};
  }

  auto context = context::Context::initialize(context::InitializeArguments{
      .variables = std::move(variables),
      .token = std::move(*resolved_token),
      .query = query,
      .fragments = std::move(*read_fragments),
      .branch_name = std::move(settings.branch_name),
      .init_data_refresh_interval_ms = settings.init_data_refresh_interval_ms,
      .logs_flush_interval_ms = settings.logs_flush_interval_ms,
      .edge_base_url = std::move(*edge_base_url),
      .remote_logging_base_url = std::move(*remote_logging_base_url),
      .language = settings.language,
      .init_data = std::move(data),
      .http_limits = {},
  });
  if (!context) return BrevlonError{BrevlonError::Kind::ContextInitializationError, context.error()};
  return std::move(*context);
}

// create_client, where a step that throws for lack of memory fails as one
// that returns it does. Which step threw is not known, so the kind is the
// last step's; the text is "out of memory" whatever the kind.
Result<context::Handle, BrevlonError> create_client_within_memory(
    json::Value variables, std::optional<std::string_view> init_data, std::optional<std::string_view> token,
    const types::InitQuery& query, std::string_view fragments, std::optional<CreateOptions> options) {
  try {
    return create_client(std::move(variables), init_data, token, query, fragments, std::move(options));
  } catch (const std::bad_alloc&) {
    return BrevlonError{BrevlonError::Kind::ContextInitializationError, out_of_memory_error()};
  }
}

// The display text as its two parts, the kind's words and the cause's
// message, so that a line can be written without making the text.
struct TextParts {
  std::string_view words;
  std::string_view cause;
};

TextParts text_parts(const BrevlonError& error) {
  if (error.cause.out_of_memory()) return {out_of_memory_text, {}};
  switch (error.kind) {
    case BrevlonError::Kind::MissingToken:
      return {"brevlon token environment variable must be set if token is not supplied", {}};
    case BrevlonError::Kind::JsonDeserializationError:
      return {"failed to deserialize from JSON: ", error.cause.message};
    case BrevlonError::Kind::JsonSerializationError:
      return {"failed to serialize into JSON: ", error.cause.message};
    case BrevlonError::Kind::ContextInitializationError:
      return {"failed to initialize context: ", error.cause.message};
  }
  return {};
}

}  // namespace

std::string BrevlonError::text() const {
  const TextParts parts = text_parts(*this);
  std::string text(parts.words);
  text += parts.cause;
  return text;
}

std::string BrevlonError::debug_text() const {
  std::string text(kind_name(kind));
  if (kind != Kind::MissingToken) text += "(" + cause.message + ")";
  return text;
}

Result<context::Handle, BrevlonError> create(json::Value variables, std::optional<std::string_view> init_data,
                                             std::optional<std::string_view> token, const types::InitQuery& query,
                                             std::string_view fragments, std::optional<CreateOptions> options) {
  auto client =
      create_client_within_memory(std::move(variables), init_data, token, query, fragments, std::move(options));
  if (!client) {
    const TextParts parts = text_parts(client.error());
    logger::Logger::log_error({failure_line_start, parts.words, parts.cause});
  }
  return client;
}

}  // namespace brevlon::sdk
