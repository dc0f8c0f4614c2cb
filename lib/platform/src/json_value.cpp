#include "platform/json_value.h"

namespace brevlon::json {

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& object = as_object();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

}  // namespace brevlon::json
