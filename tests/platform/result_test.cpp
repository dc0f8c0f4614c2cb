#include "platform/result.h"

#include <gtest/gtest.h>

#include <string>

namespace brevlon {
namespace {

TEST(Result, HoldsAValueOrAnError) {
  Result<std::string> good = std::string("v");
  Result<std::string> bad = Error{"e"};
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "v");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "e");
}

// Running out of memory is told by the kind: an error that only reads the
// same is another error. Its text fits a string's own buffer, which is what
// lets it be made where memory has run out.
TEST(Error, RunningOutOfMemoryIsAKindNotAText) {
  const Error out_of_memory = out_of_memory_error();
  EXPECT_EQ(out_of_memory.message, "out of memory");
  EXPECT_TRUE(out_of_memory.out_of_memory());
  EXPECT_EQ(out_of_memory, out_of_memory_error());

  const Error same_text{"out of memory"};
  EXPECT_FALSE(same_text.out_of_memory());
  EXPECT_NE(same_text, out_of_memory);
  EXPECT_EQ(same_text, Error{"out of memory"});
  EXPECT_FALSE(Error{}.out_of_memory());

  EXPECT_LE(out_of_memory_text.size(), std::string().capacity());
}

#ifndef _WIN32
// Taking the wrong side stops the process with a message; it never throws.
TEST(ResultDeathTest, TakingTheWrongSideStopsWithAMessage) {
  EXPECT_DEATH((void)Result<int>(Error{"e"}).value(), "the value of a failed result was taken");
  EXPECT_DEATH((void)Result<int>(1).error(), "the error of a successful result was taken");
}
#endif

}  // namespace
}  // namespace brevlon
