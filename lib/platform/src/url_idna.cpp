// IDNA through ICU's UTS #46 implementation, with the options of the URL
// Standard's domain to ASCII.
#include "platform/url_idna.h"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>
#include <new>

#include "platform/this_process.h"

namespace brevlon::url {

namespace {

// ICU reports these whatever its options; the URL Standard's CheckHyphens
// and VerifyDnsLength are off, so they do not make a domain invalid.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One converter for the process: ICU's UTS #46 object is immutable once
// opened and may be used from any thread. It is never closed, so that a
// thread still parsing URLs while the process exits cannot find it freed.
// A process object, so that a child forked while a thread of its parent
// opened it does not wait for that thread: it opens one itself. Opening it
// without memory throws, so that the next use tries again rather than
// taking every later domain for invalid; any other failure (no ICU data)
// lasts, and then no domain is valid. Its members are the library's only
// calls into ICU, each inside the fork's gate (this_process.h).
class Converter {
 public:
  Converter() {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = this_process::in_other_library([&status] {
      return uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    });
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_SUCCESS(status)) idna_ = opened;
  }

  bool opened() const { return idna_ != nullptr; }

  // ICU's ASCII form of `domain` in `output`: its length, also when
  // `status` says that `output` is too short for it.
  int to_ascii(const std::string& domain, std::string& output, UIDNAInfo& info, UErrorCode& status) const {
    return this_process::in_other_library([&] {
      return uidna_nameToASCII_UTF8(idna_, domain.data(), static_cast<int>(domain.size()), output.data(),
                                    static_cast<int>(output.size()), &info, &status);
    });
  }

 private:
  const UIDNA* idna_ = nullptr;
};

}  // namespace

std::optional<std::string> idna_to_ascii(const std::string& domain) {
  const Converter& converter = process_object<Converter>();
  if (!converter.opened() || domain.size() > INT_MAX / 4) return std::nullopt;
  // Punycode of a label is at most a few times its UTF-8 length; the second
  // call is there for ICU's own word on the size.
  std::string output(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int length = converter.to_ascii(domain, output, info, status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      output.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    output.resize(static_cast<std::size_t>(length));
    return output;
  }
  return std::nullopt;
}

}  // namespace brevlon::url
