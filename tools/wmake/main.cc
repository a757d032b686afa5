// wmake: the make tool for the makefiles that vrprjtk writes.
//   wmake [-h] [-e] [-f makefile]... [NAME=value]... [target]...

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "wmake_model.h"
#include "wmake_parser.h"
#include "wmake_update.h"

namespace {

const char kUsage[] =
    "Usage: wmake [options] [NAME=value ...] [target ...]\n"
    "Brings the targets (default: the first target of the makefile) up to date.\n"
    "Options:\n"
    "  -h         no banner; echo commands without a leading tab\n"
    "  -e         delete the target file when one of its commands fails\n"
    "  -f FILE    read FILE (may be repeated; default: makefile, then Makefile)\n"
    "  -?         show this text\n"
    "Reads the subset of the Open Watcom make dialect that vrprjtk writes, and runs\n"
    "each command line with /bin/sh -c. It differs from Open Watcom wmake in two ways:\n"
    "time stamps are compared with the full precision of the file system, not in\n"
    "whole seconds; and an existing .EXISTSONLY dependent of an existing target is\n"
    "compared by its time stamp instead of being ignored, so that a module file that\n"
    "the compiler rewrote makes its users out of date in the same run.\n";

void PrintDiagnostics(const WmMakefile &mf) {
  for (const WmDiagnostic &diagnostic : mf.diagnostics) fprintf(stderr, "%s\n", diagnostic.text.c_str());
  fflush(stderr);
}

int Terminate(int status) {
  fprintf(stderr, "Error(E02): Make execution terminated\n");
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  WmMakefile mf;
  WmRunOptions options;
  std::vector<const char *> files, goals;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (arg[0] == '-' && arg[1] != '\0') {
      char letter = arg[2] == '\0' ? arg[1] : '\0';
      if (letter == 'h' || letter == 'H') {
        options.no_tab = true;
      } else if (letter == 'e' || letter == 'E') {
        options.erase_on_error = true;
      } else if ((letter == 'f' || letter == 'F') && i + 1 < argc) {
        files.push_back(argv[++i]);
      } else if (letter == '?') {
        fputs(kUsage, stdout);
        return 0;
      } else {
        fprintf(stderr, "Option %s invalid\n%s", arg, kUsage);
        return kWmFailure;
      }
    } else if (strchr(arg, '=') && arg[0] != '=') {
      if (!WmDefineCommandLineMacro(&mf, arg)) {
        fprintf(stderr, "Error(E08): Invalid macro definition (%s)\n", arg);
        return Terminate(kWmFailure);
      }
    } else {
      goals.push_back(arg);
    }
  }

  bool loaded = true;
  if (files.empty()) {
    // The default makefile: "makefile", then "Makefile".
    const char *name = access("makefile", F_OK) == 0 || access("Makefile", F_OK) != 0 ? "makefile"
                                                                                     : "Makefile";
    loaded = WmLoadMakefile(&mf, name);
  }
  for (const char *file : files) {
    if (mf.fatal) break;
    loaded = WmLoadMakefile(&mf, file) && loaded;
  }
  PrintDiagnostics(mf);
  // Any error while reading means nothing is built.
  if (mf.fatal) return Terminate(kWmFatalFailure);
  if (!loaded || mf.error_count > 0) return Terminate(kWmFailure);

  int status = WmMakeGoals(&mf, goals.data(), static_cast<int>(goals.size()), &options);
  return status == kWmSuccess ? status : Terminate(status);
}
