// Shared pieces of the client runtime's tests: capture of a standard
// stream, initialization data texts, and waiting for a condition that a
// background task brings about.
#pragma once

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json/edge_json.h"
#include "core/runtime/context.h"
#include "support/fake_edge_server.h"

namespace brevlon::runtime_testing {

// Sends everything written to a standard stream (by any thread) into a
// temporary file while it lives.
class CapturedStream {
 public:
  explicit CapturedStream(std::FILE* stream) : stream_(stream), path_(unique_path()) {
    std::fflush(stream_);
    // Binary, so that on Windows the stream's descriptor, which takes the
    // file's mode with it, writes line feeds as they are.
    file_ = open_for_writing(path_);
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path_.string());
    fd_ = descriptor_of(stream_);
    saved_fd_ = duplicate(fd_);
    duplicate_onto(descriptor_of(file_), fd_);
  }
  ~CapturedStream() {
    std::fflush(stream_);
    duplicate_onto(saved_fd_, fd_);
    close_descriptor(saved_fd_);
    std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  // Everything written so far.
  std::string text() {
    std::fflush(stream_);
    // A reader of its own leaves the offset, which the stream shares, where it is.
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The text split at line feeds; a last line without one is left out.
  std::vector<std::string> lines() {
    std::vector<std::string> lines;
    const std::string all = text();
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(all.substr(start, end - start));
    }
    return lines;
  }

 private:
#ifdef _WIN32
  static std::FILE* open_for_writing(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"wb"); }
  static int descriptor_of(std::FILE* stream) { return ::_fileno(stream); }
  static int duplicate(int fd) { return ::_dup(fd); }
  static void duplicate_onto(int from, int to) { ::_dup2(from, to); }
  static void close_descriptor(int fd) { ::_close(fd); }
#else
  static std::FILE* open_for_writing(const std::filesystem::path& path) { return std::fopen(path.c_str(), "wb"); }
  static int descriptor_of(std::FILE* stream) { return ::fileno(stream); }
  static int duplicate(int fd) { return ::dup(fd); }
  static void duplicate_onto(int from, int to) { ::dup2(from, to); }
  static void close_descriptor(int fd) { ::close(fd); }
#endif

  // A file name no other capture uses, in this process or another one.
  static std::filesystem::path unique_path() {
    static std::atomic<unsigned> captures = 0;
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
    return std::filesystem::temp_directory_path() /
           ("brevlon-capture-" + std::to_string(tag) + "-" + std::to_string(captures++) + ".txt");
  }

  std::FILE* stream_;
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  int fd_ = -1;
  int saved_fd_ = -1;
};

// A reduced flag tree: an object of type Root with one boolean field "flag".
inline std::string flag_tree(bool value = true) {
  return R"({"type":"ObjectExpression","id":"root","objectTypeName":"Root","fields":{"flag":)"
         R"({"type":"BooleanExpression","id":"flag","value":)" +
         std::string(value ? "true" : "false") + "}}}";
}

// An expression whose reduction fails: rounding a string.
inline const std::string failing_tree =
    R"({"type":"RoundNumberExpression","id":"r","number":{"type":"StringExpression","id":"s","value":"x"}})";
inline const std::string failing_tree_message = "Evaluated number of round number expression is not a number";

// Initialization data with the commit id and hash.
inline std::string init_data_json(std::uint64_t commit_id, const std::string& hash,
                                  const std::string& expression = flag_tree()) {
  return R"({"reducedExpression":)" + expression + R"(,"hash":")" + hash +
         R"(","commitConfig":{"splitConfig":{}},"splits":{},"commitId":)" + std::to_string(commit_id) + "}";
}

inline edge::InitializationData init_data(std::uint64_t commit_id, const std::string& hash,
                                          const std::string& expression = flag_tree()) {
  return edge::read_initialization_data(init_data_json(commit_id, hash, expression)).value();
}

// Short request limits, so that a stalled server costs a test about a second.
inline http::Limits short_limits() {
  return http::Limits{.connect_timeout = std::chrono::milliseconds(1000),
                      .low_speed_bytes = 1,
                      .low_speed_window = std::chrono::seconds(1)};
}

// A client of the fake server with both periodic tasks off.
inline context::InitializeArguments client_of(const fake_edge::FakeEdgeServer& server) {
  context::InitializeArguments arguments;
  arguments.variables = json::Object{{"user", json::Value("u1")}};
  arguments.token = "tok";
  arguments.query = types::InitQuery{types::GraphqlQuery{"{ flag }"}};
  arguments.init_data_refresh_interval_ms = 0;
  arguments.logs_flush_interval_ms = 0;
  arguments.edge_base_url = server.base_url();
  arguments.remote_logging_base_url = server.base_url();
  arguments.language = edge::Language::Go;
  arguments.http_limits = short_limits();
  return arguments;
}

// Polls the condition until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace brevlon::runtime_testing
