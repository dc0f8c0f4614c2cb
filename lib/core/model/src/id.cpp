/*
 * Id holds an immutable copy of its text in one heap block, with the hash computed once; copies
 * share the block, moves hand it over, and the last holder frees it. Empty text holds no block,
 * views as empty and hashes as an empty string_view, computed once per process.
 */
#include "core/model/id.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <new>

#include "core/model/debug_text.h"
#include "platform/this_process.h"

namespace brevlon::expression {

// One allocation: the count of ids holding it, the size, the hash, then
// the bytes.
struct Id::Text {
  std::atomic<std::size_t> holders;
  std::size_t size;
  std::size_t hash;

  char* bytes() { return reinterpret_cast<char*>(this + 1); }

  static Text* make(std::string_view text) {
    void* memory = ::operator new(sizeof(Text) + text.size());
    // The count starts at 1 for the Id being built.
    Text* made = new (memory) Text{1, text.size(), std::hash<std::string_view>{}(text)};
    std::memcpy(made->bytes(), text.data(), text.size());
    return made;
  }

  static void hold(Text* text) {
    if (text != nullptr) text->holders.fetch_add(1, std::memory_order_relaxed);
  }

  static void release(Text* text) {
    // Only the release that drops the count from 1 destroys the block; acq_rel makes the other
    // holders' prior accesses visible to it first.
    if (text != nullptr && text->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      text->~Text();
      ::operator delete(text);
    }
  }
};

Id::Id(std::string_view text) : text_(text.empty() ? nullptr : Text::make(text)) {}

Id::Id(const Id& other) noexcept : text_(other.text_) { Text::hold(text_); }

Id& Id::operator=(const Id& other) noexcept {
  // Holding before releasing keeps self-assignment from freeing the block it then keeps.
  Text::hold(other.text_);
  Text::release(text_);
  text_ = other.text_;
  return *this;
}

Id& Id::operator=(Id&& other) noexcept {
  if (this != &other) {
    Text::release(text_);
    text_ = other.text_;
    // The moved-from Id becomes empty, so its destructor releases nothing.
    other.text_ = nullptr;
  }
  return *this;
}

Id::~Id() { Text::release(text_); }

std::string_view Id::view() const {
  if (text_ == nullptr) return {};
  return {text_->bytes(), text_->size};
}

namespace {

// A process object, so that a forked child never waits for a parent's
// thread that was computing it.
struct EmptyHash {
  const std::size_t value = std::hash<std::string_view>{}(std::string_view());
};

}  // namespace

std::size_t Id::hash() const { return text_ != nullptr ? text_->hash : process_object<EmptyHash>().value; }

void append_debug(std::string& out, const Id& id) { debug_text::append_quoted(out, id.view()); }

}  // namespace brevlon::expression
