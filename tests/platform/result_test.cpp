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

#ifndef _WIN32
// Taking the wrong side stops the process with a message; it never throws.
TEST(ResultDeathTest, TakingTheWrongSideStopsWithAMessage) {
  EXPECT_DEATH((void)Result<int>(Error{"e"}).value(), "the value of a failed result was taken");
  EXPECT_DEATH((void)Result<int>(1).error(), "the error of a successful result was taken");
}
#endif

}  // namespace
}  // namespace brevlon
