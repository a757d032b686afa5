#include "settings/compiler_family.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "util/host_interface.h"
#include "util/owned.h"

namespace {

const char *const kGnuMarks[] = {"GNU Fortran", nullptr};
const char *const kFlangMarks[] = {"flang-new version", "flang version", nullptr};
const char *const kIntelMarks[] = {"ifx (IFX)", "ifort (IFORT)", nullptr};
const char *const kNvidiaMarks[] = {"nvfortran", nullptr};
const char *const kNothingRefused[] = {nullptr};
// What flang-new 19 answers "unknown argument", "invalid integral value" or
// "Only -std=f2018 is allowed currently" to, among the flags the options make.
const char *const kFlangRefused[] = {
    "-gdwarf-4", "-pg", "-fgraphite-identity", "-floop-interchange", "-floop-strip-mine",
    "-floop-block", "-floop-parallelize-all", "-fcheck=", "-fcray-pointer", "-fcoarray=",
    "-finit-local-zero", "-finit-derived", "-ffpe-trap=", "-ffpe-summary=", "-ffree-line-length-",
    "-std=f95", "-std=f2003", "-std=f2008", "-std=gnu", "-std=legacy", "-static-libgfortran",
    "-static-libgcc", "-fmax-errors=", nullptr};

// An optimisation mode flang lacks takes its nearest level.
const char *const kFlangNearest[] = {"-Og", "-O1", "-Os", "-O2", nullptr};

// Debugging information relative to the project directory: the switches
// name it (in the producer text unless not recorded), the map does the rest.
const char kGnuDebugMap[] = " -gno-record-gcc-switches -fdebug-prefix-map=";

const CompilerFamily kFamilies[] = {
    {"GNU", kGnuMarks, " -g -gdwarf-4", true, '@', "smod", true, kNothingRefused, "J", "-cpp", true,
     false, true, true, kNothingRefused, kGnuDebugMap},
    {"LLVM flang", kFlangMarks, " -g", false, '-', "mod", false, kFlangRefused, "J", "-cpp", false,
     true, false, true, kFlangNearest, nullptr},
    {"Intel", kIntelMarks, " -g", false, '@', "smod", true, kNothingRefused, "module ", "-fpp", false,
     false, true, false, kNothingRefused, nullptr},
    {"NVIDIA", kNvidiaMarks, " -g", false, '-', "mod", false, kNothingRefused, "module ",
     "-Mpreprocess", false, false, true, false, kNothingRefused, nullptr},
};

// The C compilers. Fortran's fields of a C row are unused.
const char *const kGccMarks[] = {"gcc (", "Free Software Foundation", nullptr};
const char *const kClangMarks[] = {"clang version", nullptr};
// What clang 14 answers "unknown argument" to, among the code-generation
// flags.
const char *const kClangRefused[] = {"-fgraphite-identity", "-floop-interchange", "-floop-strip-mine",
                                     "-floop-block", "-floop-parallelize-all", nullptr};

const CompilerFamily kCFamilies[] = {
    {"GCC", kGccMarks, " -g -gdwarf-4", true, '\0', "", false, kNothingRefused, "", "", false, false, false,
     true, kNothingRefused, kGnuDebugMap},
    {"clang", kClangMarks, " -g -gdwarf-4", false, '\0', "", false, kClangRefused, "", "", false, false,
     false, true, kNothingRefused, kGnuDebugMap},
};

std::mutex family_mutex;
// Process-lifetime: the family found for each command, and the warnings
// gathered (each once).
std::set<std::string> *warned = nullptr;
std::vector<std::string> *pending = nullptr;

bool Refuses(const CompilerFamily *family, const std::string &word) {
  for (const char *const *refused = family->refused; *refused; ++refused) {
    const size_t length = strlen(*refused);
    const char last = length > 0 ? (*refused)[length - 1] : '\0';
    if ((last == '=' || last == '-') ? word.compare(0, length, *refused) == 0 : word == *refused) return true;
  }
  return false;
}

}  // namespace

namespace {

// A language's families, the first of them the one a compiler no row knows
// is taken for, and the words of the warning that says so.
struct FamilyTable {
  const CompilerFamily *rows;
  size_t count;
  const char *language;  // "Fortran", "C"
  const char *known;     // the families named in the warning
  std::map<std::string, const CompilerFamily *> *found;  // by command, process-lifetime
};

FamilyTable fortran_table{kFamilies, sizeof kFamilies / sizeof kFamilies[0], "Fortran",
                          "GNU, LLVM flang, Intel, NVIDIA): its flags are written as for GNU", nullptr};
FamilyTable c_table{kCFamilies, sizeof kCFamilies / sizeof kCFamilies[0], "C",
                    "GCC, clang): its flags are written as for GCC", nullptr};

const CompilerFamily *FindIn(const FamilyTable &table, const char *answer) {
  if (!answer) return nullptr;
  for (size_t i = 0; i < table.count; i++)
    for (const char *const *mark = table.rows[i].marks; *mark; ++mark)
      if (strstr(answer, *mark)) return &table.rows[i];
  return nullptr;
}

// The family of `command` in `table`, asked once per command and run.
const CompilerFamily *GetIn(FamilyTable *table, const char *command) {
  if (!command || !command[0]) return &table->rows[0];
  std::lock_guard<std::mutex> lock(family_mutex);
  if (!table->found) table->found = new std::map<std::string, const CompilerFamily *>;
  auto found = table->found->find(command);
  if (found != table->found->end()) return found->second;
  MallocText answer(HostAskCompilerVersion(command));
  const CompilerFamily *family = FindIn(*table, answer.get());
  if (!family) {
    family = &table->rows[0];
    // One that cannot be run fails when it compiles, with its own message.
    if (answer && answer.get()[0]) {
      if (!pending) pending = new std::vector<std::string>;
      pending->push_back(std::string("the ") + table->language + " compiler " + command +
                         " answers --version as no compiler the toolkit knows (" + table->known);
    }
  }
  table->found->emplace(command, family);
  return family;
}

}  // namespace

const CompilerFamily *GnuFamily() { return &kFamilies[0]; }

const CompilerFamily *FindCompilerFamily(const char *answer) { return FindIn(fortran_table, answer); }

const CompilerFamily *GetCompilerFamily(const char *command) { return GetIn(&fortran_table, command); }

const CompilerFamily *GnuCFamily() { return &kCFamilies[0]; }

const CompilerFamily *FindCCompilerFamily(const char *answer) { return FindIn(c_table, answer); }

const CompilerFamily *GetCCompilerFamily(const char *command) { return GetIn(&c_table, command); }

namespace {

// The word `family` takes for `word` when it lacks it but has its nearest;
// null when none.
const char *Nearest(const CompilerFamily *family, const std::string &word) {
  for (const char *const *pair = family->nearest; pair[0] && pair[1]; pair += 2)
    if (word == pair[0]) return pair[1];
  return nullptr;
}

void Warn(const std::string &line) {
  std::lock_guard<std::mutex> lock(family_mutex);
  if (!warned) warned = new std::set<std::string>;
  if (!pending) pending = new std::vector<std::string>;
  if (warned->insert(line).second) pending->push_back(line);
}

}  // namespace

char *KeepFamilyFlags(const CompilerFamily *family, const char *text) {
  if (!text) return nullptr;
  if (!family || (!family->refused[0] && !family->nearest[0])) return strdup(text);
  std::string kept;
  const char *at = text;
  while (*at) {
    while (*at == ' ') ++at;
    const char *end = at;
    while (*end && *end != ' ') ++end;
    if (end == at) break;
    const std::string word(at, end);
    at = end;
    if (const char *nearest = Nearest(family, word)) {
      kept += std::string(" ") + nearest;
      Warn(std::string(family->name) + " takes no " + word + ": " + nearest + " instead");
    } else if (Refuses(family, word)) {
      Warn(std::string(family->name) + " takes no " + word + ": left out");
    } else {
      kept += " " + word;
    }
  }
  return strdup(kept.c_str());
}

TextList TakeFamilyWarnings() {
  std::lock_guard<std::mutex> lock(family_mutex);
  TextListBuilder list;
  if (pending) {
    for (const std::string &line : *pending) list.Append(strdup(line.c_str()));
    pending->clear();
  }
  return list.Release();
}
