// The id of an expression node: immutable text shared by every copy. Ids
// are copied far more often than made: every counted evaluation copies one
// into the logs, and every copy of a node copies its own. A copy takes a
// reference instead of the text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace brevlon::expression {

class Id {
 public:
  Id() = default;
  Id(std::string_view text);  // NOLINT(google-explicit-constructor): ids are written as text
  Id(const std::string& text) : Id(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  Id(const char* text) : Id(std::string_view(text)) {}         // NOLINT(google-explicit-constructor)
  Id(const Id& other) noexcept;
  Id(Id&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  Id& operator=(const Id& other) noexcept;
  Id& operator=(Id&& other) noexcept;
  ~Id();

  std::string_view view() const;
  // std::hash of the text, worked out once when the id is made.
  std::size_t hash() const;
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }
  bool empty() const { return view().empty(); }

  friend bool operator==(const Id& a, const Id& b) { return a.text_ == b.text_ || a.view() == b.view(); }
  friend bool operator==(const Id& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Id& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const Id& a, const char* b) { return a.view() == b; }

 private:
  struct Text;
  Text* text_ = nullptr;  // null for the empty id
};

// Hashes an id as its text hashes, so that maps keyed by ids place them as
// maps keyed by their texts do. Not declared noexcept, so that hash maps
// keep each entry's hash instead of hashing the text again as they search
// (as they do for std::string keys).
struct IdHash {
  std::size_t operator()(const Id& id) const { return id.hash(); }
};

// The id as a quoted debug text.
void append_debug(std::string& out, const Id& id);

}  // namespace brevlon::expression
