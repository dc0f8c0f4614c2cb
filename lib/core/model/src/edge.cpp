/*
 * Maps a language to its debug name and its JSON token by its position in the token table, which
 * the static check keeps in declared order.
 */
#include "core/model/edge.h"

#include <cstddef>

namespace brevlon::edge {

static_assert(describe::in_declared_order(language_tokens), "the token table must list the variants in declared order");

std::string_view variant_name(Language language) { return language_tokens[static_cast<std::size_t>(language)].name; }

json::Value serialize(Language language) {
  return json::Value(language_tokens[static_cast<std::size_t>(language)].token);
}

}  // namespace brevlon::edge
