/*
 * Checks that MessageBox and DisplayMainWindowInfoBar print only to standard error, with nothing
 * on standard output.
 */
#include "driver/host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostTest, MessagesGoToStandardError) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, MessageBox(nullptr, "The project failed to load", "Project Loading Error", 48));
  DisplayMainWindowInfoBar(nullptr, "<b>Warning</b>", 48);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  // The box prints its title, a dash and its text; the info bar keeps its markup unchanged.
  EXPECT_EQ("Project Loading Error - The project failed to load\n<b>Warning</b>\n",
            testing::internal::GetCapturedStderr());
}

}  // namespace
