// Requests over https, through a TLS front whose certificates a CA of the
// test's own signs: the peer and its name are verified against the trusted
// certificates, which are read once and again when they change; and what
// programs started while requests are under way inherit of them.
#ifndef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/trust_files.h"
#include "support/fake_edge_server.h"
#include "support/tls_front.h"

extern char** environ;

namespace brevlon::http::testing {
namespace {

using namespace std::chrono_literals;
using fake_edge::FakeEdgeServer;
using fake_edge::Reply;
using fake_edge::TestCa;
using fake_edge::TlsFront;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Counts the times a file is opened, from outside whoever opens it.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenCounter() { ::close(fd_); }

  int opens() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) {
        ++opens_;
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  void SetUp() override {
    trust(ca);
    use_trust_files(bundle, "");
  }
  void TearDown() override { std::filesystem::remove(bundle); }

  // Rewrites the bundle in place to hold `only`'s certificate.
  void trust(const TestCa& only) { std::ofstream(bundle, std::ios::trunc) << only.pem(); }

  std::string url(const TlsFront& tls, const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tls.port()) + path;
  }

  FakeEdgeServer server;
  TestCa ca;
  TlsFront front{server.port(), ca, "127.0.0.1"};
  const std::string bundle = (std::filesystem::temp_directory_path() /
                              ("brevlon-https-test-" + std::to_string(::getpid()) + ".pem"))
                                 .string();
};

TEST_F(Https, ATrustedPeerIsAcceptedAndTheBundleIsReadOnceForManyRequests) {
  OpenCounter counter(bundle);
  for (int i = 0; i < 5; ++i) {
    auto response = post_json(url(front, "/logs"), R"({"n":1})");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
  }
  EXPECT_EQ(server.requests("/logs").size(), 5u);
  EXPECT_EQ(counter.opens(), 1);
}

TEST_F(Https, APeerWhoseCertificateNamesAnotherHostIsRefused) {
  const TlsFront other(server.port(), ca, "other.test");
  auto response = get(url(other, "/hash"), {});
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message, StartsWith("error sending request: "));
  EXPECT_THAT(response.error().message, HasSubstr("127.0.0.1"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Https, ACaTakenOutOfTheBundleIsRefusedFromTheNextRequestOnAndTrustedAgainOnceBack) {
  server.set_reply("/hash", Reply::ok("7_abc"));
  auto trusted = get(url(front, "/hash"), {});
  ASSERT_TRUE(trusted) << trusted.error().message;
  const TestCa stranger("another test CA");
  trust(stranger);
  auto refused = get(url(front, "/hash"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "error sending request: SSL certificate problem: unable to get local issuer certificate");
  EXPECT_EQ(server.requests().size(), 1u);
  trust(ca);
  auto trusted_again = get(url(front, "/hash"), {});
  ASSERT_TRUE(trusted_again) << trusted_again.error().message;
  EXPECT_EQ(server.requests().size(), 2u);
}

// The sockets of this process that a program started now inherits.
int inherited_sockets() {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* arguments[] = {"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done", nullptr};
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string listing;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) listing.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  if (spawned != 0) return -1;
  ::waitpid(child, nullptr, 0);
  int sockets = 0;
  for (std::size_t at = 0; (at = listing.find("socket:", at)) != std::string::npos; ++at) ++sockets;
  return sockets;
}

// How many of a forked child's descriptors are connections to `port` of
// 127.0.0.1: the client's ends, which the library opened. Only what a child
// of a threaded process may do: system calls, then _exit.
int connections_a_child_holds(std::uint16_t port) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    int held = 0;
    for (int fd = 0; fd < 4096; ++fd) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
          ntohs(peer.sin_port) == port) {
        ++held;
      }
    }
    (void)!::write(out[1], &held, sizeof held);
    ::_exit(0);
  }
  ::close(out[1]);
  int held = -1;
  if (::read(out[0], &held, sizeof held) != sizeof held) held = -1;
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return held;
}

// Three fetches held by the server before its reply, while `check` runs.
class RequestsUnderWay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_edge::clear_proxy_environment(); }

  void SetUp() override {
    Reply waiting = Reply::ok("{}");
    waiting.gate = held;
    server.set_reply("/init", waiting);
    for (int i = 0; i < 3; ++i) {
      fetches.emplace_back([this] { (void)get(server.base_url() + "/init", {}); });
    }
    ASSERT_TRUE(server.wait_for_requests("/init", 3, 10s));
  }
  void TearDown() override { held->open(); }

  FakeEdgeServer server;
  std::shared_ptr<fake_edge::Gate> held = std::make_shared<fake_edge::Gate>();
  std::vector<std::jthread> fetches;
};

TEST_F(RequestsUnderWay, AStartedProgramInheritsAtMostTheSendersTwoSockets) { EXPECT_LE(inherited_sockets(), 2); }

TEST_F(RequestsUnderWay, AForkedChildHoldsNoneOfItsParentsConnections) {
  EXPECT_EQ(connections_a_child_holds(server.port()), 0);
}

}  // namespace
}  // namespace brevlon::http::testing
#endif
