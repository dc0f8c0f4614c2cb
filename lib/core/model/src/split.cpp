/*
 * Writes debug text for split values: a union is written as its variant's name with the record in
 * parentheses, and a SplitType's name comes from the token table.
 */
#include "core/model/split.h"

#include <cstddef>

#include "core/model/debug_text.h"

namespace brevlon::split {

// variant_name indexes the table by the enum's value, so the table's order must follow the enum's.
static_assert(describe::in_declared_order(split_type_tokens),
              "the token table must list the variants in declared order");

namespace {

template <class Union>
void append_variant(std::string& out, const Union& value, std::array<std::string_view, 2> variant_names) {
  // The name is picked by variant index, so the array must list the alternatives in the variant's
  // order: a Dimension holding its second alternative is written "Continuous(...)".
  out += variant_names[value.kind.index()];
  out += '(';
  std::visit([&](const auto& record) { debug_text::append(out, record); }, value.kind);
  out += ')';
}

}  // namespace

std::string_view variant_name(SplitType type) { return split_type_tokens[static_cast<std::size_t>(type)].name; }

void append_debug(std::string& out, const Dimension& dimension) {
  append_variant(out, dimension, {"Discrete", "Continuous"});
}

void append_debug(std::string& out, const SplitConfig& config) {
  append_variant(out, config, {"EpsilonGreedyConfig", "PersonalizationSplitConfig"});
}

void append_debug(std::string& out, const SplitAssignmentEntry& entry) {
  // An entry is written as its variant alone, with no name around it.
  std::visit([&](const auto& variant) { debug_text::append(out, variant); }, entry.kind);
}

}  // namespace brevlon::split
