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
const char *const kNothingRefused[] = {nullptr};
// What flang-new 19 answers "unknown argument", "invalid integral value" or
// "Only -std=f2018 is allowed currently" to, among the flags the options make.
const char *const kFlangRefused[] = {
    "-gdwarf-4", "-pg", "-Os", "-Og", "-fgraphite-identity", "-floop-interchange", "-floop-strip-mine",
    "-floop-block", "-floop-parallelize-all", "-fcheck=", "-fcray-pointer", "-fcoarray=",
    "-finit-local-zero", "-finit-derived", "-ffpe-trap=", "-ffpe-summary=", "-ffree-line-length-",
    "-std=f95", "-std=f2003", "-std=f2008", "-std=gnu", "-std=legacy", "-static-libgfortran",
    "-static-libgcc", "-fmax-errors=", nullptr};

const CompilerFamily kFamilies[] = {
    {"GNU", kGnuMarks, " -g -gdwarf-4", true, '@', "smod", true, kNothingRefused},
    {"LLVM flang", kFlangMarks, " -g", false, '-', "mod", false, kFlangRefused},
};

std::mutex family_mutex;
// Process-lifetime: the family found for each command, and the warnings
// gathered (each refused word once).
std::map<std::string, const CompilerFamily *> *found_families = nullptr;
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

const CompilerFamily *GnuFamily() { return &kFamilies[0]; }

const CompilerFamily *FindCompilerFamily(const char *answer) {
  if (!answer) return nullptr;
  for (const CompilerFamily &family : kFamilies)
    for (const char *const *mark = family.marks; *mark; ++mark)
      if (strstr(answer, *mark)) return &family;
  return nullptr;
}

const CompilerFamily *GetCompilerFamily(const char *command) {
  if (!command || !command[0]) return GnuFamily();
  std::lock_guard<std::mutex> lock(family_mutex);
  if (!found_families) found_families = new std::map<std::string, const CompilerFamily *>;
  auto found = found_families->find(command);
  if (found != found_families->end()) return found->second;
  MallocText answer(HostAskCompilerVersion(command));
  const CompilerFamily *family = FindCompilerFamily(answer.get());
  if (!family) family = GnuFamily();
  found_families->emplace(command, family);
  return family;
}

char *KeepFamilyFlags(const CompilerFamily *family, const char *text) {
  if (!text) return nullptr;
  if (!family || !family->refused[0]) return strdup(text);
  std::string kept;
  const char *at = text;
  while (*at) {
    while (*at == ' ') ++at;
    const char *end = at;
    while (*end && *end != ' ') ++end;
    if (end == at) break;
    const std::string word(at, end);
    at = end;
    if (!Refuses(family, word)) {
      kept += " " + word;
      continue;
    }
    std::lock_guard<std::mutex> lock(family_mutex);
    if (!warned) warned = new std::set<std::string>;
    if (!pending) pending = new std::vector<std::string>;
    if (warned->insert(word).second)
      pending->push_back(std::string(family->name) + " takes no " + word + ": left out");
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
