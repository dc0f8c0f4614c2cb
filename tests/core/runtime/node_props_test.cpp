/*
 * Checks the debug text of node props, which names the type variant and any value it carries, and
 * the error of a failed field request, which has a fixed message and wraps the error node's props.
 */
#include "core/runtime/node_props.h"

#include <gtest/gtest.h>

#include "core/model/debug_text.h"

namespace brevlon::node_props {
namespace {

TEST(NodeProps, DebugTextShowsTheType) {
  EXPECT_EQ(debug_text::of(NodeProps{{NodePropsType::Int{}}}), "NodeProps { type: Int }");
  EXPECT_EQ(debug_text::of(NodeProps{{NodePropsType::Enum{"x"}}}), R"(NodeProps { type: Enum { value: "x" } })");
}

TEST(NodePropsError, FailedFieldRequest) {
  const NodePropsError error{NodeProps{{NodePropsType::Error{}}}};
  EXPECT_EQ(NodePropsError::message, "failed to get field");
  EXPECT_EQ(debug_text::of(error), "GetField(NodeProps { type: Error })");
}

}  // namespace
}  // namespace brevlon::node_props
