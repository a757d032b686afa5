#include "settings/external.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/heap.h"
#include "util/host_interface.h"
#include "util/owned.h"

char *ExecuteAndCaptureExternal(const char *command) {
  if (!command) return nullptr;
  // The fixed command texts need no quoting: blanks separate the words.
  MallocText words(strdup(command));
  if (!words) return nullptr;
  std::vector<const char *> argv;
  char *save = nullptr;
  for (char *w = strtok_r(words.get(), " \t\r\n", &save); w; w = strtok_r(nullptr, " \t\r\n", &save))
    argv.push_back(w);
  if (argv.empty()) return nullptr;
  argv.push_back(nullptr);
  char *output = nullptr;
  const int status = HostAskProgram(argv.data(), &output);
  MallocText captured(output);
  if (status < 0 && (!output || output[0] == '\0')) return nullptr;
  const size_t length = output ? strlen(output) : 0;
  char *text = static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, length + 1));
  if (text && length > 0) memcpy(text, output, length);
  return text;
}

char *RequestPkgConfigFlags(const char *query, int use_static, const char *package) {
  if (!query || !package) return nullptr;
  char command[512];
  snprintf(command, sizeof command, "pkg-config --%s %s %s", query, use_static ? "--static" : "",
           package);
  char *answer = ExecuteAndCaptureExternal(command);
  if (!answer) return nullptr;
  char *line_end = strchr(answer, '\n');
  if (line_end) *line_end = '\0';

  if (HostEnvironment("SNAP")) {
    // Inside a snap the library directories of the build machine do not
    // apply: drop every -L option with its directory, keeping the space after.
    for (char *option = strstr(answer, "-L"); option; option = strstr(answer, "-L")) {
      char *space = strchr(option, ' ');
      if (!space) {
        *option = '\0';
        break;
      }
      memmove(option, space, strlen(space) + 1);
    }
  }
  return answer;
}
