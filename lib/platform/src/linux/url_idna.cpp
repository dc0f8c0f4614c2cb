/*
 * Converts a UTF-8 domain to ASCII through libidn2's lookup with nontransitional processing, or no
 * value on failure.
 */
#include "platform/url_idna.h"

#include <idn2.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace brevlon::url {

std::optional<std::string> idna_to_ascii(const std::string& domain) {
  char* output = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                          reinterpret_cast<std::uint8_t**>(&output), IDN2_NONTRANSITIONAL);
  // Owns libidn2's malloc'd output, so it is freed on every return.
  std::unique_ptr<char, decltype(&std::free)> owned(output, &std::free);
  if (rc != IDN2_OK || output == nullptr) return std::nullopt;
  return std::string(output);
}

}  // namespace brevlon::url
