#include "platform/this_process.h"

namespace brevlon::this_process {

// Windows has no fork.
std::uint32_t forks_so_far() noexcept { return 0; }

InOtherLibrary::InOtherLibrary() noexcept = default;
InOtherLibrary::~InOtherLibrary() = default;

}  // namespace brevlon::this_process
