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
  EXPECT_EQ("Project Loading Error - The project failed to load\n<b>Warning</b>\n",
            testing::internal::GetCapturedStderr());
}

TEST(HostTest, WindowRequestsAreInert) {
  static char path[] = "/p/main.f90";
  EXPECT_EQ(0, SendMessage(nullptr, 1026, 0, reinterpret_cast<intptr_t>(path)));
  EXPECT_EQ(0, SendMessage(nullptr, 1196, 2, 1000001));
  EXPECT_EQ(nullptr, FindAssociatedSplit(nullptr, nullptr));
  SetSplitterPercentPosition(nullptr, 70);
  EXPECT_EQ(0, LoadTools(nullptr, 101));
  EXPECT_EQ(0, TranslateSuggestType("keyword"));
}

}  // namespace
