// Which certificates TLS peers are verified against on Linux: libcurl's
// default CA bundle and CA directory, which the system's certificates
// update. Test programs name files of their own here instead (a bundle with
// a CA they made), before they send; nothing else changes them.
#pragma once

#include <string>

namespace brevlon::http {

// Every request that starts from now on trusts the certificates of `bundle`
// (a PEM file) and of `directory` (a hashed certificate directory; empty for
// none), read as libcurl's default files are: loaded once, and again when
// either changes.
void use_trust_files(std::string bundle, std::string directory);

}  // namespace brevlon::http
