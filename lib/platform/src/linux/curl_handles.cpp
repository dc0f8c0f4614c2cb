#include "curl_handles.h"

#include <openssl/crypto.h>

#include <new>
#include <string>

#include "platform/http.h"
#include "platform/this_process.h"

namespace brevlon::http::transport {

namespace {

// libcurl's global state: set up once per process, before the first handle
// (by http::initialize on the host's thread), and never torn down, since
// background threads may still send while the process exits. For the same
// reason OpenSSL, libcurl's TLS library, is first told to keep its state at
// exit: its exit handler would free it under a TLS exchange. (A host that
// used OpenSSL before has its handler already; that one cannot be undone.)
// The thread then lets go of the state OpenSSL made for it (its error
// queue, among others): OpenSSL would free it as the thread ends, under a
// lock of its own but outside the fork's gate, where a child forked then
// would wait for ever on that lock. Every later use of OpenSSL is on the
// sender's thread, which never ends.
// A process object, so that a child forked while a thread of its parent
// set it up does not wait for that thread: it sets it up itself. A set-up
// that fails throws its code, so that the next use tries again.
struct GlobalState {
  GlobalState() {
    const this_process::InOtherLibrary inside;
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    OPENSSL_thread_stop();
    if (code != CURLE_OK) throw code;
  }
};

}  // namespace

CURLcode global_init() {
  try {
    process_object<GlobalState>();
    return CURLE_OK;
  } catch (CURLcode code) {
    return code;
  } catch (const std::bad_alloc&) {
    return CURLE_OUT_OF_MEMORY;
  }
}

Error setup_error(CURLcode code) {
  if (code == CURLE_OUT_OF_MEMORY) return out_of_memory();
  return Error{std::string("error sending request: ") + curl_easy_strerror(code)};
}

Error setup_error(CURLMcode code) {
  if (code == CURLM_OUT_OF_MEMORY) return out_of_memory();
  return Error{std::string("error sending request: ") + curl_multi_strerror(code)};
}

Easy Easy::make() {
  Easy easy;
  easy.handle_.reset(this_process::in_other_library(curl_easy_init));
  return easy;
}

void Easy::Cleanup::operator()(CURL* handle) const {
  this_process::in_other_library([handle] { curl_easy_cleanup(handle); });
}

Multi Multi::make() {
  Multi multi;
  multi.multi_.reset(this_process::in_other_library(curl_multi_init));
  return multi;
}

void Multi::Cleanup::operator()(CURLM* multi) const {
  this_process::in_other_library([multi] { curl_multi_cleanup(multi); });
}

CURLMcode Multi::add(const Easy& transfer) {
  return this_process::in_other_library([&] { return curl_multi_add_handle(multi_.get(), transfer.get()); });
}

CURLMcode Multi::remove(const Easy& transfer) {
  return this_process::in_other_library([&] { return curl_multi_remove_handle(multi_.get(), transfer.get()); });
}

CURLMcode Multi::perform(int& running) {
  return this_process::in_other_library([&] { return curl_multi_perform(multi_.get(), &running); });
}

CURLMcode Multi::poll(int timeout_ms) { return curl_multi_poll(multi_.get(), nullptr, 0, timeout_ms, nullptr); }

CURLMsg* Multi::next_message() {
  int left = 0;
  return curl_multi_info_read(multi_.get(), &left);
}

long Multi::timeout_ms() {
  long wanted = -1;
  return curl_multi_timeout(multi_.get(), &wanted) == CURLM_OK ? wanted : -1;
}

}  // namespace brevlon::http::transport
