// HTTP requests against the loopback fake server: query encoding, JSON
// uploads, error statuses and texts, redirects and their limits, and stalled
// servers that must not hang a request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>
#include <string>
#include <thread>

#include "platform/http.h"
#include "platform/http_transport.h"
#include "support/fake_edge_server.h"

namespace brevlon::http::testing {
namespace {

using namespace std::chrono_literals;
using fake_edge::FakeEdgeServer;
using fake_edge::Reply;

// A token and a body with every kind of character the encoding must carry.
const std::string kToken = "tok en+/&=?%#ä";
// Carries braces, quotes, spaces, '&', '=' and '?', which the query encoding must escape and the
// server must decode back to this exact text; the redirect test in the background also sends it as
// a JSON body.
const std::string kBody = R"({"query":{"code":"{ a }","type":"GraphqlQuery"},"variables":{"x":"1 & 2 = 3?"}})";

// Google Test builds a new fixture object for each test, so each test gets its own FakeEdgeServer,
// with no replies set and no requests recorded.
class Http : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so no test depends on proxy settings in the
  // environment it runs in.
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  // Appends `path` as it stands, so it may carry a query or a fragment, as the cases of
  // GetAddsTheParametersToTheQueryTheUrlAlreadyHas need.
  std::string url(const std::string& path) const { return server.base_url() + path; }

  // Every error text must keep the token (and so the query and the URL) out.
  static void expect_no_secrets(const Error& error) {
    // "tok" begins kToken and the token in the JSON bodies, so finding it anywhere in the text
    // means the token got in.
    EXPECT_EQ(error.message.find("tok"), std::string::npos) << error.message;
    // None of the expected error texts has a '?', so one appears only when a URL with its query
    // was written into the text.
    EXPECT_EQ(error.message.find('?'), std::string::npos) << error.message;
  }

  FakeEdgeServer server;
};

// The expectations: letters, digits and "*-._" are kept, a space becomes '+', and every other byte
// becomes '%' with two uppercase hex digits, '~' included. Multi-byte UTF-8 is encoded byte by
// byte: 'ä' is C3 A4. An empty list gives "", and an empty value keeps its '='.
TEST(HttpFormEncoding, KeepsOnlyUnreservedBytesAndWritesSpacesAsPlus) {
  EXPECT_EQ(form_urlencode({}), "");
  EXPECT_EQ(form_urlencode({{"a", "1"}, {"b", "x y"}}), "a=1&b=x+y");
  EXPECT_EQ(form_urlencode({{"k", "AZaz09*-._"}}), "k=AZaz09*-._");
  EXPECT_EQ(form_urlencode({{"k", "~+&=?#%/"}}), "k=%7E%2B%26%3D%3F%23%25%2F");
  EXPECT_EQ(form_urlencode({{"k", "ä\n"}}), "k=%C3%A4%0A");
  EXPECT_EQ(form_urlencode({{"n m", ""}}), "n+m=");
}

// The query the server receives must equal form_urlencode of the same list, which fixes the order
// of the parameters. The server's decoding must give back each original value, and the content
// type, charset included, comes back unchanged.
TEST_F(Http, GetSendsTheParametersEncodedAndReturnsTheReply) {
  server.set_reply("/hash", Reply::ok("7_abc", "text/plain; charset=iso-8859-1"));
  auto response = get(url("/hash"), {{"token", kToken}, {"body", kBody}, {"branch", "feature/x y"}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "7_abc");
  EXPECT_EQ(response->content_type, "text/plain; charset=iso-8859-1");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/hash");
  // Checks the exact encoded query and its order; the three lines after it check that every value
  // survives decoding.
  EXPECT_EQ(requests[0].query, form_urlencode({{"token", kToken}, {"body", kBody}, {"branch", "feature/x y"}}));
  EXPECT_EQ(requests[0].parameter("token"), kToken);
  EXPECT_EQ(requests[0].parameter("body"), kBody);
  EXPECT_EQ(requests[0].parameter("branch"), "feature/x y");
  EXPECT_EQ(requests[0].body, "");
}

// An empty '?' adds nothing, an existing query goes first with the new parameters after a '&', and
// a fragment is never sent: "/init?x=1#fragment" arrives as path "/init" with query "x=1&token=t".
TEST_F(Http, GetAddsTheParametersToTheQueryTheUrlAlreadyHas) {
  server.set_reply("/init", Reply::ok("{}"));
  const struct {
    std::string suffix;
    std::string query;
  } cases[] = {
      {"/init", "token=t"},
      {"/init?", "token=t"},
      {"/init?x=1", "x=1&token=t"},
      {"/init#fragment", "token=t"},
      {"/init?x=1#fragment", "x=1&token=t"},
  };
  // One GET per case, in order, so requests[i] belongs to cases[i] below.
  for (const auto& c : cases) {
    auto response = get(url(c.suffix), {{"token", "t"}});
    EXPECT_TRUE(response) << c.suffix << ": " << response.error().message;
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/init") << cases[i].suffix;
    EXPECT_EQ(requests[i].query, cases[i].query) << cases[i].suffix;
  }
}

// URLs that need parsing: "http:" with no slashes, an uppercase scheme with backslashes, dot
// segments, a space and a non-ASCII byte (both percent-encoded), and a fragment that is dropped.
// Each expected path is where the request must arrive.
TEST_F(Http, RequestsGoWhereTheUrlParserReadsTheUrl) {
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  const struct {
    std::string url;
    std::string path;
  } cases[] = {
      {"http:" + authority + "/logs", "/logs"},
      {"HTTP:\\\\" + authority + "\\a\\..\\logs", "/logs"},
      {"http://" + authority + "/a b/./%2e/logs", "/a%20b/logs"},
      {"http://" + authority + "/\xC3\xA4/logs#x y", "/%C3%A4/logs"},
  };
  for (const auto& c : cases) {
    // The reply is set at the expected path, and the check below compares each recorded path
    // against it.
    server.set_reply(c.path, Reply::ok("{}"));
    auto fetched = get(c.url, {{"token", "t"}});
    EXPECT_TRUE(fetched) << c.url << ": " << fetched.error().message;
    auto posted = post_json(c.url, "{}");
    EXPECT_TRUE(posted) << c.url << ": " << posted.error().message;
  }
  auto requests = server.requests();
  // Each case sends a GET and then a POST, so requests[i] belongs to cases[i / 2]: requests[3] is
  // the POST of cases[1].
  ASSERT_EQ(requests.size(), 2 * std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, cases[i / 2].path) << cases[i / 2].url;
  }
}

TEST_F(Http, PostSendsTheJsonBodyAsItIs) {
  // Large enough to arrive in several pieces, with multi-byte characters.
  std::string json = R"({"token":"t","logs":[)";
  // Each copy is 31 bytes, since 'ä' takes two, so the body is about 155,000 bytes.
  for (int i = 0; i < 5000; ++i) json += R"({"message":"välkommen \"x\""},)";
  // The array ends in a trailing comma, and "null" after it keeps the JSON valid.
  json += "null]}";
  auto response = post_json(url("/logs"), json);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/logs");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].body, json);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The length counts bytes, not characters.
  EXPECT_EQ(requests[0].header("content-length"), std::to_string(json.size()));
  // No Expect header means the body must go out with the headers, not after a 100 Continue.
  EXPECT_EQ(requests[0].header("expect"), std::nullopt);
}

// 204, 304 and 399 succeed, while 400 to 499 are client errors and 500 to 599 server errors. The
// text names only the number, and error().status carries it. GET and POST must behave alike.
TEST_F(Http, StatusesFrom400To599AreErrorsThatNameOnlyTheStatus) {
  const struct {
    int status;
    const char* error;  // nullptr: success
  } cases[] = {
      {204, nullptr},
      {304, nullptr},
      {399, nullptr},
      {400, "HTTP status 400 (client error)"},
      {404, "HTTP status 404 (client error)"},
      {499, "HTTP status 499 (client error)"},
      {500, "HTTP status 500 (server error)"},
      {503, "HTTP status 503 (server error)"},
      {599, "HTTP status 599 (server error)"},
  };
  for (const auto& c : cases) {
    server.set_reply("/init", Reply::status_only(c.status));
    server.set_reply("/logs", Reply::status_only(c.status));
    auto fetched = get(url("/init"), {{"token", kToken}});
    auto posted = post_json(url("/logs"), R"({"token":"tok"})");
    // Pointers to both results, so GET and POST go through the same checks.
    for (const auto* result : {&fetched, &posted}) {
      if (c.error) {
        ASSERT_FALSE(*result) << c.status;
        EXPECT_EQ(result->error().message, c.error);
        EXPECT_EQ(result->error().status, c.status);
      } else {
        ASSERT_TRUE(*result) << c.status << ": " << result->error().message;
        EXPECT_EQ((*result)->status, c.status);
      }
    }
  }
}

// 301, 302 and 303 turn a POST into a GET and drop its body, while 307 and 308 keep both. A GET
// stays a GET whatever the status.
TEST_F(Http, RedirectsAreFollowed) {
  const struct {
    int status;
    bool post;
    const char* final_method;
    bool body_kept;
  } cases[] = {
      {301, false, "GET", false}, {302, false, "GET", false}, {303, false, "GET", false},
      {307, false, "GET", false}, {308, false, "GET", false}, {301, true, "GET", false},
      {302, true, "GET", false},  {303, true, "GET", false},  {307, true, "POST", true},
      {308, true, "POST", true},
  };
  server.set_reply("/moved", Reply::ok("here"));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << (c.post ? " POST" : " GET"));
    // A relative location for one method, an absolute one for the other.
    server.queue_reply("/start", Reply::redirect(c.status, c.post ? server.base_url() + "/moved" : "moved"));
    const std::size_t before = server.requests().size();
    auto response = c.post ? post_json(url("/start"), "{\"a\":1}") : get(url("/start"), {{"token", kToken}});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "here");
    auto requests = server.requests();
    // Exactly two new requests per case: the one redirected and the one followed.
    ASSERT_EQ(requests.size(), before + 2);
    const auto& followed = requests.back();
    EXPECT_EQ(followed.path, "/moved");
    EXPECT_EQ(followed.method, c.final_method);
    EXPECT_EQ(followed.body, c.body_kept ? "{\"a\":1}" : "");
  }
}

// Against the base "/dir/start?a=1": "next" replaces the last segment, "../up" climbs out of /dir,
// dot segments are removed, the fragment is not sent, "?only=1" keeps the path and replaces the
// query, and "//host:port/net" keeps only the scheme.
TEST_F(Http, LocationsAreResolvedAgainstTheRequestUrl) {
  const struct {
    std::string location;
    const char* path;
    const char* query;
  } cases[] = {
      {"next", "/dir/next", ""},
      {"../up?x=1", "/up", "x=1"},
      {"/abs/./p/../q#fragment", "/abs/q", ""},
      {"?only=1", "/dir/start", "only=1"},
      {"//127.0.0.1:" + std::to_string(server.port()) + "/net", "/net", ""},
  };
  // /dir/start also has a plain reply, which the "?only=1" case lands on after its queued
  // redirect.
  for (const char* path : {"/dir/start", "/dir/next", "/up", "/abs/q", "/net"}) {
    server.set_reply(path, Reply::ok("here"));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    server.queue_reply("/dir/start", Reply::redirect(302, c.location));
    auto response = get(url("/dir/start?a=1"), {});
    ASSERT_TRUE(response) << response.error().message;
    // A copy of the last request recorded, which is the one the redirect led to.
    const auto followed = server.requests().back();
    EXPECT_EQ(followed.path, c.path);
    EXPECT_EQ(followed.query, c.query);
  }
}

TEST_F(Http, ARedirectLoopEndsAfterTenRedirects) {
  server.set_reply("/loop", Reply::redirect(302, "/loop"));
  auto response = get(url("/loop"), {{"token", kToken}});
  // Eleven requests reach the server: the first and ten redirects followed. The eleventh Location
  // is refused with the text below.
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "error following redirect: too many redirects");
  EXPECT_EQ(server.requests().size(), 11u);
}

// A Location with ftp or file is refused before anything is sent to it. Those schemes given
// directly fail as send errors that keep the token out, so only the two redirecting requests reach
// the server.
TEST_F(Http, OnlyHttpAndHttpsAreSpoken) {
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/init";
  server.set_reply("/init", Reply::redirect(302, ftp));
  server.set_reply("/file", Reply::redirect(302, "file:///etc/hostname"));
  for (const char* path : {"/init", "/file"}) {
    auto response = get(url(path), {{"token", kToken}});
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().message,
              "error following redirect: only http and https are followed, never from https to http");
  }
  for (const std::string& other : {ftp, std::string("file:///etc/hostname")}) {
    auto response = get(other, {{"token", kToken}});
    ASSERT_FALSE(response) << other;
    // rfind from position 0 returning 0 means the message starts with the prefix.
    EXPECT_EQ(response.error().message.rfind("error sending request: ", 0), 0u) << response.error().message;
    expect_no_secrets(response.error());
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

// Schemes are compared without regard to case. Only http and https are followed, never from https
// to http, and never from ftp. A scheme-relative "//b/y" and any text that is not a complete,
// well-formed scheme before ':' are refused.
TEST(HttpRedirectPolicy, NeverFromHttpsToHttp) {
  const struct {
    const char* from;
    const char* to;
    bool allowed;
  } cases[] = {
      {"http://a/x", "http://b/y", true},
      {"http://a/x", "https://b/y", true},
      {"https://a/x", "https://b/y", true},
      {"https://a/x", "http://a/x", false},
      {"HTTPS://a/x", "Http://a/x", false},
      {"https://a/x", "ftp://a/x", false},
      {"http://a/x", "file:///etc/passwd", false},
      {"http://a/x", "not a url", false},
      // Only a whole scheme counts, and only before a ":".
      {"http://a/x", "https", false},
      {"http://a/x", "//b/y", false},
      {"http://a/x", "httpx://b/y", false},
      {"http://a/x", "http.s://b/y", false},
      {"http://a/x", "1http://b/y", false},
      {"http://a/x", " http://b/y", false},
      {"http://a/x", "ht%74p://b/y", false},
      {"ftp://a/x", "https://b/y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_allowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

// The Location resolution of transports whose system API leaves it to us
// (WinHTTP): the examples of RFC 3986 section 5.4, and bases without a path
// or with slashes in the query.
TEST(HttpLocationResolution, FollowsRfc3986) {
  // Beyond the standard examples: "../../../../g" stops at the root, and "g:h" and "http:g" are
  // absolute and kept. A base with no path gets "/" added, and slashes in the base's query are not
  // path, so "g" against "/b?x=/c/d" gives "/g". An empty reference drops the base's fragment.
  const struct {
    const char* base;
    const char* reference;
    const char* target;
  } cases[] = {
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
      {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://a/b/c/d;p?q", "http:g", "http:g"},
      {"http://a/b/c/d;p?q", "HTTPS://X/./y/../z", "HTTPS://X/z"},
      {"http://a", "g", "http://a/g"},
      {"http://a:8080?q", "?r", "http://a:8080?r"},
      {"http://a/b?x=/c/d#f", "g", "http://a/g"},
      {"http://a/b?x=/c/d#f", "", "http://a/b?x=/c/d"},
      {"https://a/b/c", "//h:1/p?q", "https://h:1/p?q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport::resolve_reference(c.base, c.reference), c.target) << c.base << " + " << c.reference;
  }
}

TEST_F(Http, TransportErrorsLeaveTheUrlOut) {
  std::string closed_port_url;
  {
    // The port this server listened on is left with no listener once it goes out of scope, giving
    // a URL whose connection fails.
    FakeEdgeServer gone;
    closed_port_url = gone.base_url() + "/init";
  }
  auto response = get(closed_port_url, {{"token", kToken}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message.rfind("error sending request: ", 0), 0u) << response.error().message;
  EXPECT_EQ(response.error().message.find("/init"), std::string::npos) << response.error().message;
  // Only a reply from a server sets a status, never a transport failure.
  EXPECT_EQ(response.error().status, std::nullopt) << "only a reply has a status";
  expect_no_secrets(response.error());
}

TEST_F(Http, AServerThatStallsCannotHoldARequest) {
  // Each limit requires a connection within 1 s and at least 1 byte in every 1 s window. A server
  // silent before its reply, or after its headers, must fail under these limits.
  const Limits quick{.connect_timeout = 1000ms, .low_speed_bytes = 1, .low_speed_window = 1s};
  for (auto stall : {Reply::Stall::BeforeReply, Reply::Stall::AfterHeaders}) {
    SCOPED_TRACE(stall == Reply::Stall::BeforeReply ? "before reply" : "after headers");
    Reply reply = Reply::ok("never sent");
    reply.stall = stall;
    server.set_reply("/init", reply);
    server.set_reply("/logs", reply);
    const auto start = std::chrono::steady_clock::now();
    auto fetched = get(url("/init"), {{"token", kToken}}, quick);
    auto posted = post_json(url("/logs"), "{}", quick);
    // A generous bound: the limits would end each request within a few seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);  // both would otherwise wait forever
    for (const auto* result : {&fetched, &posted}) {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error().message.rfind("error sending request: ", 0), 0u) << result->error().message;
      expect_no_secrets(result->error());
    }
  }
}

TEST_F(Http, AUrlTooLongForTheTransportFailsClearlyWithoutSendingAnything) {
  // The token alone is max_url_length characters, so the whole URL exceeds the limit and is
  // refused before any connection.
  const std::string huge_token(max_url_length, 't');
  auto fetched = get(url("/init"), {{"token", huge_token}});
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message, "error sending request: request URL too long");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Http, RepliesLargerThanTheCapAreErrors) {
  // Exactly 1000 bytes pass and 1001 fail, whether Content-Length announces the size or it is
  // found only while reading.
  const Limits capped{.max_reply_bytes = 1000};
  for (const bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "announced" : "found while reading");
    Reply fits = Reply::ok(std::string(1000, 'a'));
    Reply too_large = Reply::ok(std::string(1001, 'a'));
    fits.with_length = too_large.with_length = with_length;
    // Replies queued per path, one per request in order: /init gets the fitting one and then the
    // one too large.
    server.queue_reply("/init", fits);
    server.queue_reply("/init", too_large);
    server.queue_reply("/logs", too_large);
    auto fetched = get(url("/init"), {}, capped);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->body.size(), 1000u);
    // Both requests run while the list is built, before the loop body; each result is then checked
    // by copy.
    for (auto result : {get(url("/init"), {}, capped), post_json(url("/logs"), "{}", capped)}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, "error sending request: reply larger than 1000 bytes");
    }
  }
}

// A byte every 50 ms passes the low-speed limit, and each hop of a redirect
// loop comes well within the timeout: only the request timeout, which
// counts every hop together, ends them. A busy machine cannot fail this: the
// timeout leaves ample time to reach the trickling reply, and being slow only
// makes the loop go round fewer times.
TEST_F(Http, ATricklingServerIsCutOffAtTheRequestTimeoutRedirectsIncluded) {
  // 1000 bytes at 50 ms each take 50 s, past the 5 s timeout. A byte every 50 ms still satisfies
  // the 1-byte-per-second rule.
  Reply trickling = Reply::ok(std::string(1000, 'x'));
  trickling.byte_interval = 50ms;
  server.set_reply("/trickle", trickling);
  server.set_reply("/to-trickle", Reply::redirect(302, "/trickle"));
  Reply slow_loop = Reply::redirect(302, "/loop");
  // 250 ms per hop: after eight hops 2 s has passed, so the 2 s timeout ends the loop before ten
  // redirects would end it with "too many redirects".
  slow_loop.delay = 250ms;  // ten of them take longer than its timeout
  server.set_reply("/loop", slow_loop);
  const struct {
    const char* path;
    std::chrono::milliseconds timeout;
  } cases[] = {{"/to-trickle", 5s}, {"/loop", 2s}};
  const auto start = std::chrono::steady_clock::now();
  for (const bool post : {false, true}) {
    SCOPED_TRACE(post ? "post" : "get");
    // Each method must reach /trickle once, through /to-trickle; /loop never leads there.
    const std::size_t trickled = server.requests("/trickle").size();
    for (const auto& c : cases) {
      const Limits limits{.low_speed_bytes = 1, .low_speed_window = 1s, .request_timeout = c.timeout};
      auto result = post ? post_json(url(c.path), "{}", limits) : get(url(c.path), {{"token", kToken}}, limits);
      ASSERT_FALSE(result) << c.path;
      // The whole error must equal timed_out(), not just its text.
      EXPECT_EQ(result.error(), timed_out()) << c.path << ": " << result.error().message;
    }
    EXPECT_EQ(server.requests("/trickle").size(), trickled + 1) << "the trickling reply was reached";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // a whole trickling reply would take 50 s
}

TEST_F(Http, CancellingAbandonsARequestUnderWayOrNotYetStarted) {
  Reply stalled;
  stalled.stall = Reply::Stall::BeforeReply;
  server.set_reply("/init", stalled);
  server.set_reply("/logs", stalled);
  for (const bool post : {false, true}) {
    SCOPED_TRACE(post ? "post" : "get");
    std::stop_source cancellation;
    // Stops the request only once the server has seen it, so cancelling must abandon a request
    // under way. The stop is skipped if the request never arrives within 30 s.
    std::thread canceller([&] {
      if (server.wait_for_requests(post ? "/logs" : "/init", 1, 30s)) cancellation.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = post ? post_json(url("/logs"), "{}", {}, cancellation.get_token())
                       : get(url("/init"), {{"token", kToken}}, {}, cancellation.get_token());
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // the limits alone would allow 30 s and more
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), cancelled());
  }
  // A token already stopped: the request must fail as cancelled without being sent, as the empty
  // record for /hash shows.
  std::stop_source cancelled_before;
  cancelled_before.request_stop();
  auto never_sent = get(url("/hash"), {}, {}, cancelled_before.get_token());
  ASSERT_FALSE(never_sent);
  EXPECT_EQ(never_sent.error(), cancelled());
  EXPECT_TRUE(server.requests("/hash").empty());
}

// The outcomes of requests sent in the background, as they come.
class Outcomes {
 public:
  // Each outcome is appended under the mutex and every waiter is woken. Outcomes may come on a
  // library thread, which the mutex covers.
  Completion completion() {
    return http::completion([this](Result<Response, RequestError> outcome) {
      const std::scoped_lock lock(mutex_);
      outcomes_.push_back(std::move(outcome));
      changed_.notify_all();
    });
  }

  // The first `count` outcomes, once they have come.
  std::vector<Result<Response, RequestError>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups. After 30 s the expectation fails but what has come
    // is still returned, possibly fewer than `count`, so callers check the size.
    EXPECT_TRUE(changed_.wait_for(lock, 30s, [&] { return outcomes_.size() >= count; }));
    // Returns every outcome so far, which can be more than `count`.
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result<Response, RequestError>> outcomes_;
};

// Has the server hold every reply to `path` until the gate it returns opens.
std::shared_ptr<fake_edge::Gate> hold_replies(FakeEdgeServer& server, const std::string& path) {
  // The shared_ptr makes the server's copy of the reply hold this same gate, so opening it here
  // releases every held reply.
  auto gate = std::make_shared<fake_edge::Gate>();
  Reply held = Reply::ok("{}");
  held.gate = gate;
  server.set_reply(path, held);
  return gate;
}

// The first max_background_requests reach the server and are held. The three more must not arrive
// within 200 ms, since they wait for a slot. Once the gate opens, all succeed, each body arriving
// exactly once.
TEST_F(Http, RequestsInTheBackgroundGoSideBySideUpToTheBoundAndTheRestWaitForTheirTurn) {
  const auto gate = hold_replies(server, "/held");
  Outcomes outcomes;
  const std::size_t waiting = 3;
  for (std::size_t i = 0; i < max_background_requests + waiting; ++i) {
    post_json_in_background(url("/held"), std::to_string(i), {}, {}, outcomes.completion());
  }
  ASSERT_TRUE(server.wait_for_requests("/held", max_background_requests, 30s));
  // A 200 ms check that no request beyond the bound has arrived.
  EXPECT_FALSE(server.wait_for_requests("/held", max_background_requests + 1, 200ms));
  // One whose deadline passes before its turn comes fails unsent.
  Limits brief;
  brief.request_timeout = 100ms;
  Outcomes late;
  // Queued behind the three waiting, with every slot still held.
  post_json_in_background(url("/late"), "{}", brief, {}, late.completion());
  // Twice its timeout passes while every slot stays held, so its deadline is over before it could
  // be sent.
  std::this_thread::sleep_for(brief.request_timeout * 2);  // its deadline passes while it waits

  gate->open();
  const auto all = outcomes.wait_for(max_background_requests + waiting);
  ASSERT_EQ(all.size(), max_background_requests + waiting);
  for (const auto& outcome : all) EXPECT_TRUE(outcome) << outcome.error().message;
  const auto timed_out_unsent = late.wait_for(1);
  ASSERT_EQ(timed_out_unsent.size(), 1u);
  ASSERT_FALSE(timed_out_unsent[0]);
  EXPECT_EQ(timed_out_unsent[0].error().message, "error sending request: operation timed out");
  EXPECT_TRUE(server.requests("/late").empty());
  std::vector<std::string> bodies;
  for (const auto& request : server.requests("/held")) bodies.push_back(request.body);
  // Sorted as strings on both sides so arrival order does not matter. Equality shows every body
  // was sent exactly once.
  std::sort(bodies.begin(), bodies.end());
  std::vector<std::string> each;
  for (std::size_t i = 0; i < max_background_requests + waiting; ++i) each.push_back(std::to_string(i));
  std::sort(each.begin(), each.end());
  EXPECT_EQ(bodies, each);
}

// A connection that a finished request lets go of goes to the next waiting
// request at once, not at the sender's next wake-up, which may be most of a
// second away: with every other connection held by a silent server, requests
// to one that answers at once go through the one connection left, one after
// another. Blocking requests, which never wait for the sender, go one after
// another on another thread meanwhile and set the pace: a machine however
// busy slows both alike, while waiting for a wake-up each time would let the
// blocking ones run far ahead.
TEST_F(Http, RequestsInTheBackgroundTakeTheConnectionsThatFinishedOnesLetGo) {
  const auto gate = hold_replies(server, "/held");
  Outcomes held_outcomes;
  // Holds all slots but one, which the requests to /logs must then share.
  for (std::size_t i = 0; i + 1 < max_background_requests; ++i) {
    post_json_in_background(url("/held"), "{}", {}, {}, held_outcomes.completion());
  }
  ASSERT_TRUE(server.wait_for_requests("/held", max_background_requests - 1, 30s));

  const std::size_t rounds = 20;
  // Side by side, about as many of each go; a wake-up costs a hundred
  // blocking rounds and more.
  const std::size_t paced_bound = 10 * rounds;
  Outcomes outcomes;
  for (std::size_t i = 0; i < rounds; ++i) {
    post_json_in_background(url("/logs"), "{}", {}, {}, outcomes.completion());
  }
  server.set_reply("/pace", Reply::ok("{}"));
  std::atomic<std::size_t> paced = 0;
  std::jthread pacer([&](const std::stop_token& stop) {
    // Counts blocking requests until stopped or the bound is hit, so the count reached when the
    // background requests finish measures how far the pacer got meanwhile.
    while (!stop.stop_requested() && paced < paced_bound) {
      EXPECT_TRUE(post_json(url("/pace"), "{}"));
      ++paced;
    }
  });
  const auto all = outcomes.wait_for(rounds);
  // Read before stopping the pacer, which could otherwise add more.
  const std::size_t paced_meanwhile = paced;
  pacer.request_stop();
  pacer.join();
  // Opened only after the pacer stops, so the held slots stay taken for the whole race.
  gate->open();
  ASSERT_EQ(all.size(), rounds);
  const auto failed = std::count_if(all.begin(), all.end(), [](const auto& outcome) { return !outcome; });
  const auto first_failure = std::find_if(all.begin(), all.end(), [](const auto& outcome) { return !outcome; });
  EXPECT_EQ(failed, 0) << (first_failure != all.end() ? first_failure->error().message : "");
  EXPECT_LT(paced_meanwhile, paced_bound) << "blocking requests ran ahead of the waiting ones";
  // The held requests complete once the gate opens.
  EXPECT_EQ(held_outcomes.wait_for(max_background_requests - 1).size(), max_background_requests - 1);
}

TEST_F(Http, RequestsInTheBackgroundFollowRedirectsAndReportStatuses) {
  // 307 keeps the POST and its body, so kBody must arrive at /logs. 400 must come back as an error
  // carrying the status.
  server.set_reply("/moved", Reply::redirect(307, "/logs"));
  server.set_reply("/refused", Reply::status_only(400));
  Outcomes moved, refused;
  post_json_in_background(url("/moved"), kBody, {}, {}, moved.completion());
  post_json_in_background(url("/refused"), kBody, {}, {}, refused.completion());
  const auto sent = moved.wait_for(1);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0]) << sent[0].error().message;
  EXPECT_EQ(server.requests("/logs").at(0).body, kBody);
  const auto failed = refused.wait_for(1);
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_FALSE(failed[0]);
  EXPECT_EQ(failed[0].error().status, 400);
}

// One request more than the slots, all sharing one token. The stop comes once every slot is taken,
// so each in-flight request must end cancelled, as must the one still waiting.
TEST_F(Http, ACancelledRequestInTheBackgroundIsStoppedUnderWayOrNeverSent) {
  const auto gate = hold_replies(server, "/held");
  std::stop_source cancel;
  Outcomes outcomes;
  // Enough to fill every slot, and one more that waits for its turn.
  for (std::size_t i = 0; i <= max_background_requests; ++i) {
    post_json_in_background(url("/held"), std::to_string(i), {}, cancel.get_token(), outcomes.completion());
  }
  ASSERT_TRUE(server.wait_for_requests("/held", max_background_requests, 30s));
  cancel.request_stop();
  // All max_background_requests + 1 outcomes must come while the gate is still closed.
  const auto all = outcomes.wait_for(max_background_requests + 1);
  ASSERT_EQ(all.size(), max_background_requests + 1);
  for (const auto& outcome : all) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), cancelled());
  }
  // Every outcome came before the gate opened: the requests under way were
  // stopped, not answered, and the one waiting was never sent.
  gate->open();
  // No further request arrives once the gate opens: the waiting one was never sent.
  EXPECT_FALSE(server.wait_for_requests("/held", max_background_requests + 1, 200ms));
}

// What sends requests failed (a thread or a queue): running out of memory,
// told by the error's kind, gives the one out-of-memory error of requests;
// anything else, also a text that reads like it, is the system's word.
TEST(HttpSenderFailure, OutOfMemoryIsToldByTheKind) {
  struct Case {
    Error failure;
    Error expected;
  };
  // Only an error whose kind is out of memory becomes out_of_memory(). A plain text "out of
  // memory", like any other failure text, gets only the prefix.
  const Case cases[] = {
      {out_of_memory_error(), out_of_memory()},
      {Error{"out of memory"}, Error{"error sending request: out of memory"}},
      {Error{"Resource temporarily unavailable"}, Error{"error sending request: Resource temporarily unavailable"}},
  };
  for (const Case& c : cases) {
    const Error error = transport::sender_failure(c.failure);
    EXPECT_EQ(error, c.expected) << c.failure.message;
  }
  EXPECT_EQ(out_of_memory().message, "error sending request: out of memory");
  // The kind, not just the text, marks this error.
  EXPECT_TRUE(out_of_memory().out_of_memory());
  EXPECT_EQ(out_of_memory().status, std::nullopt);
}

// A second call is ignored, and a moved-from completion delivers nothing. The one moved into,
// destroyed uncalled, delivers the out-of-memory error once, so `seen` holds exactly two entries.
TEST(HttpCompletion, IsCalledOnceAndDeliversItsPreparedErrorWhenDroppedUncalled) {
  std::vector<std::string> seen;
  const auto record = [&seen](Result<Response, RequestError> outcome) {
    seen.push_back(outcome ? outcome->body : outcome.error().message);
  };
  {
    Completion called = http::completion(record);
    called(Response{200, "", "sent"});
    called(Response{200, "", "again"});
    Completion dropped = http::completion(record);
    // The move leaves one owner, so dropping both delivers the prepared error only once.
    Completion moved = std::move(dropped);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"sent", "error sending request: out of memory"}));
}

}  // namespace
}  // namespace brevlon::http::testing
