// The certificates every request's TLS connections trust, loaded once per
// process instead of once per request: loading the system's bundle costs
// tens of milliseconds of CPU, a TLS handshake one or two.
#pragma once

#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>

namespace brevlon::http::transport {

// Where certificates come from: a PEM bundle and a hashed directory, either
// empty for none.
struct TrustFiles {
  std::string bundle;
  std::string directory;
};

struct StoreRelease {
  void operator()(X509_STORE* store) const;
};
// A reference to a store, for as long as a request's connections may use it.
using StoreReference = std::unique_ptr<X509_STORE, StoreRelease>;

// The process's store, loaded as libcurl loads its default files (the
// bundle's certificates, and a lookup in the directory for what they lack,
// with the same verification flags), and loaded again when the bundle or
// the directory has changed since (by identity: device, inode, size,
// modification time), so that a certificate the system adds or removes
// counts from the next request on. A process object; a forked child loads
// its own.
class TrustStore {
 public:
  TrustStore() = default;
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The store for a request about to start, whose default files are
  // `defaults` (unless a test named others: use_trust_files); none when they
  // cannot be loaded, so that libcurl loads them itself and reports why.
  // Throws std::bad_alloc.
  StoreReference current(const TrustFiles& defaults);

  void use_files(TrustFiles files);

 private:
  // What identifies a file's contents without reading it.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    bool operator==(const Identity& other) const;
  };
  static Identity identity_of(const std::string& path);

  std::mutex mutex_;
  bool files_named_ = false;  // by use_files
  TrustFiles named_;
  TrustFiles loaded_from_;
  Identity bundle_;
  Identity directory_;
  StoreReference store_;
};

}  // namespace brevlon::http::transport
