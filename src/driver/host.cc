/*
 * Routes host window calls to the console: message boxes and info-bar messages go to standard
 * error and raise a counter that HostMessagesShown reports, while the message, splitter, tool and
 * suggest calls do nothing and return zero or null.
 */
#include "driver/host.h"

#include <cstdio>

namespace {
int shown = 0;
}  // namespace

int HostMessagesShown() { return shown; }

int MessageBox(HostWindow, const char *text, const char *caption, int) {
  shown++;
  fprintf(stderr, "%s - %s\n", caption ? caption : "", text ? text : "");
  return 0;
}

void DisplayMainWindowInfoBar(HostWindow, const char *text, int) {
  shown++;
  fprintf(stderr, "%s\n", text ? text : "");
}

intptr_t SendMessage(HostWindow, uint32_t, intptr_t, intptr_t) { return 0; }

HostWindow FindAssociatedSplit(HostWindow, HostWindow) { return nullptr; }

void SetSplitterPercentPosition(HostWindow, int) {}

int LoadTools(const json_value *, int32_t) { return 0; }

int TranslateSuggestType(const char *) { return 0; }
