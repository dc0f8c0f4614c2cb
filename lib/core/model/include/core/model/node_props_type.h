// The node types under which the host sees the flag tree: what an
// expression reports as its node type, and what a node offers the host.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "core/model/describe.h"

namespace brevlon::node_props {

// What the host may read from a node. The variant index is the type's
// number (None 0 ... Error 9).
struct NodePropsType {
  struct None {};
  struct String {};
  struct Enum {
    std::string value;
  };
  struct Bool {};
  struct Object {
    std::string object_type_name;
  };
  struct Int {};
  struct Float {};
  struct Void {};
  struct NotFullyReduced {};
  struct Error {};

  std::variant<None, String, Enum, Bool, Object, Int, Float, Void, NotFullyReduced, Error> kind;
};

// The variants of NodePropsType print as records under their names: the
// eight without payload as the bare name ("Int"), the others as
// Enum { value: "v" } and Object { object_type_name: "T" }.
#define BREVLON_UNIT_VARIANT(Name)                                             \
  constexpr auto record_description(std::type_identity<NodePropsType::Name>) { \
    return describe::record<NodePropsType::Name>(#Name);                       \
  }
BREVLON_UNIT_VARIANT(None)
BREVLON_UNIT_VARIANT(String)
BREVLON_UNIT_VARIANT(Bool)
BREVLON_UNIT_VARIANT(Int)
BREVLON_UNIT_VARIANT(Float)
BREVLON_UNIT_VARIANT(Void)
BREVLON_UNIT_VARIANT(NotFullyReduced)
BREVLON_UNIT_VARIANT(Error)
#undef BREVLON_UNIT_VARIANT

constexpr auto record_description(std::type_identity<NodePropsType::Enum>) {
  using R = NodePropsType::Enum;
  return describe::record<R>("Enum", describe::field("value", &R::value));
}

constexpr auto record_description(std::type_identity<NodePropsType::Object>) {
  using R = NodePropsType::Object;
  return describe::record<R>("Object", describe::field("object_type_name", &R::object_type_name));
}

void append_debug(std::string& out, const NodePropsType& type);

}  // namespace brevlon::node_props
