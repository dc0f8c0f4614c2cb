/*
 * Turns the six host texts of `create` into CreateArguments. Each text is checked as UTF-8, the
 * variables are parsed as one JSON value and the query is read as an InitQuery. The options text
 * goes through a record reader into InnerInitializeOptions, which is then laid over the defaults
 * of sdk::CreateOptions. The options reader is built once per process and reached through the
 * json::Reader specialisation, so every read shares it.
 */
#include "c_interface/create_arguments.h"

#include <utility>

#include "c_interface/c_string.h"
#include "core/json/edge_json.h"
#include "core/json/types_json.h"
#include "platform/json_read.h"
#include "platform/this_process.h"

namespace brevlon::json {

namespace {

// One optional entry per field, each bound to its member, so a missing or null key leaves that
// member empty.
auto make_options_reader() {
  using R = create_arguments::InnerInitializeOptions;
  return record<R>("struct InnerInitializeOptions", optional("branch_name", &R::branch_name),
                   optional("init_data_refresh_interval_ms", &R::init_data_refresh_interval_ms),
                   optional("logs_flush_interval_ms", &R::logs_flush_interval_ms), optional("language", &R::language),
                   optional("edge_base_url", &R::edge_base_url),
                   optional("remote_logging_base_url", &R::remote_logging_base_url));
}

// A process object: never destroyed, since another thread of the host may
// still call create while the process exits, and built again in a forked
// child.
struct OptionsReader {
  // decltype names the reader's type, which only the builder spells out; the member is const, so
  // every read goes through the same built reader.
  const decltype(make_options_reader()) reader = make_options_reader();
};

}  // namespace

template <>
struct Reader<create_arguments::InnerInitializeOptions> {
  // Lets json::from_text<InnerInitializeOptions> find the reader; it is fetched from the process
  // object on each read, never rebuilt.
  static ReadResult<create_arguments::InnerInitializeOptions> read(Source& source) {
    return process_object<OptionsReader>().reader.read(source);
  }
};

}  // namespace brevlon::json

namespace brevlon::create_arguments {

namespace {

Result<std::optional<std::string_view>> optional_text(const char* text) {
  // Unlike read_argument, null here is a valid absence; a non-null text must still pass the UTF-8
  // check.
  if (text == nullptr) return std::optional<std::string_view>();
  BREVLON_TRY(decoded, c_string::decode_utf8(text));
  return std::optional<std::string_view>(decoded);
}

template <class T>
void lay_over(std::optional<T>& option, T& setting) {
  // Only a given option replaces the default; an absent one leaves the setting as it was.
  if (option) setting = std::move(*option);
}

}  // namespace

Result<InnerInitializeOptions> read_inner_initialize_options(std::string_view text) {
  return json::from_text<InnerInitializeOptions>(text);
}

Result<sdk::CreateOptions> options_from_ptr(const char* options) {
  BREVLON_TRY(text, c_string::read_argument(options, "options"));
  BREVLON_TRY(given, read_inner_initialize_options(text));
  sdk::CreateOptions merged;
  // merged.branch_name takes the optional itself, since it is assigned from one; lay_over wants a
  // plain setting.
  if (given.branch_name) merged.branch_name = std::move(given.branch_name);
  lay_over(given.init_data_refresh_interval_ms, merged.init_data_refresh_interval_ms);
  lay_over(given.logs_flush_interval_ms, merged.logs_flush_interval_ms);
  lay_over(given.language, merged.language);
  lay_over(given.edge_base_url, merged.edge_base_url);
  lay_over(given.remote_logging_base_url, merged.remote_logging_base_url);
  return merged;
}

Result<CreateArguments> read(const char* variables, const char* init_data, const char* token, const char* query,
                             const char* fragments, const char* options) {
  // The order of these steps decides which error is reported: with invalid variables and a null
  // query, the variables' error comes back, since they are read first.
  BREVLON_TRY(variables_text, c_string::read_argument(variables, "variables"));
  BREVLON_TRY(variables_value, json::parse(variables_text));
  BREVLON_TRY(init_data_text, optional_text(init_data));
  BREVLON_TRY(token_text, optional_text(token));
  BREVLON_TRY(query_text, c_string::read_argument(query, "query"));
  BREVLON_TRY(init_query, types::read_init_query(query_text));
  BREVLON_TRY(fragments_text, c_string::read_argument(fragments, "fragments"));
  BREVLON_TRY(merged_options, options_from_ptr(options));
  // The views in the result point into the host's texts and are valid only while those texts are.
  return CreateArguments{std::move(variables_value), init_data_text,           token_text,
                         std::move(init_query),      fragments_text,           std::move(merged_options)};
}

}  // namespace brevlon::create_arguments
