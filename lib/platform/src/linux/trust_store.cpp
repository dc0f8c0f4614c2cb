#include "trust_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <new>
#include <utility>

#include "platform/this_process.h"
#include "platform/trust_files.h"

namespace brevlon::http::transport {

namespace {

// A new store with the certificates of `files`, loaded and flagged as
// libcurl loads and flags the store it verifies a peer against (trusted
// certificates first, an intermediate in the store as good as a root);
// none when a file cannot be loaded. Inside the fork's gate: OpenSSL takes
// locks of its own while it reads certificates.
StoreReference load(const TrustFiles& files) {
  const this_process::InOtherLibrary inside;
  StoreReference store(X509_STORE_new());
  if (!store) throw std::bad_alloc();
  if ((!files.bundle.empty() && !X509_STORE_load_file(store.get(), files.bundle.c_str())) ||
      (!files.directory.empty() && !X509_STORE_load_path(store.get(), files.directory.c_str()))) {
    ERR_clear_error();
    return nullptr;
  }
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

// Lets go of one reference: only the last frees the store, which takes no
// lock of OpenSSL's.
void StoreRelease::operator()(X509_STORE* store) const { X509_STORE_free(store); }

bool TrustStore::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

TrustStore::Identity TrustStore::identity_of(const std::string& path) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return {};
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

StoreReference TrustStore::current(const TrustFiles& defaults) {
  const std::scoped_lock lock(mutex_);
  const TrustFiles& files = files_named_ ? named_ : defaults;
  // Taken before a load, so that a change during the load is seen next time.
  const Identity bundle = identity_of(files.bundle);
  const Identity directory = identity_of(files.directory);
  if (!store_ || bundle != bundle_ || directory != directory_ || files.bundle != loaded_from_.bundle ||
      files.directory != loaded_from_.directory) {
    store_ = load(files);
    if (!store_) return nullptr;
    loaded_from_ = files;
    bundle_ = bundle;
    directory_ = directory;
  }
  X509_STORE_up_ref(store_.get());
  return StoreReference(store_.get());
}

void TrustStore::use_files(TrustFiles files) {
  const std::scoped_lock lock(mutex_);
  named_ = std::move(files);
  files_named_ = true;
}

}  // namespace brevlon::http::transport

namespace brevlon::http {

void use_trust_files(std::string bundle, std::string directory) {
  process_object<transport::TrustStore>().use_files({std::move(bundle), std::move(directory)});
}

}  // namespace brevlon::http
