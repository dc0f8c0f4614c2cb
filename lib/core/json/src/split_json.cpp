/*
 * Reads the split module's three tagged unions. Each reader reads the tagged variant of its
 * record's kind and wraps it in the record.
 */
#include "core/json/split_json.h"

#include <array>
#include <string_view>
#include <utility>

namespace brevlon::json {

namespace {

// Shared by entries and dimensions: tag 0 selects the first alternative of kind, and tag 1 selects
// the second.
constexpr std::array<std::string_view, 2> discrete_or_continuous{"discrete", "continuous"};

}  // namespace

ReadResult<split::SplitAssignmentEntry> Reader<split::SplitAssignmentEntry>::read(Source& source) {
  BREVLON_TRY(kind, read_tagged_variant<decltype(split::SplitAssignmentEntry::kind)>(
                        source, discrete_or_continuous, "internally tagged enum SplitAssignmentEntry"));
  return split::SplitAssignmentEntry{std::move(kind)};
}

ReadResult<split::Dimension> Reader<split::Dimension>::read(Source& source) {
  BREVLON_TRY(kind, read_tagged_variant<decltype(split::Dimension::kind)>(source, discrete_or_continuous,
                                                                          "internally tagged enum Dimension"));
  return split::Dimension{std::move(kind)};
}

ReadResult<split::SplitConfig> Reader<split::SplitConfig>::read(Source& source) {
  using Kind = decltype(split::SplitConfig::kind);
  // Configurations are tagged by their alternatives' record names in variant order, not by fixed
  // words.
  BREVLON_TRY(kind, read_tagged_variant<Kind>(source, record_name_tags<Kind>, "internally tagged enum SplitConfig"));
  return split::SplitConfig{std::move(kind)};
}

}  // namespace brevlon::json
