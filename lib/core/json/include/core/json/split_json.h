// The JSON readers of the split module: the split kind (a token, "test" or
// "ml") and its three tagged unions: assignment entries and dimensions
// (tagged "discrete" or "continuous") and split configurations (tagged with
// their records' names). The records read through their descriptions.
#pragma once

#include "core/json/describe_json.h"
#include "core/model/split.h"

namespace brevlon::json {

template <>
struct Reader<split::SplitType> : TokenReader<split::split_type_tokens> {};

template <>
struct Reader<split::SplitAssignmentEntry> {
  static ReadResult<split::SplitAssignmentEntry> read(Source& source);
};

template <>
struct Reader<split::Dimension> {
  static ReadResult<split::Dimension> read(Source& source);
};

template <>
struct Reader<split::SplitConfig> {
  static ReadResult<split::SplitConfig> read(Source& source);
};

}  // namespace brevlon::json
