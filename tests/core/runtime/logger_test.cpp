// The local logger's lines and the backend logger's buffer: what is
// recorded, how it is stamped, what one collection yields, and the failed
// uploads kept for another try.
#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/backend_logger.h"
#include "core/runtime/logger.h"
#include "core/runtime/runtime_fixture.h"

namespace brevlon::backend_logger {
namespace {

using expression::Event;
using expression::Exposure;
using expression::Logs;
using runtime_testing::CapturedStream;

TEST(Logger, WritesEachLineWhole) {
  CapturedStream err(stderr);
  logger::Logger::log_error("first message");
  logger::Logger::log_error("");
  EXPECT_EQ(err.text(), "first message\n\n");
}

// What is uploaded is cut to max_message_bytes of text; what is printed to
// max_line_bytes with its line feed, one byte less of text.
TEST(Logger, CutsLongMessagesAtACharacterBoundaryAndMarksThem) {
  const std::size_t room = logger::max_message_bytes - logger::cut_mark.size();
  const std::size_t line_room = logger::max_line_bytes - 1 - logger::cut_mark.size();
  const std::string fits(logger::max_message_bytes, 'a');
  const std::string ascii(logger::max_message_bytes + 1, 'b');
  // "é" (two bytes) straddles the last byte that fits before the mark.
  const std::string straddling = std::string(room - 1, 'c') + "\xC3\xA9" + std::string(1 << 20, 'c');
  EXPECT_EQ(logger::cut(fits), fits);
  EXPECT_EQ(logger::cut(ascii), std::string(room, 'b') + "... (cut)");
  EXPECT_EQ(logger::cut(straddling), std::string(room - 1, 'c') + "... (cut)");

  struct Case {
    std::string message;
    std::string printed;
  };
  const std::vector<Case> cases{
      {std::string(logger::max_line_bytes - 1, 'a'), std::string(logger::max_line_bytes - 1, 'a')},
      {std::string(logger::max_line_bytes, 'b'), std::string(line_room, 'b') + "... (cut)"},
      {logger::cut(ascii), std::string(line_room, 'b') + "... (cut)"},
      {std::string(line_room - 1, 'c') + "\xC3\xA9" + std::string(1 << 20, 'c'),
       std::string(line_room - 1, 'c') + "... (cut)"},
  };
  for (const auto& [message, printed] : cases) {
    CapturedStream err(stderr);
    logger::Logger::log_error(message);
    const std::string text = err.text();
    EXPECT_EQ(text, printed + "\n") << message.size() << " bytes";
    EXPECT_LE(text.size(), logger::max_line_bytes);
  }
}

TEST(Logger, WritesEveryMessageOnOneLineWithItsControlCharactersEscaped) {
  struct Case {
    std::string message;
    std::string printed;
  };
  const std::vector<Case> cases{
      {"first-half\nsecond-half", "first-half\\nsecond-half"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\u0000esc\\u001b del\\u007f"},
      {"next line \xC2\x85, line \xE2\x80\xA8 and paragraph \xE2\x80\xA9",
       "next line \\u0085, line \\u2028 and paragraph \\u2029"},
      {"kept: \\n \xC2\xA0 \xE2\x80\xA7 \xF0\x9F\x98\x80", "kept: \\n \xC2\xA0 \xE2\x80\xA7 \xF0\x9F\x98\x80"},
  };
  for (const auto& [message, printed] : cases) {
    CapturedStream err(stderr);
    logger::Logger::log_error(message);
    EXPECT_EQ(err.text(), printed + "\n") << message;
  }
}

TEST(Logger, CutsTheEscapedTextNeverInsideAnEscape) {
  const std::size_t room = logger::max_line_bytes - 1 - logger::cut_mark.size();
  // "\n" takes two bytes: an escape that would end past the room goes whole.
  const std::string message = std::string(room - 8, 'a') + "\n" + std::string(10, 'z');
  // Its escape ends exactly at the last byte of text a line has.
  const std::string exact = std::string(logger::max_line_bytes - 3, 'a') + "\n";
  CapturedStream out(stdout);
  logger::write_line(stdout, {"pre", "fix ", message});
  logger::write_line(stdout, {exact});
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"prefix " + std::string(room - 8, 'a') + "... (cut)",
                                                   std::string(logger::max_line_bytes - 3, 'a') + "\\n"}));
}

TEST(Logger, LinesOfConcurrentWritersNeverInterleave) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const auto line_of = [](int writer) { return std::string(3000, static_cast<char>('a' + writer)); };
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 8; ++writer) {
    writers.emplace_back([&, writer] {
      for (int i = 0; i < 100; ++i) logger::write_line(file, {line_of(writer)});
    });
  }
  for (auto& thread : writers) thread.join();

  std::rewind(file);
  std::string all;
  char buffer[8192];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) all.append(buffer, got);
  std::fclose(file);
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    const std::string line = all.substr(start, end - start);
    ASSERT_EQ(line, line_of(line.empty() ? 0 : line[0] - 'a')) << "line " << lines;
  }
  EXPECT_EQ(lines, 800u);
}

#ifdef __linux__
// Descriptor 2 redirected to a pipe whose other end a thread reads to its
// end, as a host's standard error often is; put back when it ends. The pipe
// keeps its usual size and the reader takes 4 KiB at a time, pausing after
// each read, so that writers find the pipe full or nearly full: a write of
// more than 4096 bytes then goes in pieces, between which another writer's
// bytes can land, and a write waits for room long enough for a signal to
// interrupt it.
class StandardErrorPipe {
 public:
  explicit StandardErrorPipe(std::chrono::microseconds pause = std::chrono::microseconds(200)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(ends[1], 2);
    ::close(ends[1]);
    reader_ = std::thread([this, pause, read_end = ends[0]] {
      char buffer[4096];
      for (ssize_t got; (got = ::read(read_end, buffer, sizeof buffer)) > 0;) {
        text_.append(buffer, got);
        std::this_thread::sleep_for(pause);
      }
      ::close(read_end);
    });
  }
  ~StandardErrorPipe() { restore(); }
  StandardErrorPipe(const StandardErrorPipe&) = delete;
  StandardErrorPipe& operator=(const StandardErrorPipe&) = delete;

  // Puts descriptor 2 back and returns the lines that came through the pipe.
  std::vector<std::string> lines() {
    restore();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text_.substr(start, end - start));
    }
    return lines;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    reader_.join();
  }

  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

// Hosts in other languages write to descriptor 2 directly, past the
// stream's lock: a line reaches the descriptor in one write or is split.
// The longest lines, cut to max_line_bytes with their line feed, are what a
// pipe still takes whole.
TEST(Logger, LinesStayWholeBesideAHostWritingToDescriptorTwo) {
  const std::size_t line_room = logger::max_line_bytes - 1 - logger::cut_mark.size();
  std::vector<std::string> parts;  // of the lines printed in two parts
  std::vector<std::string> longest;
  std::vector<std::string> expected;
  for (int line = 0; line < 300; ++line) {
    parts.push_back("line " + std::to_string(line) + std::string(1050, '-'));
    expected.push_back(parts.back());
    // Cut, with a line feed that is written as two bytes: 4,095 bytes of
    // text and the line feed.
    const std::string start = "long " + std::to_string(line);
    longest.push_back(start + "\n" + std::string(5000, '='));
    expected.push_back(start + "\\n" + std::string(line_room - start.size() - 2, '=') + std::string(logger::cut_mark));
  }

  std::vector<std::string> lines;
  std::size_t host_lines = 0;
  {
    StandardErrorPipe pipe;
    std::atomic<bool> host_started = false;
    std::atomic<bool> library_done = false;
    std::thread host([&] {
      for (; host_lines < 200000 && !library_done; ++host_lines) {
        const std::string line = "host " + std::to_string(host_lines) + "\n";
        const bool written = ::write(2, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        host_started = true;
        if (!written) break;
      }
    });
    while (!host_started) std::this_thread::yield();
    for (std::size_t line = 0; line < parts.size(); ++line) {
      logger::Logger::log_error({parts[line].substr(0, 500), parts[line].substr(500)});
      logger::Logger::log_error(longest[line]);
    }
    library_done = true;
    host.join();
    lines = pipe.lines();
  }

  std::set<std::string> from_library;
  std::size_t from_host = 0;
  for (const auto& line : lines) {
    if (line.starts_with("host ")) {
      ++from_host;
    } else {
      from_library.insert(line);
    }
  }
  std::size_t whole = 0;
  for (const auto& line : expected) whole += from_library.count(line);
  EXPECT_EQ(whole, expected.size()) << "lines of the library's writer that came out whole";
  EXPECT_EQ(from_host, host_lines) << "lines of the host that came out whole";
}

// A host whose signal handlers do not restart an interrupted call (CPython
// installs its handlers so): one runs every 2 ms on the printing thread
// while its lines, the longest there are, wait for room in a pipe read 4 KiB
// every millisecond. A write that the signal interrupts is tried again, so
// every line arrives, whole, and the stream is left without an error.
TEST(Logger, LinesSurviveAHostSignalThatInterruptsTheirWrite) {
  std::vector<std::string> expected;
  for (int line = 0; line < 300; ++line) {
    const std::string start = "line " + std::to_string(line) + " ";
    expected.push_back(start + std::string(logger::max_line_bytes - 1 - logger::cut_mark.size() - start.size(), '=') +
                       std::string(logger::cut_mark));
  }

  struct sigaction handler = {};
  handler.sa_handler = [](int) {};
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = 0;  // without SA_RESTART
  struct sigaction host_handler = {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &host_handler), 0);
  std::clearerr(stderr);
  std::vector<std::string> lines;
  bool error_left = false;
  {
    StandardErrorPipe pipe(std::chrono::milliseconds(1));
    std::atomic<bool> printed = false;
    std::thread signals([&printed, printer = ::pthread_self()] {
      for (; !printed; std::this_thread::sleep_for(std::chrono::milliseconds(2))) ::pthread_kill(printer, SIGUSR1);
    });
    for (const auto& line : expected) logger::Logger::log_error(line + std::string(1000, '='));
    error_left = std::ferror(stderr) != 0;
    printed = true;
    signals.join();
    lines = pipe.lines();
  }
  std::clearerr(stderr);
  ::sigaction(SIGUSR1, &host_handler, nullptr);

  const std::set<std::string> arrived(lines.begin(), lines.end());
  std::size_t whole = 0;
  for (const auto& line : expected) whole += arrived.count(line);
  EXPECT_EQ(whole, expected.size()) << "lines that arrived whole, of " << lines.size() << " lines";
  EXPECT_EQ(lines.size(), expected.size()) << "lines that arrived";
  EXPECT_FALSE(error_left) << "the error flag of standard error";
}

// A stream without a buffer, as standard error is, whose writes follow a
// script: each write takes at most the next step's bytes and, when it takes
// fewer than it was given, reports the step's error, as a write to a
// descriptor that a signal interrupted does; past the script, writes take
// everything.
class ScriptedStream {
 public:
  struct Step {
    std::size_t takes;
    int error;
  };

  explicit ScriptedStream(std::vector<Step> script) : script_(std::move(script)) {
    stream_ = ::fopencookie(this, "w", {nullptr, &ScriptedStream::write, nullptr, nullptr});
    if (stream_ == nullptr) throw std::runtime_error("no stream");
    std::setvbuf(stream_, nullptr, _IONBF, 0);
  }
  ~ScriptedStream() { std::fclose(stream_); }
  ScriptedStream(const ScriptedStream&) = delete;
  ScriptedStream& operator=(const ScriptedStream&) = delete;

  std::FILE* stream() const { return stream_; }
  const std::string& text() const { return text_; }

 private:
  static ssize_t write(void* cookie, const char* data, std::size_t size) {
    auto& self = *static_cast<ScriptedStream*>(cookie);
    std::size_t takes = size;
    if (self.writes_ < self.script_.size()) {
      const Step step = self.script_[self.writes_];
      takes = std::min(size, step.takes);
      if (takes < size) errno = step.error;
    }
    ++self.writes_;
    self.text_.append(data, takes);
    return static_cast<ssize_t>(takes);
  }

  std::vector<Step> script_;
  std::FILE* stream_ = nullptr;
  std::string text_;
  std::size_t writes_ = 0;
};

// Only what an interrupted write did not take is written again, so no part
// of the line is printed twice; the error flag that the interruption set
// goes, but not one that a real failure set or that the host's own failed
// write had set before.
TEST(Logger, WritesAgainWhatAnInterruptedWriteDidNotTake) {
  const std::string line = "a line that a signal interrupts";
  struct Case {
    const char* name;
    std::vector<ScriptedStream::Step> script;
    bool host_write_fails;  // the first step fails a write of the host's, before the line
    std::string printed;
    bool error_flag;
  };
  const std::vector<Case> cases{
      {"interrupted before writing anything", {{0, EINTR}}, false, line + "\n", false},
      {"interrupted after a part, then again", {{12, EINTR}, {0, EINTR}, {5, EINTR}}, false, line + "\n", false},
      {"failed", {{0, EIO}}, false, "", true},
      {"failed after an interruption", {{12, EINTR}, {0, EPIPE}}, false, line.substr(0, 12), true},
      {"interrupted after the host's write failed", {{0, EIO}, {0, EINTR}}, true, line + "\n", true},
  };
  for (const auto& [name, script, host_write_fails, printed, error_flag] : cases) {
    ScriptedStream scripted(script);
    if (host_write_fails) {
      ASSERT_EQ(std::fwrite("host", 1, 4, scripted.stream()), 0u) << name;
      ASSERT_TRUE(std::ferror(scripted.stream())) << name;
    }
    logger::write_line(scripted.stream(), {line});
    EXPECT_EQ(scripted.text(), printed) << name;
    EXPECT_EQ(std::ferror(scripted.stream()) != 0, error_flag) << name;
  }
}
#endif

Logs counting(std::initializer_list<std::pair<const std::string, std::uint64_t>> counts) {
  Logs logs;
  logs.evaluations = Logs::Evaluations(counts.begin(), counts.end());
  return logs;
}

class BackendLoggerTest : public ::testing::Test {
 protected:
  BackendLogger logger{"tok"};
};

TEST_F(BackendLoggerTest, RecordsNothingBeforeACommitIdIsSet) {
  logger.log_error("lost");
  logger.reduction_logs(Logs::merge(counting({{"e", 1}}), Logs::event_logs("E", {})));
  const auto input = logger.collect_logs();
  EXPECT_TRUE(input.is_empty());
  EXPECT_EQ(input.token, "tok");

  logger.set_commit_id("7");
  EXPECT_TRUE(logger.collect_logs().is_empty()) << "what came before the commit id is gone";
}

TEST_F(BackendLoggerTest, AddsCountsPerCommitAndExpression) {
  logger.set_commit_id("7");
  logger.reduction_logs(counting({{"e", 1}}));
  logger.reduction_logs(counting({{"e", 1}, {"f", 4}}));
  logger.reduction_logs(std::nullopt);
  logger.set_commit_id("8");
  logger.reduction_logs(counting({{"e", 2}}));
  logger.reduction_logs(counting({{"e", std::numeric_limits<std::uint64_t>::max()}}));

  const std::vector<EvaluationCountInput> expected{
      {"7", 2, "e"}, {"7", 4, "f"}, {"8", std::numeric_limits<std::uint64_t>::max(), "e"}};
  EXPECT_EQ(logger.collect_logs().evaluations, expected);
  EXPECT_TRUE(logger.collect_logs().evaluations.empty());
}

TEST_F(BackendLoggerTest, StampsEventsAndExposuresWithCommitAndTime) {
  logger.set_commit_id("7");
  split::Assignment assignment{
      {"d1", {split::SplitAssignmentEntry::Discrete{"arm"}}},
      {"d2", {split::SplitAssignmentEntry::Continuous{json::Number(3)}}},
      {"d3", {split::SplitAssignmentEntry::Continuous{json::Number(0.25)}}},
  };
  const json::Object payload{{"b", json::Value(1)}, {"a", json::Value("x")}};
  const auto before = clock::now();
  logger.reduction_logs(Logs::merge(Logs::event_logs("Clicked", payload),
                                    Logs::merge(Logs::exposure_logs("s", "u", std::nullopt, std::nullopt, assignment),
                                                Logs::exposure_logs("s2", "u2", "T", payload, {}))));
  const auto after = clock::now();

  auto input = logger.collect_logs();
  ASSERT_EQ(input.events.size(), 1u);
  EXPECT_EQ(input.events[0].commit_id, "7");
  EXPECT_EQ(input.events[0].event_object_type_name, "Clicked");
  EXPECT_EQ(input.events[0].event_payload_json, R"({"a":"x","b":1})");
  ASSERT_EQ(input.exposures.size(), 2u);
  const auto& plain = input.exposures[0];
  EXPECT_EQ(plain.split_id, "s");
  EXPECT_EQ(plain.unit_id, "u");
  EXPECT_EQ(plain.event_object_type_name, std::nullopt);
  EXPECT_EQ(plain.event_payload_json, std::nullopt);
  const std::vector<AssignmentEntryInput> entries{
      {std::nullopt, "d1", "arm", EntryType::Discrete},
      {json::Number(3), "d2", std::nullopt, EntryType::Continuous},
      {json::Number(0.25), "d3", std::nullopt, EntryType::Continuous},
  };
  EXPECT_EQ(plain.assignment, entries);
  EXPECT_TRUE(plain.assignment[1].continuous_value->is_u64()) << "an integer stays an integer";
  EXPECT_EQ(input.exposures[1].event_object_type_name, "T");
  EXPECT_EQ(input.exposures[1].event_payload_json, R"({"a":"x","b":1})");
  for (const auto time : {input.events[0].created_at, plain.created_at, input.exposures[1].created_at}) {
    EXPECT_LE(before, time);
    EXPECT_LE(time, after);
  }
  EXPECT_TRUE(logger.collect_logs().is_empty());
}

TEST_F(BackendLoggerTest, SendsOneOfTheQueuedMessagesAndDropsTheOthers) {
  logger.set_commit_id("7");
  const std::set<std::string> queued{"m1", "m2", "m3"};
  std::set<std::string> chosen;
  for (int round = 0; round < 300; ++round) {
    for (const auto& message : queued) logger.log_error(message);
    const auto input = logger.collect_logs();
    ASSERT_EQ(input.logs.size(), 1u);
    EXPECT_EQ(input.logs[0].commit_id, "7");
    EXPECT_EQ(input.logs[0].level, types::LogLevel::Error);
    EXPECT_EQ(input.logs[0].metadata_json, "{}");
    chosen.insert(input.logs[0].message);
    EXPECT_TRUE(logger.collect_logs().logs.empty());
  }
  EXPECT_EQ(chosen, queued) << "each message has the same chance";
}

TEST_F(BackendLoggerTest, QueuedMessagesAreCut) {
  logger.set_commit_id("7");
  logger.log_error(std::string(1 << 20, 'm'));
  const auto input = logger.collect_logs();
  ASSERT_EQ(input.logs.size(), 1u);
  EXPECT_EQ(input.logs[0].message.size(), logger::max_message_bytes);
  EXPECT_TRUE(input.logs[0].message.ends_with(logger::cut_mark));
}

TEST_F(BackendLoggerTest, GivesEveryCollectionItsOwnIdempotencyKey) {
  std::set<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    const std::string key = logger.collect_logs().idempotency_key;
    ASSERT_EQ(key.size(), 36u);
    EXPECT_EQ(key[14], '4');
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 20u);
}

std::vector<PendingUpload> uploads_with_keys(std::initializer_list<const char*> keys) {
  std::vector<PendingUpload> uploads;
  for (const char* key : keys) {
    uploads.emplace_back();
    uploads.back().upload.idempotency_key = key;
  }
  return uploads;
}

std::vector<std::string> keys_of(const std::vector<PendingUpload>& uploads) {
  std::vector<std::string> keys;
  for (const auto& pending : uploads) keys.push_back(pending.upload.idempotency_key);
  return keys;
}

TEST_F(BackendLoggerTest, SendsFailedUploadsAgainWithTheirKeysBeforeNewRecords) {
  logger.set_commit_id("7");
  EXPECT_TRUE(logger.take_uploads().empty()) << "an empty collection is no upload";

  logger.log_error("m1");
  auto failed = logger.take_uploads();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].refusals, 0u);
  const std::string key = failed[0].upload.idempotency_key;
  failed[0].refusals = 2;
  EXPECT_EQ(logger.keep_failed_uploads(std::move(failed)), 0u);

  logger.log_error("m2");
  const auto uploads = logger.take_uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].upload.idempotency_key, key);
  EXPECT_EQ(uploads[0].upload.logs[0].message, "m1");
  EXPECT_EQ(uploads[0].refusals, 2u) << "a kept upload keeps its refusals";
  EXPECT_NE(uploads[1].upload.idempotency_key, key);
  EXPECT_EQ(uploads[1].upload.logs[0].message, "m2");
  EXPECT_EQ(uploads[1].refusals, 0u);
  EXPECT_TRUE(logger.take_uploads().empty()) << "taking hands them over";
}

TEST_F(BackendLoggerTest, KeepsFailedUploadsUpToABoundInBytesDroppingTheOldest) {
  EXPECT_EQ(logger.keep_failed_uploads(uploads_with_keys({"c"})), 0u);
  // Given back later but taken earlier than "c": they go ahead of it.
  EXPECT_EQ(logger.keep_failed_uploads(uploads_with_keys({"a", "b"})), 0u);
  EXPECT_EQ(keys_of(logger.take_uploads()), (std::vector<std::string>{"a", "b", "c"}));

  // Uploads of one message each, five of which fill the bound.
  auto uploads = uploads_with_keys({"1", "2", "3", "4", "5", "6", "7"});
  for (auto& pending : uploads) {
    CreateLogsInput& upload = pending.upload;
    upload.logs.push_back(LogInput{"7", {}, types::LogLevel::Error, "", "{}"});
    const std::size_t message_bytes = BackendLogger::max_failed_upload_bytes / 5 - serialize(upload).size();
    upload.logs[0].message.assign(message_bytes, 'm');
  }
  ASSERT_EQ(serialize(uploads[0].upload).size(), BackendLogger::max_failed_upload_bytes / 5);
  EXPECT_EQ(logger.keep_failed_uploads(uploads), 2u) << "one record each for 1 and 2";
  EXPECT_EQ(keys_of(logger.take_uploads()), (std::vector<std::string>{"3", "4", "5", "6", "7"}));
  EXPECT_TRUE(logger.take_uploads().empty());
}

}  // namespace
}  // namespace brevlon::backend_logger
