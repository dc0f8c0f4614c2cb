// libcurl's set-up and its easy and multi handles, the only way into
// libcurl. Every call that may take a lock of libcurl's or of OpenSSL's
// under it (the set-up, a handle's set-up and clean-up, adding or removing a
// transfer, a step of the transfers) enters the fork's gate
// (this_process::InOtherLibrary) here, so that no call into libcurl can
// forget it. The others (options, information, the poll and its wake-up)
// touch only the handle. This is the one file that includes <curl/curl.h>.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "platform/result.h"

namespace brevlon::http::transport {

// libcurl's global state, set up once per process, before the first handle;
// its code. A set-up that failed is tried again at the next call.
CURLcode global_init();

// A failure to set a request up: out_of_memory() for lack of memory, else
// libcurl's text for the code, which never holds the URL.
Error setup_error(CURLcode code);
Error setup_error(CURLMcode code);

// An easy handle: one transfer's settings and state.
class Easy {
 public:
  // A new handle, or none without memory for one (global_init first).
  static Easy make();

  explicit operator bool() const { return handle_ != nullptr; }
  CURL* get() const { return handle_.get(); }

  template <class T>
  CURLcode set(CURLoption option, T value) {
    return curl_easy_setopt(handle_.get(), option, value);
  }
  template <class T>
  void info(CURLINFO what, T* value) const {
    curl_easy_getinfo(handle_.get(), what, value);
  }

 private:
  // Cleaning up may end a TLS connection.
  struct Cleanup {
    void operator()(CURL* handle) const;
  };
  std::unique_ptr<CURL, Cleanup> handle_;
};

// A multi handle: transfers driven side by side by one thread. libcurl 7.88
// gives each a pair of sockets to wake it up with, which programs the host
// starts inherit (libcurl does not close them on exec): so a process has
// one, never one per request.
class Multi {
 public:
  // A new multi handle, or none without memory for one.
  static Multi make();

  explicit operator bool() const { return multi_ != nullptr; }

  template <class T>
  CURLMcode set(CURLMoption option, T value) {
    return curl_multi_setopt(multi_.get(), option, value);
  }

  CURLMcode add(const Easy& transfer);
  // Stops a transfer under way (closing its connection) or takes an ended
  // one out.
  CURLMcode remove(const Easy& transfer);
  // One step of every transfer: never a wait.
  CURLMcode perform(int& running);
  // Waits for the transfers' sockets, at most `timeout_ms`, or until
  // wakeup(): outside the gate, since it waits.
  CURLMcode poll(int timeout_ms);
  // Ends a poll under way or the next one; from any thread.
  void wakeup() const noexcept { curl_multi_wakeup(multi_.get()); }
  // The next message of an ended transfer, or null.
  CURLMsg* next_message();
  // How long libcurl may wait before it wants a step; -1 for no bound.
  long timeout_ms();

 private:
  struct Cleanup {
    void operator()(CURLM* multi) const;
  };
  std::unique_ptr<CURLM, Cleanup> multi_;
};

}  // namespace brevlon::http::transport
