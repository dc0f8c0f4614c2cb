/*
 * Prints an assignment entry by printing whichever variant it holds as a record.
 */
#include "split.h"

#include "debug_text.h"

namespace brevlon::split {

void append_debug(std::string& out, const SplitAssignmentEntry& entry) {
  std::visit([&](const auto& variant) { debug_text::append(out, variant); }, entry.kind);
}

}  // namespace brevlon::split
