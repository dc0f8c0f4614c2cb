#include "http.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace brevlon::http {

namespace {

constexpr int kMaxRedirects = 10;

// libcurl's global state is set up once per process, before the first
// handle, and never torn down (background threads may still use it at exit).
CURLcode global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// The scheme of an absolute URL in lower case, or nothing.
std::optional<std::string> scheme_of(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  std::string text(scheme);
  curl_free(scheme);
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

size_t append_body(char* data, size_t size, size_t count, void* target) {
  try {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;  // libcurl ends the transfer with a write error
  }
}

// The transport error's text. libcurl's detailed text names at most the host
// and port; should it ever hold the URL or its query, the generic text for
// the code stands in.
Error transport_error(CURLcode code, const char* detail, const std::string& url, std::string_view query) {
  std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  if (text.find(url) != std::string::npos || (!query.empty() && text.find(query) != std::string::npos)) {
    text = curl_easy_strerror(code);
  }
  return Error{"error sending request: " + text};
}

Error status_error(long status) {
  return Error{"HTTP status " + std::to_string(status) + (status < 500 ? " (client error)" : " (server error)")};
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Sends the request and follows redirects one hop at a time, so that every
// hop's scheme can be checked before anything is sent to it. `query` is the
// query text inside `url`, kept out of error texts.
Result<Response> perform(std::string url, std::string_view query, const std::string_view* json_body,
                         const Limits& limits) {
  if (CURLcode code = global_init(); code != CURLE_OK) {
    return Error{std::string("error sending request: ") + curl_easy_strerror(code)};
  }
  Handle handle(curl_easy_init());
  if (!handle) return Error{"error sending request: cannot create an HTTP client"};
  CURL* h = handle.get();

  char detail[CURL_ERROR_SIZE];
  Response response;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // no signals in a multi-threaded host
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_window.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);

  HeaderList headers;
  if (json_body) {
    for (const char* header : {"Content-Type: application/json", "Expect:"}) {
      // The result is the list's head: the same list one item longer, or a
      // new list when there was none; null when out of memory.
      curl_slist* head = curl_slist_append(headers.get(), header);
      if (!head) return Error{"error sending request: out of memory"};
      (void)headers.release();
      headers.reset(head);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  }

  for (int redirects = 0;; ++redirects) {
    detail[0] = '\0';
    response.body.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (CURLcode code = curl_easy_perform(h); code != CURLE_OK) return transport_error(code, detail, url, query);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (is_followed_redirect(status) && location) {
      if (redirects == kMaxRedirects) return Error{"error following redirect: too many redirects"};
      std::string next(location);
      if (!redirect_allowed(url, next)) {
        return Error{"error following redirect: only http and https are followed, never from https to http"};
      }
      if (json_body && (status == 301 || status == 302 || status == 303)) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        json_body = nullptr;
      }
      url = std::move(next);
      continue;
    }
    if (status >= 400 && status <= 599) return status_error(status);
    response.status = status;
    char* content_type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type) response.content_type = content_type;
    return response;
  }
}

}  // namespace

std::string form_urlencode(const std::vector<QueryParameter>& parameters) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  auto encode = [&](std::string_view part) {
    for (unsigned char c : part) {
      if (is_unreserved(c)) {
        text += static_cast<char>(c);
      } else if (c == ' ') {
        text += '+';
      } else {
        text += '%';
        text += hex[c >> 4];
        text += hex[c & 0xF];
      }
    }
  };
  for (const auto& parameter : parameters) {
    if (!text.empty()) text += '&';
    encode(parameter.name);
    text += '=';
    encode(parameter.value);
  }
  return text;
}

bool redirect_allowed(std::string_view from, std::string_view to) {
  const auto from_scheme = scheme_of(from);
  const auto to_scheme = scheme_of(to);
  if (from_scheme != "http" && from_scheme != "https") return false;
  return to_scheme == "https" || (to_scheme == "http" && from_scheme == "http");
}

Result<Response> get(std::string_view url, const std::vector<QueryParameter>& query, const Limits& limits) {
  std::string full(url.substr(0, url.find('#')));
  const std::string encoded = form_urlencode(query);
  if (!encoded.empty()) {
    const auto question = full.find('?');
    if (question == std::string::npos) {
      full += '?';
    } else if (question + 1 < full.size()) {
      full += '&';
    }
    full += encoded;
  }
  return perform(std::move(full), encoded, nullptr, limits);
}

Result<Response> post_json(std::string_view url, std::string_view json, const Limits& limits) {
  return perform(std::string(url), {}, &json, limits);
}

}  // namespace brevlon::http
