// Idempotency keys: random version-4 UUIDs, never the same in a forked child
// as in its parent.
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace brevlon::uuid {
namespace {

TEST(Uuid, IsAVersion4UuidAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

#ifndef _WIN32
TEST(Uuid, AForkedChildDrawsOtherIdsThanItsParent) {
  static_cast<void>(new_v4());  // the thread's generator exists before the fork
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = new_v4();
    const bool written = ::write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  const std::string parents = new_v4();
  std::string childs(36, '\0');
  const ssize_t got = ::read(pipe_ends[0], childs.data(), childs.size());
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, 36);
  EXPECT_NE(childs, parents);
}
#endif

}  // namespace
}  // namespace brevlon::uuid
