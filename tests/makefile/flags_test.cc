/*
 * Checks that SafeCommandDefine writes NAME, an equals sign and the command in double quotes,
 * keeping spaces and an empty command inside the quotes.
 */
#include "makefile/flags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

TEST(SafeCommandDefine, QuotesTheCommand) {
  struct {
    const char *name, *command, *line;
  } cases[] = {
      {"FC", "gfortran", "FC=\"gfortran\"\n"},
      {"CC", "/opt/my gcc/bin/gcc", "CC=\"/opt/my gcc/bin/gcc\"\n"},
      {"PRJTK", "", "PRJTK=\"\"\n"},
  };
  for (const auto &c : cases) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    ASSERT_NE(nullptr, stream);
    SafeCommandDefine(c.name, c.command, stream);
    // The memstream buffer and size are final only after fclose, so the comparison must come after
    // it.
    fclose(stream);
    EXPECT_STREQ(c.line, buffer);
    free(buffer);
  }
}

}  // namespace
