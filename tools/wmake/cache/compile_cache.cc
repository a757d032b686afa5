#include "cache/compile_cache.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/cache_backend.h"
#include "cache/cache_key.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "cache/sha256.h"
#include "record/read_record.h"
#include "util/command_words.h"
#include "wmake_log.h"
#include "wmake_macros.h"
#include "wmake_model.h"
#include "wmake_os.h"

namespace {

// Environment variables that change what a compile reads or writes: the
// search paths of the preprocessor, where the driver finds the compiler
// proper, the time stamps and the language of messages (which a hit writes
// again). Entries ending in '_' are prefixes. TMPDIR is left out on purpose: it changes no output.
const char *const kKeyedVariables[] = {"CPATH",  "C_INCLUDE_PATH", "GCC_EXEC_PREFIX", "COMPILER_PATH", "SOURCE_DATE_EPOCH",
                                       "LANG",   "LANGUAGE",       "GFORTRAN_",       "LC_"};

// Variables with which the compiler writes files of its own: such a compile
// is not cached.
const char *const kRefusedVariables[] = {"DEPENDENCIES_OUTPUT", "SUNPRO_DEPENDENCIES"};

// Options whose compiles write more than the object and module files, or
// print their output instead: such a compile is run as always. Prefixes.
const char *const kRefusedOptions[] = {"-M",     "-E",           "-S",        "-save-temps", "-fdump",
                                       "-v",     "-###",         "--coverage", "-ftest-coverage",
                                       "-fprofile", "-fcallgraph-info", "-fstack-usage", "-H", "@",
                                       "-o",     "-pipe"};

// Extensions gfortran preprocesses without -cpp.
const char *const kPreprocessedExtensions[] = {"F", "FOR", "FPP", "FTN", "F90", "F95", "F03", "F08", "fpp"};

constexpr size_t kManifestsPerKey = 8;

bool StartsWith(const std::string &text, const char *prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// The cache's state for the run of this process (kept until it exits).
struct CacheRun {
  bool looked = false;  // the settings were read
  bool on = false;
  bool warned = false;
  bool storing = true;  // off in read-only mode
  bool read_only = false;
  std::unique_ptr<CacheBackend> store;
  std::string name;  // of the store, as messages name it
  int64_t hits = 0;
  int64_t misses = 0;
  std::string project;  // wmake's working directory
  const WmMakefile *modules_of = nullptr;
  std::unordered_map<std::string, std::vector<std::string>> modules;  // object -> its module files
  struct Known {
    WmIdentity identity;
    std::string digest;
    bool stamps = false;  // holds __DATE__, __TIME__ or __TIMESTAMP__
  };
  std::unordered_map<std::string, Known> digests;    // file -> digest while its identity holds
  std::unordered_map<std::string, Known> compilers;  // resolved path -> identity digest
  std::map<std::string, std::vector<std::string>> pre_included;  // compiler and flags -> files
};

CacheRun &Run() {
  static CacheRun *run = new CacheRun;  // process lifetime, never freed
  return *run;
}

void Warn(const std::string &reason) {
  CacheRun &run = Run();
  if (run.warned) return;
  run.warned = true;
  // vrprjtk's scan, which uses the same store, has said it for this build.
  if (WmOsEnvironment("VRPRJTK_CACHE_WARNED")) return;
  fflush(stdout);
  fprintf(stderr, "Warning: Cannot use the compile cache %s: %s; compiling without it\n", run.name.c_str(),
          reason.c_str());
  fflush(stderr);
}

// The store failed: said once, and not used again in this run (a store
// that does not answer is not waited for at every compile).
void Fault(const std::string &reason) {
  Warn(reason);
  Run().on = false;
  Run().storing = false;
}

// VRPRJTK_CACHE_READONLY: set to anything but "" or "0".
bool ReadOnly() {
  const char *value = WmOsEnvironment("VRPRJTK_CACHE_READONLY");
  return value && *value && strcmp(value, "0") != 0;
}

// The project directory (wmake's working directory); false when unknown.
bool WorkingDirectory(std::string *project) { return WmOsWorkingDirectory(project); }

bool Setup() {
  CacheRun &run = Run();
  if (run.looked) return run.on;
  run.looked = true;
  const char *setting = WmOsEnvironment("VRPRJTK_CACHE");
  if (!setting || !*setting || !WorkingDirectory(&run.project)) return false;
  run.read_only = ReadOnly();
  std::string reason;
  switch (CacheOpenBackend(setting, run.project, run.read_only, &run.store, &run.name, &reason)) {
    case kCacheNotSelected:
      return false;
    case kCacheUnusable:
      Warn(reason);
      return false;
    case kCacheOpened:
      break;
  }
  run.storing = !run.read_only;
  run.on = true;
  return true;
}

// Splits a command line into words as /bin/sh would, for plain words and
// double-quoted text only; false for anything else the shell would treat
// specially (the command then runs uncached).
bool SplitWords(const std::string &line, std::vector<std::string> *words) {
  return SplitCommandWords(line.c_str(), kWordsPlain, words);
}

// The digest a manifest gives a file that must not exist: a header that
// would hide one the compile read, were it there.
const std::string kAbsent(64, '0');

// `path` with the project directory taken off when it lies under it.
std::string Relative(const std::string &path) { return CacheRelativePath(path, Run().project); }

// A word of the command with an absolute path under the project directory
// made relative (CacheRelativeWord).
std::string RelativeWord(const std::string &word) { return CacheRelativeWord(word, Run().project); }

// Whether the compile's debugging information leaves the project directory
// out: a prefix map whose old directory is the project directory (to a
// relative one), with the switches not recorded (they name absolute
// directories). The last of -grecord-gcc-switches and -gno-record-gcc-switches
// counts, as for the compiler.
bool MapsTheDirectory(const std::vector<std::string> &words) {
  const std::string &project = Run().project;
  bool mapped = false, unrecorded = false;
  for (size_t i = 1; i + 1 < words.size(); i++) {
    if (words[i] == "-gno-record-gcc-switches") unrecorded = true;
    if (words[i] == "-grecord-gcc-switches") unrecorded = false;
    for (const char *map : {"-fdebug-prefix-map=", "-ffile-prefix-map="}) {
      if (!StartsWith(words[i], map)) continue;
      const size_t from = strlen(map);
      const size_t to = words[i].find('=', from);
      if (to == std::string::npos) continue;
      std::string old = words[i].substr(from, to - from);
      while (old.size() > 1 && old.back() == '/') old.pop_back();
      if (old == project && to + 1 < words[i].size() && words[i][to + 1] != '/') mapped = true;
    }
  }
  return mapped && unrecorded;
}

// Whether `contents` name the compile's time: a compile that read such a
// file gives another object at another time.
bool NamesTheTime(const std::string &contents) {
  for (const char *token : {"__DATE__", "__TIME__", "__TIMESTAMP__"})
    if (contents.find(token) != std::string::npos) return true;
  return false;
}

// The digest of a file's contents, remembered while its identity holds;
// false when it cannot be read. *identity: the file as it was hashed;
// *stamps: whether it names the compile's time (NamesTheTime).
bool FileDigest(const std::string &path, std::string *digest, WmIdentity *identity = nullptr,
                bool *stamps = nullptr) {
  CacheRun &run = Run();
  WmIdentity now = WmIdentityOf(path.c_str());
  if (now.size < 0) return false;
  auto found = run.digests.find(path);
  if (found == run.digests.end() || !WmSameIdentity(found->second.identity, now)) {
    std::string contents;
    if (!CacheReadFile(path, &contents)) return false;
    WmIdentity after = WmIdentityOf(path.c_str());
    if (!WmSameIdentity(now, after)) return false;  // written while read
    run.digests[path] = {now, Sha256Hex(contents.data(), contents.size()), NamesTheTime(contents)};
    found = run.digests.find(path);
  }
  *digest = found->second.digest;
  if (identity) *identity = now;
  if (stamps) *stamps = found->second.stamps;
  return true;
}

// The compiler's identity (CacheCompilerIdentity), remembered while the
// binary's identity holds.
bool CompilerIdentity(const std::string &name, std::string *resolved, std::string *identity) {
  if (!CacheResolveCompiler(name, resolved)) return false;
  const std::string &path = *resolved;
  CacheRun &run = Run();
  WmIdentity now = WmIdentityOf(path.c_str());
  auto found = run.compilers.find(path);
  if (found == run.compilers.end() || !WmSameIdentity(found->second.identity, now)) {
    std::string binary, text;
    if (!FileDigest(path, &binary)) return false;
    if (!CacheCompilerIdentity(path, binary, &text)) return false;
    run.compilers[path] = {now, text};
    found = run.compilers.find(path);
  }
  *identity = found->second.digest;
  return true;
}

// Prerequisites of a make dependency listing ("targets: files"), with the
// escapes the compiler writes (`\ `, `$$`) undone.
std::vector<std::string> ListedFiles(const std::string &listing) {
  std::vector<std::string> files;
  size_t colon = std::string::npos;
  for (size_t i = 0; i + 1 < listing.size(); i++) {
    if (listing[i] == ':' && (listing[i + 1] == ' ' || listing[i + 1] == '\n')) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) return files;
  std::string word;
  for (size_t i = colon + 1; i < listing.size(); i++) {
    char c = listing[i];
    if (c == '\\' && i + 1 < listing.size() && (listing[i + 1] == '\n' || listing[i + 1] == ' ')) {
      if (listing[i + 1] == ' ') {
        word.push_back(' ');
      } else if (!word.empty()) {
        files.push_back(word);
        word.clear();
      }
      i++;
    } else if (c == '$' && i + 1 < listing.size() && listing[i + 1] == '$') {
      word.push_back('$');
      i++;
    } else if (c == ' ' || c == '\n' || c == '\t') {
      if (!word.empty()) files.push_back(word);
      word.clear();
      if (c == '\n' && i + 1 < listing.size() && listing[i + 1] == '\n') break;  // a second rule
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) files.push_back(word);
  return files;
}

// A template for mkdtemp or mkostemp: <TMPDIR, else /tmp>/<stem>-XXXXXX.
std::string TemporaryName(const char *stem) {
  const char *tmp = WmOsEnvironment("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
}

// The files a Fortran compile with `flags` reads whatever its source: the
// listing of `<compiler> -cpp -M` for an empty source.
bool PreIncluded(const std::string &compiler, const std::vector<std::string> &flags,
                 std::vector<std::string> *files) {
  CacheRun &run = Run();
  std::string memo = compiler;
  for (const std::string &flag : flags) memo += "\n" + flag;
  auto found = run.pre_included.find(memo);
  if (found != run.pre_included.end()) {
    *files = found->second;
    return true;
  }
  std::string directory = TemporaryName("wmake-cache");
  if (!WmOsMakeTemporaryDirectory(&directory)) return false;
  std::string empty = directory + "/empty.f90";
  bool ok = false;
  int fd = WmOsOpen(empty.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    std::vector<std::string> argv = {compiler, "-cpp", "-M"};
    for (const std::string &flag : flags)
      if (!StartsWith(flag, "-J")) argv.push_back(flag);  // -M with -J would name module targets only
    argv.push_back(empty);
    std::string listing;
    ok = WmOsCapture(argv, &listing);
    if (ok) {
      files->clear();
      for (const std::string &file : ListedFiles(listing))
        if (file != empty) files->push_back(file);
    }
    WmOsRemove(empty.c_str());
  }
  WmOsRemoveDirectory(directory.c_str());
  if (ok) run.pre_included[memo] = *files;
  return ok;
}

// The module files of an object: the targets of the .EXISTSONLY rule line
// whose one dependent it is.
const std::vector<std::string> &ModuleFilesOf(const WmMakefile *mf, const std::string &object) {
  CacheRun &run = Run();
  if (run.modules_of != mf) {
    run.modules_of = mf;
    run.modules.clear();
    for (const WmTarget &target : mf->targets)
      if ((target.attributes & kWmExistsOnly) && target.dependents.size() == 1)
        run.modules[mf->targets[static_cast<size_t>(target.dependents[0])].name].push_back(target.name);
  }
  static const std::vector<std::string> kNone;
  auto found = run.modules.find(object);
  return found == run.modules.end() ? kNone : found->second;
}

// The module and submodule files in a directory, sorted (looked at for
// every compile: a compile of this run may write there).
std::vector<std::string> ModuleFilesIn(const std::string &directory) {
  std::vector<std::string> files;
  std::vector<std::string> names;
  if (WmOsListDirectory(directory.c_str(), &names)) {
    for (const std::string &name : names) {
      size_t dot = name.rfind('.');
      if (dot != std::string::npos && (name.compare(dot, std::string::npos, ".mod") == 0 ||
                                       name.compare(dot, std::string::npos, ".smod") == 0))
        files.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool HasPreprocessedExtension(const std::string &source) {
  size_t dot = source.rfind('.');
  if (dot == std::string::npos || source.find('/', dot) != std::string::npos) return false;
  std::string extension = source.substr(dot + 1);
  for (const char *known : kPreprocessedExtensions)
    if (extension == known) return true;
  return false;
}

}  // namespace

enum CacheJobState { kCacheIdle, kCacheHit, kCacheCompile };

struct WmCacheJob {
  CacheJobState state = kCacheIdle;
  std::string compile;        // the compile line as the job runs it
  bool dependency_output = false;  // -MD -MF added
  std::string dependency_file;
  std::string key;
  std::string source;
  std::vector<std::string> outputs;  // object, then its module files, then the optional ones
  size_t required = 0;               // outputs a compile must write: the object and its module files
  std::vector<std::string> outside;  // module files in search directories outside the project
  std::vector<std::string> search;   // a preprocessing compile's include directories, in search order
  // A preprocessing compile whose debugging information leaves the project
  // directory out: its include directories under the project given as
  // absolute names. A header read there is named absolutely in the object
  // (__FILE__, -fcheck's messages), which no prefix map changes: such a
  // compile is stored under directory_key, the key with the directory.
  std::vector<std::string> absolute_search;
  std::string directory_key;
  std::vector<std::string> known;    // files read known before the compile (dependents, pre-included)
  std::vector<WmIdentity> known_identities;
  bool recorded = false;  // the job runs under the read record: its manifest comes from there
  timespec started{};
  std::string warnings;  // of a hit, written in place of the compile
  bool warnings_written = false;
  off_t warnings_from = 0;  // of a compile: where its output begins in the error file
};

bool WmCompileOf(const WmMakefile *mf, int32_t target, const WmSpecials &specials, std::string *compile,
                 std::vector<std::string> *words) {
  const WmTarget &rule = mf->targets[static_cast<size_t>(target)];
  if (rule.attributes & (kWmSymbolic | kWmExistsOnly | kWmAlways)) return false;
  if (specials.dependents.empty()) return false;
  // The command list: an optional echo, then the compile.
  std::vector<std::string> lines;
  for (const std::string &command : rule.commands) {
    std::string expanded, error;
    if (WmExpandText(mf, command.c_str(), &specials, &expanded, &error) != kWmExpanded) return false;
    size_t at = expanded.find_first_not_of("@- \t");
    if (at == std::string::npos) continue;
    if (expanded.find_first_of("!*") < at) return false;
    std::string text = expanded.substr(at);
    text.erase(text.find_last_not_of(" \t") + 1);
    lines.push_back(text);
  }
  if (lines.empty() || lines.size() > 2) return false;
  if (lines.size() == 2 && !StartsWith(lines[0], "echo ")) return false;
  words->clear();
  if (!SplitWords(lines.back(), words) || words->size() < 5) return false;
  // <compiler> -c -o <target> ... <source>
  const std::vector<std::string> &w = *words;
  if (w[1] != "-c" || w[2] != "-o" || w[3] != rule.name || w.back() != specials.dependents[0]) return false;
  *compile = lines.back();
  return true;
}

void WmCacheJobFree::operator()(WmCacheJob *job) const {
  if (job && !job->dependency_file.empty()) WmOsRemove(job->dependency_file.c_str());
  delete job;
}

namespace {

// The key of a compile and what it needs; false when the compile is not
// one the cache takes.
bool Prepare(WmCacheJob *job, const WmMakefile *mf, int32_t target, const WmSpecials &specials) {
  std::vector<std::string> words;
  if (!WmCompileOf(mf, target, specials, &job->compile, &words)) return false;
  const WmTarget &rule = mf->targets[static_cast<size_t>(target)];
  for (size_t i = 4; i + 1 < words.size(); i++)
    for (const char *refused : kRefusedOptions)
      if (StartsWith(words[i], refused)) return false;
  for (const char *name : kRefusedVariables)
    if (WmOsEnvironment(name)) return false;
  job->source = words.back();
  const bool c_source = job->source.size() > 2 && job->source.compare(job->source.size() - 2, 2, ".c") == 0;
  bool cpp = c_source || HasPreprocessedExtension(job->source);
  for (size_t i = 4; i + 1 < words.size(); i++) {
    if (words[i] == "-cpp") cpp = true;
    if (words[i] == "-nocpp") cpp = c_source;
  }
  // A compile under the read record lists what it read from there.
  job->dependency_output = cpp && !job->recorded;
  if (cpp) {
    // Where the preprocessor looks for a header, in its order: the source's
    // directory, -iquote, -I, CPATH, -isystem, C_INCLUDE_PATH, -idirafter.
    auto absolute = [&run = Run()](std::string directory) {
      if (directory.empty()) directory.push_back('.');
      if (directory[0] != '/') directory = run.project + "/" + directory;
      while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
      if (directory.size() > 2 && directory.compare(directory.size() - 2, 2, "/.") == 0)
        directory.resize(directory.size() - 2);
      return directory;
    };
    size_t slash = job->source.rfind('/');
    job->search.push_back(absolute(slash == std::string::npos ? "." : job->source.substr(0, slash)));
    auto add_search = [&](const std::string &directory) {
      job->search.push_back(absolute(directory));
      if (!directory.empty() && directory[0] == '/' && Relative(job->search.back()) != job->search.back())
        job->absolute_search.push_back(job->search.back());
    };
    auto from_flags = [&](const std::string &option) {
      for (size_t i = 4; i + 1 < words.size(); i++) {
        if (words[i] == option && i + 2 < words.size())
          add_search(words[i + 1]);
        else if (words[i].size() > option.size() && StartsWith(words[i], option.c_str()))
          add_search(words[i].substr(option.size()));
      }
    };
    auto from_variable = [&](const char *name) {
      const char *value = WmOsEnvironment(name);
      if (!value) return;
      std::string list = value;
      for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        add_search(list.substr(start, end - start));
        start = end + 1;
      }
    };
    from_flags("-iquote");
    from_flags("-I");
    from_variable("CPATH");
    from_flags("-isystem");
    from_variable("C_INCLUDE_PATH");
    from_flags("-idirafter");
  }

  Sha256 key;
  Sha256Init(&key);
  auto add = [&key](const std::string &text) {
    Sha256Update(&key, text.data(), text.size());
    Sha256Update(&key, "\n", 1);
  };
  add("vrprjtk compile cache 3");
  std::string compiler, identity;
  if (!CompilerIdentity(words[0], &compiler, &identity)) return false;
  add(identity);
  // Without the read record a preprocessed Fortran compile lists what it
  // read with -MD; a compiler that has no -M (flang) is then not cached.
  if (job->dependency_output && !c_source) {
    std::vector<std::string> flags(words.begin() + 4, words.end() - 1);
    std::vector<std::string> pre;
    if (!PreIncluded(compiler, flags, &pre)) return false;
  }
  bool debugging = false;
  add("words");
  for (size_t i = 1; i < words.size(); i++) {
    add(RelativeWord(words[i]));
    if (StartsWith(words[i], "-g")) debugging = true;
  }
  const bool mapped = debugging && MapsTheDirectory(words);
  if (debugging && !mapped) add("directory " + Run().project);
  if (!mapped) job->absolute_search.clear();
  add("dependents");
  for (const std::string &dependent : specials.dependents) add(RelativeWord(dependent));
  add("environment");
  std::vector<std::string> variables;
  for (char **entry = WmOsEnvironmentEntries(); *entry; entry++) {
    const char *equals = strchr(*entry, '=');
    if (!equals) continue;
    std::string name(*entry, static_cast<size_t>(equals - *entry));
    for (const char *keyed : kKeyedVariables) {
      size_t length = strlen(keyed);
      bool prefix = keyed[length - 1] == '_';
      if (prefix ? StartsWith(name, keyed) : name == keyed) {
        variables.push_back(*entry);
        break;
      }
    }
  }
  std::sort(variables.begin(), variables.end());
  for (const std::string &variable : variables) add(variable);
  if (!job->dependency_output) {
    // A plain compile names no list of its own: the module files in search
    // directories outside the project may be read, so each is listed, and
    // which there are is keyed (a new one may hide another).
    for (size_t i = 4; i + 1 < words.size(); i++) {
      std::string directory;
      if ((words[i] == "-I" || words[i] == "-J") && i + 2 < words.size()) {
        directory = words[i + 1];
      } else if (StartsWith(words[i], "-I") || StartsWith(words[i], "-J")) {
        directory = words[i].substr(2);
      }
      if (directory.empty() || RelativeWord(directory)[0] != '/' || RelativeWord(directory) != directory)
        continue;
      add("modules in " + directory);
      for (const std::string &file : ModuleFilesIn(directory)) {
        add(file);
        job->outside.push_back(directory + "/" + file);
      }
    }
  }
  std::string source_digest;
  if (!FileDigest(job->source, &source_digest)) return false;
  add("source " + source_digest);
  job->key = Sha256HexFinal(&key);
  if (!job->absolute_search.empty()) {
    const std::string text = job->key + "\ndirectory " + Run().project + "\n";
    job->directory_key = Sha256Hex(text.data(), text.size());
  }

  job->outputs.push_back(rule.name);
  const std::vector<std::string> &modules = ModuleFilesOf(mf, rule.name);
  for (const std::string &module : modules) job->outputs.push_back(module);
  job->required = job->outputs.size();
  // A module with separate module procedures also writes its submodule file,
  // which the makefile names only once a submodule uses it: kept when the
  // compile wrote it.
  for (const std::string &module : modules) {
    if (module.size() < 4 || module.compare(module.size() - 4, 4, ".mod") != 0) continue;
    std::string sibling = module.substr(0, module.size() - 4) + ".smod";
    if (std::find(modules.begin(), modules.end(), sibling) == modules.end()) job->outputs.push_back(sibling);
  }
  job->known = specials.dependents;
  if (!job->dependency_output && !job->recorded) {
    std::vector<std::string> flags(words.begin() + 4, words.end() - 1);
    std::vector<std::string> pre;
    if (!PreIncluded(compiler, flags, &pre)) return false;
    for (const std::string &file : pre) job->known.push_back(file);
    for (const std::string &file : job->outside) job->known.push_back(file);
  }
  return true;
}

// The files a manifest names are all as recorded (absent ones still absent).
bool ManifestHolds(const CacheManifest &manifest) {
  for (const CacheFile &read : manifest.reads) {
    if (read.digest == kAbsent) {
      struct stat info;
      if (WmOsStatus(read.path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
      continue;
    }
    std::string digest;
    if (!FileDigest(read.path, &digest) || digest != read.digest) return false;
  }
  return true;
}

// A hit: the manifest's files written. False (nothing written that a real
// compile would not write) when a blob is missing or damaged.
bool Restore(WmCacheJob *job, const CacheManifest &manifest) {
  CacheRun &run = Run();
  // The required outputs in order, then those optional ones the compile wrote.
  if (manifest.outputs.size() < job->required || manifest.outputs.size() > job->outputs.size()) return false;
  std::vector<std::string> contents(manifest.outputs.size()), paths(manifest.outputs.size());
  std::string reason;
  for (size_t i = 0, optional = job->required; i < manifest.outputs.size(); i++) {
    if (i < job->required) {
      paths[i] = job->outputs[i];
    } else {
      while (optional < job->outputs.size() && Relative(job->outputs[optional]) != manifest.outputs[i].path)
        optional++;
      if (optional == job->outputs.size()) return false;
      paths[i] = job->outputs[optional++];
    }
    if (manifest.outputs[i].path != Relative(paths[i])) return false;
    CacheAnswer answer = run.store->GetBlob(manifest.outputs[i].digest, &contents[i], &reason);
    if (answer == kCacheFault) Fault(reason);
    if (answer != kCacheFound) return false;
  }
  std::string warnings;
  if (!manifest.warnings.empty()) {
    CacheAnswer answer = run.store->GetBlob(manifest.warnings, &warnings, &reason);
    if (answer == kCacheFault) Fault(reason);
    if (answer != kCacheFound) return false;
  }
  if (!run.read_only)
    for (const CacheFile &output : manifest.outputs) run.store->TouchBlob(output.digest);
  // Module files first, each only when its bytes differ; the object last.
  for (size_t i = contents.size(); i-- > 0;) {
    std::string now;
    if (i > 0 && CacheReadFile(paths[i], &now) && now == contents[i]) continue;
    if (!CacheReplaceFile(paths[i], contents[i])) {
      Warn("cannot write " + paths[i] + ": " + strerror(errno));
      return false;
    }
  }
  job->warnings = warnings;
  return true;
}

// A header the compile read in one include directory would be hidden by a
// file of the same name in a directory searched before it: each such name is
// in the manifest as absent (or, should it exist, with its digest). Searched
// before: the include directories ahead of the one it was found in, and the
// directories of the other headers read (a "..." include looks first beside
// the file that includes it). Headers outside the include directories (the
// compiler's own) are not looked at. False when a file cannot be read.
bool HiddenHeaders(const WmCacheJob *job, const std::vector<std::string> &listed, std::vector<std::string> *seen,
                   CacheManifest *manifest) {
  if (job->search.empty()) return true;
  const std::string &project = Run().project;
  auto absolute = [&project](const std::string &path) { return path[0] == '/' ? path : project + "/" + path; };
  auto under = [](const std::string &path, const std::string &directory) {
    return path.size() > directory.size() + 1 && path.compare(0, directory.size(), directory) == 0 &&
           path[directory.size()] == '/';
  };
  // The headers read in an include directory: path, and the index of the
  // first directory that holds it.
  std::vector<std::pair<std::string, size_t>> headers;
  std::vector<std::string> beside;  // their directories
  for (const std::string &file : listed) {
    if (file == job->source) continue;
    std::string path = absolute(file);
    for (size_t found = 0; found < job->search.size(); found++)
      if (under(path, job->search[found])) {
        headers.emplace_back(path, found);
        std::string own = path.substr(0, path.rfind('/'));
        if (std::find(beside.begin(), beside.end(), own) == beside.end()) beside.push_back(own);
        break;
      }
  }
  for (const auto &header : headers) {
    const std::string &directory = job->search[header.second];
    const std::string name = header.first.substr(directory.size() + 1);
    const std::string own = header.first.substr(0, header.first.rfind('/'));
    std::vector<std::string> before(job->search.begin(), job->search.begin() + static_cast<long>(header.second));
    for (const std::string &other : beside)
      if (other != own) before.push_back(other);
    for (const std::string &earlier : before) {
      const std::string hider = Relative(earlier + "/" + name);
      if (absolute(hider) == header.first || std::find(seen->begin(), seen->end(), hider) != seen->end()) continue;
      seen->push_back(hider);
      struct stat info;
      if (WmOsStatus(hider.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return false;
        manifest->reads.push_back({hider, kAbsent});
        continue;
      }
      std::string digest;
      if (!FileDigest(hider, &digest)) return false;
      manifest->reads.push_back({hider, digest});
    }
  }
  return true;
}

bool IsModuleFile(const std::string &path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  return path.compare(dot, std::string::npos, ".mod") == 0 || path.compare(dot, std::string::npos, ".smod") == 0;
}

// Whether a compile with absolute_search read a header by an absolute name
// under the project: a file its listing names so (a header found through an
// absolute include directory, or beside one), or, under the read record
// (whose names are all absolute), a file in one of those directories.
// Module files are not headers.
bool ReadThroughAbsoluteName(const WmCacheJob *job, const std::vector<std::string> &listed,
                             const WmReadRecord *record) {
  if (job->absolute_search.empty()) return false;
  if (!job->recorded) {
    for (const std::string &file : listed)
      if (file != job->source && !file.empty() && file[0] == '/' && Relative(file) != file && !IsModuleFile(file))
        return true;
    return false;
  }
  for (const std::string &file : record->reads) {
    if (IsModuleFile(file)) continue;
    for (const std::string &directory : job->absolute_search)
      if (file.size() > directory.size() + 1 && file.compare(0, directory.size(), directory) == 0 &&
          file[directory.size()] == '/')
        return true;
  }
  return false;
}

void Store(WmCacheJob *job, int err_fd, const WmReadRecord *record) {
  CacheRun &run = Run();
  if (!run.on || !run.storing) return;  // the store failed while the compile ran
  CacheManifest manifest;
  // What the compile read: the files its read record holds, or the files
  // known before and those it listed itself.
  std::vector<std::string> files = job->recorded ? record->reads : job->known;
  std::vector<std::string> listed;
  if (job->recorded) {
    for (const std::string &missed : record->misses) manifest.reads.push_back({Relative(missed), kAbsent});
  } else if (job->dependency_output) {
    std::string listing;
    if (!CacheReadFile(job->dependency_file, &listing)) return;
    listed = ListedFiles(listing);
    if (listed.empty()) return;
    files.insert(files.end(), listed.begin(), listed.end());
  }
  std::vector<std::string> seen;
  for (const std::string &file : files) {
    std::string path = Relative(file);
    if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
    seen.push_back(path);
    WmIdentity identity;
    std::string digest;
    bool stamps = false;
    if (!FileDigest(path, &digest, &identity, &stamps) || stamps) return;
    auto known = std::find(job->known.begin(), job->known.end(), path);
    if (known != job->known.end()) {
      // Must be the file as it was when the compile started.
      if (!WmSameIdentity(identity, job->known_identities[static_cast<size_t>(known - job->known.begin())]))
        return;
    } else if (identity.changed >= static_cast<int64_t>(job->started.tv_sec) * 1000000000 + job->started.tv_nsec) {
      return;  // changed while the compile ran
    }
    manifest.reads.push_back({path, digest});
  }
  if (!HiddenHeaders(job, listed, &seen, &manifest)) return;
  std::string reason;
  for (size_t i = 0; i < job->outputs.size(); i++) {
    const std::string &output = job->outputs[i];
    std::string contents;
    if (!CacheReadFile(output, &contents)) {
      if (i < job->required) return;  // the compile did not write it
      continue;
    }
    std::string digest = Sha256Hex(contents.data(), contents.size());
    if (!run.store->PutBlob(digest, contents, &reason)) {
      Fault(reason);
      return;
    }
    manifest.outputs.push_back({Relative(output), digest});
  }
  if (err_fd >= 0) {
    struct stat info;
    if (fstat(err_fd, &info) != 0) return;
    if (info.st_size > 0) {
      std::string text(static_cast<size_t>(info.st_size), '\0');
      if (pread(err_fd, &text[0], text.size(), 0) != static_cast<ssize_t>(text.size())) return;
      // What the compile itself wrote; the file may hold the job's earlier
      // output too (its echoes, when both outputs share one file).
      text.erase(0, std::min(text.size(), static_cast<size_t>(job->warnings_from)));
      if (!text.empty()) {
        manifest.warnings = Sha256Hex(text.data(), text.size());
        if (!run.store->PutBlob(manifest.warnings, text, &reason)) {
          Fault(reason);
          return;
        }
      }
    }
  }
  const std::string &key = ReadThroughAbsoluteName(job, listed, record) ? job->directory_key : job->key;
  if (!run.store->AddManifest(key, manifest, kManifestsPerKey, &reason)) Fault(reason);
}

}  // namespace

bool WmCacheBeforeCommand(WmCacheJobPtr *job, const WmMakefile *mf, int32_t target, const WmSpecials &specials,
                          bool recorded, std::string *line, int *err_fd) {
  if (!*job) {
    job->reset(new WmCacheJob);
    if (!Setup()) return false;
    WmCacheJob *j = job->get();
    j->recorded = recorded;
    if (!Prepare(j, mf, target, specials)) return false;
    CacheRun &run = Run();
    // The entries of the key, then (a compile that may have read a header
    // by an absolute name) those of the key with the directory.
    for (const std::string *key : {&j->key, &j->directory_key}) {
      if (key->empty() || j->state == kCacheHit) continue;
      std::vector<CacheManifest> manifests;
      std::string reason;
      if (run.store->GetManifests(*key, &manifests, &reason) == kCacheFault) {
        Fault(reason);
        return false;
      }
      for (const CacheManifest &manifest : manifests) {
        if (ManifestHolds(manifest) && Restore(j, manifest)) {
          j->state = kCacheHit;
          break;
        }
        if (!run.on) return false;
      }
    }
    (j->state == kCacheHit ? run.hits : run.misses)++;
    if (j->state != kCacheHit && run.storing) {
      // A miss: the compile runs and is stored when it succeeds.
      j->known_identities.clear();
      for (const std::string &file : j->known) j->known_identities.push_back(WmIdentityOf(file.c_str()));
      if (j->dependency_output) {
        std::string name = TemporaryName("wmake-deps");
        int fd = WmOsMakeTemporaryFile(&name, O_CLOEXEC);
        if (fd < 0) return false;
        close(fd);
        if (name.find('\'') != std::string::npos) {
          WmOsRemove(name.c_str());
          return false;
        }
        j->dependency_file = name;
      }
      if (*err_fd < 0) {
        std::string name = TemporaryName("wmake-err");
        int fd = WmOsMakeTemporaryFile(&name, O_CLOEXEC);
        if (fd < 0) return false;
        WmOsRemove(name.c_str());
        *err_fd = fd;
      }
      // A submodule file no rule names is the compile's only when it writes
      // it now (one left from an earlier compile would be stored as its).
      for (size_t i = j->required; i < j->outputs.size(); i++) WmOsRemove(j->outputs[i].c_str());
      j->started = WmOsNow(CLOCK_REALTIME_COARSE);
      j->state = kCacheCompile;
    }
  }
  WmCacheJob *j = job->get();
  if (j->state == kCacheCompile && *line == j->compile && *err_fd >= 0) {
    struct stat info;
    j->warnings_from = fstat(*err_fd, &info) == 0 ? info.st_size : 0;
  }
  if (j->state != kCacheHit) return false;
  if (*line == j->compile) {
    if (!j->warnings.empty() && !j->warnings_written) {
      j->warnings_written = true;
      fflush(nullptr);
      ssize_t ignored = write(*err_fd >= 0 ? *err_fd : 2, j->warnings.data(), j->warnings.size());
      (void)ignored;
    }
    return true;
  }
  if (StartsWith(*line, "echo ")) *line += " \"(cached)\"";
  return false;
}

std::string WmCacheCommandToRun(const WmCacheJob *job, const std::string &line) {
  if (!job || job->state != kCacheCompile || line != job->compile) return line;
  std::string run = line;
  if (job->dependency_output) run += " -MD -MF '" + job->dependency_file + "'";
  return run;
}

bool WmCacheStoresCompile(const WmCacheJob *job) { return job && job->state == kCacheCompile; }

void WmCacheCommandEnded(WmCacheJob *job, bool succeeded, int err_fd, const WmReadRecord *record) {
  if (!job || job->state != kCacheCompile) return;
  job->state = kCacheIdle;
  // A recorded compile whose record could not be taken, or is incomplete,
  // is not stored: what it read is not known.
  if (job->recorded && (!record || record->incomplete)) return;
  if (succeeded) Store(job, err_fd, record);
}

void WmCacheEndRun() {
  CacheRun &run = Run();
  if (!run.on || run.read_only || (run.hits == 0 && run.misses == 0)) return;
  std::string reason;
  if (!run.store->AddCounts(run.hits, run.misses, &reason)) Fault(reason);
  run.hits = run.misses = 0;
}

namespace {

// The store for --cache-stats and --cache-clear, opened as for reading (a
// local store not created yet is not created to be looked at or emptied);
// none or a failure in the report's status.
WmCacheAdmin OpenForAdmin(std::unique_ptr<CacheBackend> *store, WmCacheReport *report) {
  std::string project;
  const char *setting = WmOsEnvironment("VRPRJTK_CACHE");
  if (!setting || !*setting || !WorkingDirectory(&project)) return kWmCacheNone;
  switch (CacheOpenBackend(setting, project, true, store, &report->store, &report->reason)) {
    case kCacheNotSelected:
      return kWmCacheNone;
    case kCacheUnusable:
      return kWmCacheFailed;
    case kCacheOpened:
      break;
  }
  return kWmCacheDone;
}

}  // namespace

WmCacheAdmin WmCacheGetStats(WmCacheReport *report) {
  *report = WmCacheReport();
  std::unique_ptr<CacheBackend> store;
  WmCacheAdmin status = OpenForAdmin(&store, report);
  if (status != kWmCacheDone) return status;
  CacheStats stats;
  if (!store->GetStats(&stats, &report->reason)) return kWmCacheFailed;
  report->hits = stats.hits;
  report->misses = stats.misses;
  report->entries = stats.entries;
  report->size = stats.size;
  return kWmCacheDone;
}

WmCacheAdmin WmCacheClear(WmCacheReport *report) {
  *report = WmCacheReport();
  std::unique_ptr<CacheBackend> store;
  WmCacheAdmin status = OpenForAdmin(&store, report);
  if (status != kWmCacheDone) return status;
  if (ReadOnly()) return kWmCacheReadOnly;
  CacheCleared cleared;
  if (!store->Clear(&cleared, &report->reason)) return kWmCacheFailed;
  report->entries = cleared.entries;
  report->blobs = cleared.blobs;
  report->size = cleared.size;
  return kWmCacheDone;
}
