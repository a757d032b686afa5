/*
 * Checks that MessageBox and DisplayMainWindowInfoBar write only to standard error: "title - text"
 * and the text without markup. Also checks how PlainText removes tags and decodes entities.
 */
#include "util/host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostTest, MessagesGoToStandardError) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // Both calls must leave standard output empty; MessageBox returns 0.
  EXPECT_EQ(0, MessageBox(nullptr, "The project failed to load", "Project Loading Error", 48));
  DisplayMainWindowInfoBar(nullptr, "<b>Warning</b>", 48);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ("Project Loading Error - The project failed to load\nWarning\n",
            testing::internal::GetCapturedStderr());
}

// Window markup never reaches the terminal; other angle brackets do.
TEST(HostTest, PlainTextDropsMarkup) {
  const struct {
    const char *text;
    const char *plain;
  } cases[] = {
      {"<big><b>Project Loading Error</b></big>\nx", "Project Loading Error\nx"},
      {"use <b><i>Open...</i></b> in the <b><i>File</i></b> menu", "use Open... in the File menu"},
      {"<span foreground=\"red\">red</span>", "red"},
      {"a < b && c > d, <x> and </y>", "a < b && c > d, <x> and </y>"},
      {"&lt;b&gt; &amp; &quot;q&quot;", "<b> & \"q\""},
      {"", ""},
  };
  // Tags such as b, i, big and span are dropped, while a bare "<" and unknown tags like <x> stay.
  // The entities &lt;, &gt;, &amp; and &quot; are decoded.
  for (const auto &c : cases) EXPECT_EQ(c.plain, PlainText(c.text)) << c.text;
  EXPECT_EQ("", PlainText(nullptr));
}

}  // namespace
