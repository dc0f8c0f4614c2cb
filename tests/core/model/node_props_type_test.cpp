/*
 * Checks that each NodePropsType variant sits at its fixed index in the kind variant, which is the
 * number the C interface maps to its codes, and that its debug text names the variant, with any
 * string field quoted and escaped.
 */
#include "core/model/node_props_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/debug_text.h"

namespace brevlon::node_props {
namespace {

struct TypeCase {
  NodePropsType type;
  std::size_t number;  // what the C interface maps to its codes
  std::string debug;
};

TEST(NodePropsType, NumbersAndDebugTexts) {
  using T = NodePropsType;
  const std::vector<TypeCase> cases = {
      {{T::None{}}, 0, "None"},
      {{T::String{}}, 1, "String"},
      {{T::Enum{"On"}}, 2, R"(Enum { value: "On" })"},
      {{T::Bool{}}, 3, "Bool"},
      {{T::Object{"Flags"}}, 4, R"(Object { object_type_name: "Flags" })"},
      {{T::Int{}}, 5, "Int"},
      {{T::Float{}}, 6, "Float"},
      {{T::Void{}}, 7, "Void"},
      {{T::NotFullyReduced{}}, 8, "NotFullyReduced"},
      {{T::Error{}}, 9, "Error"},
      {{T::Object{"a\"b"}}, 4, R"(Object { object_type_name: "a\"b" })"},
  };
  for (const TypeCase& c : cases) {
    // index() is the alternative's position in the std::variant, so reordering the alternatives
    // changes these numbers.
    EXPECT_EQ(c.type.kind.index(), c.number) << c.debug;
    EXPECT_EQ(debug_text::of(c.type), c.debug);
  }
}

}  // namespace
}  // namespace brevlon::node_props
