#include "platform/json_value.h"

#include "platform/teardown.h"

namespace brevlon::json {

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& object = as_object();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

void Value::release_nested() noexcept {
  teardown::WorkList<Value>::release([this](auto take) {
    // Scalars and empty arrays and objects have nothing to recurse into:
    // they die in place.
    auto hand_over = [&](Value& member) {
      if (member.has_members()) take(member);
    };
    if (Array* array = std::get_if<Array>(&data_)) {
      for (Value& item : *array) hand_over(item);
    } else {
      for (auto& [key, member] : std::get<Object>(data_)) hand_over(member);
    }
  });
}

}  // namespace brevlon::json
