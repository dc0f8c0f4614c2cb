// Serves a flags file as a loopback edge server and logging endpoint, for
// demos and manual runs: GET /init returns the file, GET /hash returns its
// "commitId" and "hash" joined by "_", POST /logs is accepted. Prints
// "port N" first, then every request it receives; stops on SIGINT or SIGTERM
// (on Windows: on Ctrl+C, Ctrl+Break or the console closing).
// With --hold-init, every /init reply waits until a line "release" arrives on
// standard input (or it ends), so that a test can keep a client initializing.
// With --changing MS, the data change every MS milliseconds: the commit id
// goes up by one and the hash becomes the file's hash, "-" and the commit id,
// and /init and /hash serve the new data (/init as compact JSON), so that
// every update check finds new data to fetch.
// Misbehaving servers, per path: --silent PATH accepts and never answers,
// --stall PATH sends the reply's head and then nothing, --trickle PATH sends
// the head, then the body one byte every 400 ms (padded with 1600 spaces, so
// that it takes over ten minutes). A client takes a stalled reply's head as
// the answer to an upload: a logging endpoint that never answers is --silent.
//
//   fake_edge_server [OPTION]... FLAGS.json [PORT]     (the options come first)
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/json_read.h"
#include "platform/json_writer.h"
#include "support/fake_edge_server.h"

namespace {

using brevlon::fake_edge::FakeEdgeServer;
using brevlon::fake_edge::Gate;
using brevlon::fake_edge::Reply;

constexpr const char* usage =
    "usage: fake_edge_server [OPTION]... FLAGS.json [PORT]\n"
    "Options come before FLAGS.json:\n"
    "  --hold-init     every /init reply waits for a line \"release\" on standard input\n"
    "  --changing MS   every MS milliseconds the commit id goes up by one and the hash changes\n"
    "  --silent PATH   replies to PATH never come (a logging endpoint that never answers: /logs)\n"
    "  --stall PATH    replies to PATH stop after the head (a client takes it as an upload's answer)\n"
    "  --trickle PATH  replies to PATH come one byte every 400 ms\n";

// The "commitId" of the flags; 0 when there is none.
std::uint64_t commit_id_of(const brevlon::json::Value& flags) {
  const auto* commit_id = flags.find("commitId");
  return commit_id && commit_id->is_number() && commit_id->as_number().is_u64() ? commit_id->as_number().u64() : 0;
}

// "7_c0ffee" from {"commitId": 7, "hash": "c0ffee", ...}.
std::string hash_reply(const brevlon::json::Value& flags) {
  const auto* hash = flags.find("hash");
  return std::to_string(commit_id_of(flags)) + "_" + (hash && hash->is_string() ? hash->as_string() : "");
}

#ifdef _WIN32
// Set by a console event.
const HANDLE console_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

// Console events arrive on a thread of their own; the handler only wakes
// wait_for_stop.
BOOL WINAPI on_console_event(DWORD) {
  ::SetEvent(console_stop);
  return TRUE;
}

void watch_for_stop() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

void wait_for_stop() { ::WaitForSingleObject(console_stop, INFINITE); }
#else
sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Threads started afterwards (the server's) inherit the blocked signals; only
// sigwait sees them.
void watch_for_stop() {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_stop() {
  const sigset_t signals = stop_signals();
  int signal_number = 0;
  sigwait(&signals, &signal_number);
}
#endif

void print_new_requests(FakeEdgeServer& server, std::size_t& printed) {
  auto requests = server.requests();
  for (; printed < requests.size(); ++printed) {
    const auto& request = requests[printed];
    std::printf("%s %s\n", request.method.c_str(), request.path.c_str());
    for (const auto& [name, value] : request.parameters) std::printf("  %s: %s\n", name.c_str(), value.c_str());
    if (!request.body.empty()) std::printf("  upload: %s\n", request.body.c_str());
  }
  std::fflush(stdout);
}

// How the server misbehaves on each path named by an option.
struct Misbehaviour {
  std::vector<std::string> silent, stalled, trickled;
};

bool names(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The reply for `path` as the options ask.
Reply misbehaving(Reply reply, const std::string& path, const Misbehaviour& misbehaviour) {
  if (names(misbehaviour.silent, path)) reply.stall = Reply::Stall::BeforeReply;
  if (names(misbehaviour.stalled, path)) reply.stall = Reply::Stall::AfterHeaders;
  if (names(misbehaviour.trickled, path)) {
    reply.byte_interval = std::chrono::milliseconds(400);
    reply.body += std::string(1600, ' ');
  }
  return reply;
}

// Serves `flags` at /init, with `init_reply` as the reply's form, and its
// commit id and hash at /hash.
void serve_data(FakeEdgeServer& server, const Reply& init_reply, const brevlon::json::Value& flags,
                const Misbehaviour& misbehaviour) {
  server.set_reply("/init", misbehaving(init_reply, "/init", misbehaviour));
  server.set_reply("/hash", misbehaving(Reply::ok(hash_reply(flags)), "/hash", misbehaviour));
}

}  // namespace

int main(int argc, char** argv) {
  bool hold_init = false;
  std::optional<std::chrono::milliseconds> change_interval;
  Misbehaviour misbehaviour;
  for (; argc > 1 && std::string_view(argv[1]).starts_with("--"); --argc, ++argv) {
    const std::string_view option = argv[1];
    std::vector<std::string>* paths = option == "--silent"    ? &misbehaviour.silent
                                      : option == "--stall"   ? &misbehaviour.stalled
                                      : option == "--trickle" ? &misbehaviour.trickled
                                                              : nullptr;
    if (option == "--hold-init") {
      hold_init = true;
    } else if (option == "--changing" && argc > 2) {
      unsigned ms = 0;
      const std::string_view text = argv[2];
      if (std::from_chars(text.data(), text.data() + text.size(), ms).ec != std::errc() || ms == 0) {
        argc = 0;
        break;
      }
      change_interval = std::chrono::milliseconds(ms);
      --argc;
      ++argv;
    } else if (paths && argc > 2) {
      paths->emplace_back(argv[2]);
      --argc;
      ++argv;
    } else {
      argc = 0;  // unknown: the usage below
      break;
    }
  }
  std::uint16_t port = 0;
  const std::string_view port_text = argc == 3 ? argv[2] : "0";
  if (argc < 2 || argc > 3 ||
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port).ec != std::errc()) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  std::string flags((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto parsed = brevlon::json::parse(flags);
  if (!parsed) {
    std::fprintf(stderr, "%s: %s\n", argv[1], parsed.error().message.c_str());
    return 1;
  }

#ifdef _WIN32
  // Lines end in "\n" alone, as on Linux, for the programs that read them.
  ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
  watch_for_stop();
  FakeEdgeServer server(port);
  Reply init_reply = Reply::ok(flags, "application/json");
  if (hold_init) {
    init_reply.gate = std::make_shared<Gate>();
    // Left running at exit: it only ever blocks on standard input.
    std::thread([gate = init_reply.gate] {
      std::string line;
      while (std::getline(std::cin, line) && line != "release") {
      }
      gate->open();
    }).detach();
  }
  serve_data(server, init_reply, *parsed, misbehaviour);
  server.set_reply("/logs", misbehaving(Reply::ok(""), "/logs", misbehaviour));
  std::printf("port %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);

  std::atomic<bool> stopping = false;
  std::thread changer;
  if (change_interval && parsed->is_object()) {
    changer = std::thread([&, flags = std::move(*parsed)]() mutable {
      std::uint64_t commit = commit_id_of(flags);
      const auto* hash = flags.find("hash");
      const std::string first_hash = hash && hash->is_string() ? hash->as_string() : "";
      for (auto next = std::chrono::steady_clock::now(); !stopping;) {
        next += *change_interval;
        std::this_thread::sleep_until(next);
        flags.as_object().insert_or_assign("commitId", ++commit);
        flags.as_object().insert_or_assign("hash", first_hash + "-" + std::to_string(commit));
        init_reply.body = brevlon::json::write(flags);
        serve_data(server, init_reply, flags, misbehaviour);
      }
    });
  }
  std::thread printer([&] {
    std::size_t printed = 0;
    while (!stopping) {
      server.wait_for_requests(printed + 1, std::chrono::milliseconds(200));
      print_new_requests(server, printed);
    }
  });
  wait_for_stop();
  stopping = true;
  printer.join();
  if (changer.joinable()) changer.join();
  return 0;
}
