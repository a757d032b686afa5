#include "depends/fortran_depends.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/classify.h"
#include "depends/preprocess.h"
#include "depends/scan_cache.h"
#include "depends/scan_flags.h"
#include "depends/scan_record.h"
#include "depends/shell_words.h"
#include "index/index_db.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "index/index_projects.h"
#include "settings/compiler_directories.h"
#include "settings/compiler_family.h"
#include "project/project.h"
#include "util/files.h"
#include "util/host_interface.h"
#include "util/input_log.h"
#include "util/heap.h"
#include "util/owned.h"
#include "util/paths.h"

// Process-lifetime lock: initialised by InitializeDependencies, never
// destroyed.
pthread_mutex_t dependency_q_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

struct TextsDeleter {
  void operator()(TextNode *list) const { ClearSimpleNodes(list); }
};
typedef std::unique_ptr<TextNode, TextsDeleter> CTextList;

// The directory part of `path` ("." for a bare name).
std::string DirectoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The relations one text records, in the order the scan finds them: what the
// scan of a file reads and classifies, kept apart from writing it to the
// index so that the reading needs no lock.
struct ScannedText {
  bool opened = false;                    // false: nothing is recorded
  std::vector<StatementInfo> statements;  // owns their texts
  // What the scan read besides its text: the INCLUDE files, and every path
  // their search looked at (a directory's time stamp would change with every
  // file written beside a source, the build's own among them).
  std::vector<std::string> included;
  std::set<std::string> searched;

  ScannedText() = default;
  ScannedText(ScannedText &&other) noexcept
      : opened(other.opened),
        statements(std::move(other.statements)),
        included(std::move(other.included)),
        searched(std::move(other.searched)) {
    other.statements.clear();
  }
  ScannedText &operator=(ScannedText &&other) noexcept {
    if (this != &other) {
      Release();
      opened = other.opened;
      statements = std::move(other.statements);
      included = std::move(other.included);
      searched = std::move(other.searched);
      other.statements.clear();
    }
    return *this;
  }
  ScannedText(const ScannedText &) = delete;
  ScannedText &operator=(const ScannedText &) = delete;
  ~ScannedText() { Release(); }

  void Release() {
    for (StatementInfo &info : statements) ClearStatementInfo(&info);
    statements.clear();
  }
};

// The file a line marker of the preprocessor's output names, as the index
// names files: absolute (a relative name is relative to the directory the
// preprocessor ran in: `directory`, or this process's when that is empty),
// with links resolved when it exists. Null for the preprocessor's own
// pseudo-files ("<built-in>").
char *MarkerFilePath(const char *name, const std::string &directory) {
  if (!name || name[0] == '<' || name[0] == '\0') return nullptr;
  std::string joined = name;
  if (name[0] != '/') {
    char cwd[VR_PATH_MAX];
    if (directory.empty() && !getcwd(cwd, sizeof cwd)) return nullptr;
    joined = (directory.empty() ? std::string(cwd) : directory) + "/" + name;
  }
  return RealPathOrCopy(joined.c_str());
}

// Records the include of the file named by a line marker of the
// preprocessor's output: every file the preprocessor read besides `source`
// itself, its pseudo-files and system headers, each once. `read` (may be
// null) collects every file a marker names as it names it, system headers
// included.
void NoteLineMarker(const char *line, const char *source, const std::string &directory,
                    std::unordered_set<std::string> *seen, ScannedText *scanned,
                    std::set<std::string> *read) {
  int system_header = 0;
  MallocText name(ParseLineMarker(line, &system_header));
  if (name && read && name.get()[0] != '<' && name.get()[0] != '\0') read->insert(name.get());
  if (!name || !seen->insert(name.get()).second) return;
  if (strcmp(name.get(), source) == 0) return;
  MallocText path(MarkerFilePath(name.get(), directory));
  if (!path || strcmp(path.get(), source) == 0) return;
  // A system header is read by the compile all the same, but is never a
  // prerequisite of the project's rules.
  scanned->statements.push_back(StatementInfo{
      system_header ? STATEMENT_SYSTEM_INCLUDE : STATEMENT_INCLUDE, path.release(), nullptr});
}

// Where the compile of a source looks for the files its INCLUDE lines name,
// and how it reads the source's lines (their form, and whether OpenMP
// conditional compilation lines are statements; INCLUDE files are read the
// same way). gfortran looks in the directory of the source it compiles, then
// in each directory of its search path in order; a nested INCLUDE is looked
// up the same way, never beside the file that holds it. flang looks beside
// the file that holds the INCLUDE (or #include), then in its working
// directory (the project's), then along the search path.
struct IncludeSearch {
  int form = SOURCE_FORM_FREE;
  bool openmp = false;
  bool beside_file = false;
  std::string working_directory;  // with beside_file; empty: not known, not looked in
  std::string source_directory;
  std::vector<std::string> directories;
};

// How deep INCLUDE files are followed: far past any real project, short of
// a runaway.
constexpr int kMaxIncludeDepth = 64;

// The whole regular file at `path`; false when it cannot be read.
bool ReadWholeFile(const char *path, std::string *text) {
  // A FIFO or a device named like a source would block or never end.
  FilePtr in(HostOpenRegularFile(path));
  if (!in) return false;
  text->clear();
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in.get())) > 0) text->append(buffer, got);
  return !ferror(in.get());
}

// The scan's evidence stamps what it found: these questions are its own.
bool IsRegularPath(const std::string &path) {
  struct stat info;
  return HostStatus(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The file an INCLUDE of `name` in a file of `holder_directory` reads under
// `search`, with links resolved; empty when there is none. Every path
// looked at goes to `searched`, found or not: a file that appears there
// later may be found first. With `quoted` false (#include <name>) only
// the search path is looked in.
std::string ResolveInclude(const std::string &name, const IncludeSearch &search,
                           const std::string &holder_directory, std::set<std::string> *searched,
                           bool quoted = true) {
  auto resolved = [](const std::string &path) {
    char buffer[VR_PATH_MAX];
    return HostRealPathUnnoted(path.c_str(), buffer) ? std::string(buffer) : path;
  };
  if (name.empty()) return std::string();
  if (name[0] == '/') {
    searched->insert(name);
    return IsRegularPath(name) ? resolved(name) : std::string();
  }
  auto look = [&](const std::string &directory) {
    std::string candidate = directory + "/" + name;
    searched->insert(candidate);
    return IsRegularPath(candidate) ? resolved(candidate) : std::string();
  };
  std::string found;
  if (quoted && search.beside_file) {
    found = look(holder_directory);
    if (found.empty() && !search.working_directory.empty()) found = look(search.working_directory);
  } else if (quoted) {
    found = look(search.source_directory);
  }
  for (size_t i = 0; found.empty() && i < search.directories.size(); i++)
    found = look(search.directories[i]);
  return found;
}

// Reads and classifies texts: a source, and the files its INCLUDE lines
// name, to any depth. With `includes_only` it reads a source as the
// preprocessor will and records only the files it includes (INCLUDE lines
// and #include directives, followed to any depth, each file that exists
// once): the files a preprocessor that marks only the files that give it a
// line leaves unnamed.
struct TextScanner {
  const IncludeSearch *search = nullptr;  // null: INCLUDE names are kept as written
  const char *source = nullptr;           // the preprocessor's output is scanned for it
  std::string marker_directory;           // where the preprocessor ran (empty: here)
  std::set<std::string> *read = nullptr;  // files line markers name
  ScannedText *scanned = nullptr;
  bool includes_only = false;
  std::unordered_set<std::string> used;      // USE names met by this scan
  std::unordered_set<std::string> markers;   // file names of line markers met
  std::unordered_set<std::string> recorded;  // with includes_only: files recorded
  std::vector<std::string> open;             // INCLUDE files being read, outermost first

  void Scan(const std::string &text, bool preprocessed);
  void Include(StatementInfo *info);
  void Directive(const std::string &line);
  void Follow(const std::string &found);
  void Enter(const std::string &found);
  std::string HolderDirectory() const {
    return open.empty() ? search->source_directory : DirectoryOf(open.back());
  }
};

void TextScanner::Scan(const std::string &text, bool preprocessed) {
  SourceLineReader reader;
  StartSourceLines(&reader, text.data(), text.size(), search ? search->form : SOURCE_FORM_FREE,
                   preprocessed || includes_only, search && search->openmp);
  auto marker_line = [&](const std::string &text_line) {
    if (includes_only)
      Directive(text_line);
    else
      NoteLineMarker(text_line.c_str(), source, marker_directory, &markers, scanned, read);
  };
  std::string line;
  std::string marker;
  while (NextSourceLine(&reader, &line, &marker)) {
    for (const std::string &passed : reader.passed_markers) marker_line(passed);
    reader.passed_markers.clear();
    // A marker line is taken whole, however long; the statements of its
    // pieces are classified as before (none of them can match).
    if (!marker.empty()) marker_line(marker);
    CTextList statements(SplitLineStatements(line.c_str()));
    for (TextNode *node = statements.get(); node; node = node->next) {
      StatementInfo info;
      if (ClassifyStatement(node->text, &info) == STATEMENT_NONE ||
          (includes_only && info.kind != STATEMENT_INCLUDE) ||
          (info.kind == STATEMENT_USE && info.name && !used.insert(info.name).second)) {
        ClearStatementInfo(&info);
        continue;
      }
      if (info.kind == STATEMENT_INCLUDE && search) {
        Include(&info);
        continue;
      }
      scanned->statements.push_back(info);  // takes over the texts
    }
  }
  for (const std::string &passed : reader.passed_markers) marker_line(passed);
}

// Records the INCLUDE `info` as the file it reads, and that file's own
// statements after it; a name no file answers stays as written.
void TextScanner::Include(StatementInfo *info) {
  std::string found = ResolveInclude(info->name, *search, HolderDirectory(), &scanned->searched);
  if (includes_only) {
    ClearStatementInfo(info);
    if (!found.empty()) Follow(found);
    return;
  }
  if (found.empty()) {
    scanned->statements.push_back(*info);
    return;
  }
  free(info->name);
  info->name = strdup(found.c_str());
  if (!info->name) return;
  scanned->statements.push_back(*info);
  // An INCLUDE that reaches a file already being read would never end.
  if (open.size() >= kMaxIncludeDepth ||
      std::find(open.begin(), open.end(), found) != open.end())
    return;
  Enter(found);
}

// Reads the included file `found` and its own statements after it.
void TextScanner::Enter(const std::string &found) {
  std::string text;
  scanned->included.push_back(found);
  if (!ReadWholeFile(found.c_str(), &text)) return;
  open.push_back(found);
  Scan(text, false);
  open.pop_back();
}

// With includes_only: records the file a #include directive `line` names
// when it exists, and follows it.
void TextScanner::Directive(const std::string &line) {
  size_t at = 1;
  auto blanks = [&] {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  };
  blanks();
  if (line.compare(at, 7, "include") != 0) return;
  at += 7;
  blanks();
  if (at >= line.size() || (line[at] != '"' && line[at] != '<')) return;
  const char close = line[at] == '"' ? '"' : '>';
  const size_t end = line.find(close, at + 1);
  if (end == std::string::npos || end == at + 1) return;
  std::string found = ResolveInclude(line.substr(at + 1, end - at - 1), *search, HolderDirectory(),
                                     &scanned->searched, close == '"');
  if (!found.empty()) Follow(found);
}

// With includes_only: records the included file `found` once and reads it
// in turn.
void TextScanner::Follow(const std::string &found) {
  if (found == source || !recorded.insert(found).second) return;
  scanned->statements.push_back(StatementInfo{STATEMENT_INCLUDE, strdup(found.c_str()), nullptr});
  if (open.size() < kMaxIncludeDepth) Enter(found);
}

// Reads and classifies the text at `path`. A USE of a name that this scan
// has already met is left out, as it would not be recorded again. When
// `source` is not null the text is the preprocessor's output for that
// source, and the files its line markers name are recorded as includes
// (and, when `read` is not null, collected there as NoteLineMarker does).
// With `search`, each INCLUDE is recorded as the file the compiler reads for
// it, followed by that file's statements (read in turn, to any depth).
ScannedText ScanText(const char *path, const IncludeSearch *search = nullptr,
                     const char *source = nullptr, std::set<std::string> *read = nullptr,
                     const std::string &marker_directory = std::string()) {
  ScannedText scanned;
  if (!path || !DependencyPatternsReady()) return scanned;
  std::string text;
  if (!ReadWholeFile(path, &text)) return scanned;
  scanned.opened = true;
  TextScanner scanner;
  scanner.search = search;
  scanner.source = source;
  scanner.marker_directory = marker_directory;
  scanner.read = read;
  scanner.scanned = &scanned;
  scanner.Scan(text, source != nullptr);
  return scanned;
}

// Adds to `scanned` (the preprocessor's output for `source`, read) the files
// the source includes that no line marker named: INCLUDE files and
// #include files as `search` finds them, to any depth. An included file in
// a branch the preprocessor left out is added all the same: one prerequisite
// too many costs a compile, one too few a wrong build.
void AddUnmarkedIncludes(const char *source, const IncludeSearch &search, ScannedText *scanned) {
  std::string text;
  if (!ReadWholeFile(source, &text)) return;
  ScannedText found;
  TextScanner scanner;
  scanner.search = &search;
  scanner.source = source;
  scanner.scanned = &found;
  scanner.includes_only = true;
  for (const StatementInfo &info : scanned->statements)
    if (info.kind == STATEMENT_INCLUDE && info.name) scanner.recorded.insert(info.name);
  scanner.Scan(text, false);
  for (StatementInfo &info : found.statements) scanned->statements.push_back(info);  // takes over
  found.statements.clear();
  for (std::string &file : found.included) scanned->included.push_back(std::move(file));
  scanned->searched.insert(found.searched.begin(), found.searched.end());
}

// Records what a scan found for `file` under `project`, inside one
// transaction. Nothing when the text could not be opened.
void StoreScannedText(int32_t file, int32_t project, const ScannedText &scanned) {
  if (!scanned.opened) return;
  IndexingBeginTransaction();
  for (const StatementInfo &info : scanned.statements) {
    switch (info.kind) {
      case STATEMENT_USE:
        IndexingInsertRequiredModule(file, project, info.name);
        break;
      case STATEMENT_MODULE:
        IndexingInsertProvidedModule(file, project, info.name);
        break;
      case STATEMENT_SUBMODULE:
        IndexingInsertProvidedModule(file, project, info.name);
        IndexingInsertRequiredModule(file, project, info.parent);
        break;
      case STATEMENT_INCLUDE:
        IndexingInsertIncludedFile(file, project, info.name);
        break;
      case STATEMENT_SYSTEM_INCLUDE:
        IndexingInsertSystemIncludedFile(file, project, info.name);
        break;
      default:
        break;
    }
  }
  IndexingCommitTransaction();
}

// Whether the include path `candidate` counts as a dependency of `project`.
bool IncludeCandidateCounts(const char *candidate, Project *project, int32_t project_only) {
  if (!candidate) return false;
  if (IsFileInProject(candidate, project) == 1) return true;
  return FileExists(candidate) == 1 && project_only == 0;
}

std::vector<std::string> SearchDirectoriesOf(const ProjectOptions *options, const char *directory) {
  std::vector<std::string> directories;
  CTextList list(IncludeSearchDirectories(options, directory && directory[0] ? directory : nullptr));
  for (TextNode *node = list.get(); node; node = node->next)
    if (node->text) directories.push_back(node->text);
  return directories;
}

// The entry of `project` among the loaded options of `scan`, or null.
const ScanProject *FindScanProject(const ScanOptions *scan, int32_t project) {
  if (!scan) return nullptr;
  for (const ScanProject &entry : scan->projects)
    if (entry.project == project) return &entry;
  return nullptr;
}

// The absolute directory of `project_filename`, or empty.
std::string ProjectDirectoryOf(const char *project_filename) {
  MallocText directory(GetAbsolutePathFromFilename(project_filename));
  return directory ? std::string(directory.get()) : std::string();
}

}  // namespace

void SetScanProject(ScanOptions *scan, int32_t project, const ProjectOptions *options,
                    const char *project_filename) {
  if (!scan) return;
  std::vector<ScanProject> &projects = scan->projects;
  for (size_t i = 0; i < projects.size(); i++) {
    if (projects[i].project != project) continue;
    if (options) {
      projects[i].options = options;
      projects[i].directory = ProjectDirectoryOf(project_filename);
      projects[i].include_search = SearchDirectoriesOf(options, projects[i].directory.c_str());
    } else {
      projects.erase(projects.begin() + static_cast<long>(i));
    }
    return;
  }
  if (!options) return;
  ScanProject entry;
  entry.project = project;
  entry.options = options;
  entry.directory = ProjectDirectoryOf(project_filename);
  entry.include_search = SearchDirectoriesOf(options, entry.directory.c_str());
  projects.push_back(std::move(entry));
}

void InitializeDependencies() {
  CompileDependencyPatterns();
  pthread_mutex_init(&dependency_q_mutex, nullptr);
}

int LockDependencies() { return pthread_mutex_lock(&dependency_q_mutex) == 0 ? 1 : 0; }

void ReleaseDependencies() { pthread_mutex_unlock(&dependency_q_mutex); }

namespace {

// What a check has found out about one project that holds the file before
// the file's relations are written: the scanned text, or that the rows of
// the first project scanned directly are copied.
struct ProjectScan {
  int32_t project = -1;
  bool preprocess = false;  // the preprocessor's output is scanned
  bool direct = false;      // the source itself, read for the first time
  bool copy = false;        // the rows of the project read directly are copied
  OwnedOptions stored;                      // options held by the index
  const ProjectOptions *options = nullptr;  // those that decide
  std::string directory;                    // the loaded project's directory, or empty
  IncludeSearch search;                     // where the compile finds INCLUDE files
  std::string search_key;                   // EncodeSearch(search)
  ScannedText scanned;
};

// The include search as a scan's command names it: a byte 1, the form (with
// OpenMP conditional lines read as statements: upper case), and the
// directories, each ended by a NUL byte. A command that begins with it is
// that of a source read as it is.
// A byte 2 instead marks a search that looks beside the holding file; the
// working directory then comes first among the directories.
std::string EncodeSearch(const IncludeSearch &search) {
  std::string key = search.beside_file ? "\x02" : "\x01";
  const char form = search.form == SOURCE_FORM_FIXED ? 'x' : 'f';
  key.push_back(search.openmp ? static_cast<char>(toupper(form)) : form);
  key.push_back('\0');
  if (search.beside_file) {
    key += search.working_directory;
    key.push_back('\0');
  }
  for (const std::string &directory : search.directories) {
    key += directory;
    key.push_back('\0');
  }
  return key;
}

// The include search EncodeSearch wrote at `key` for `source`; false when
// `key` holds none.
bool DecodeSearch(const std::string &key, const char *source, IncludeSearch *search) {
  if (key.size() < 3 || (key[0] != '\x01' && key[0] != '\x02') || key[2] != '\0') return false;
  search->form = key[1] == 'x' || key[1] == 'X' ? SOURCE_FORM_FIXED : SOURCE_FORM_FREE;
  search->openmp = key[1] == 'X' || key[1] == 'F';
  search->beside_file = key[0] == '\x02';
  search->source_directory = DirectoryOf(source);
  search->directories.clear();
  search->working_directory.clear();
  size_t at = 3;
  if (search->beside_file) {
    size_t end = key.find('\0', at);
    if (end == std::string::npos) return false;
    search->working_directory = key.substr(at, end - at);
    at = end + 1;
  }
  while (at < key.size()) {
    size_t end = key.find('\0', at);
    if (end == std::string::npos) return false;
    search->directories.push_back(key.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

// The include search of the compile of `name` with `options`, whose flags
// are `flags`, by a compiler of `family`; `loaded` is the project's entry
// among the loaded options, or null (the compile's working directory, the
// project's, is then not known).
IncludeSearch SearchFor(const ScanProject *loaded, const ProjectOptions *options,
                        const ScanFlags &flags, const char *name, const CompilerFamily *family) {
  IncludeSearch search;
  search.form = ScanSourceForm(flags, name);
  search.openmp = flags.openmp;
  search.beside_file = family->include_beside_file;
  if (search.beside_file && loaded) search.working_directory = loaded->directory;
  search.source_directory = DirectoryOf(name);
  if (loaded && loaded->options == options)
    search.directories = loaded->include_search;
  else
    search.directories = SearchDirectoriesOf(
        options, loaded && !loaded->directory.empty() ? loaded->directory.c_str() : nullptr);
  return search;
}

// The evidence of a scan beyond its source and command: the INCLUDE files
// it read and every path their search looked at (a missing one is stamped
// as missing).
void AddIncludeEvidence(const ScannedText &scanned, std::vector<std::string> *evidence) {
  for (const std::string &file : scanned.included) evidence->push_back(file);
  for (const std::string &path : scanned.searched) evidence->push_back(path);
}

// Plans one file's scans, for every project that holds it in the order the
// index yields them: asks the index everything the scans need. Sources that
// the project's compile flags preprocess (see depends/scan_flags.h: an
// extension that begins with an upper-case F, the option for the C
// preprocessor, -cpp) are preprocessed and the output is scanned (the
// source itself when preprocessing fails); a preprocessed scan
// never serves as the source of copies, since another project's options may
// preprocess differently. A source that is not preprocessed is read for the
// first such project and its rows are copied for the others.
std::vector<ProjectScan> PlanProjectScans(int32_t file, const char *name, const char *compiler,
                                          const ScanOptions *loaded_options) {
  std::vector<ProjectScan> scans;
  const CompilerFamily *family = GetCompilerFamily(compiler);
  int count = 0;
  HeapIds projects(HIndexingGetFileProjects(file, &count));
  if (!projects) return scans;
  bool direct = false;  // a project has been scanned directly
  std::string direct_key;  // the include search of the last project scanned directly
  for (int i = 0; i < count; i++) {
    ProjectScan scan;
    scan.project = projects.get()[i];
    scan.stored.reset(InitializeProjectOptions("SyntaxOnly"));
    scan.options = scan.stored.get();
    const ScanProject *loaded = FindScanProject(loaded_options, scan.project);
    if (loaded) scan.directory = loaded->directory;
    // The index holds no options for projects loaded by the toolkit; the
    // loaded project's own options then decide, so that the preprocessor
    // sees the project's defines and include directories as the compiler
    // will.
    if (!scan.stored || IndexingGetProjectOptions(scan.project, scan.stored.get()) != 1) {
      if (loaded) scan.options = loaded->options;
    }
    const ScanFlags flags = ReadProjectScanFlags(scan.options);
    scan.preprocess = ScanPreprocesses(flags, name);
    scan.search = SearchFor(loaded, scan.options, flags, name, family);
    scan.search_key = EncodeSearch(scan.search);
    if (!scan.preprocess) {
      // The rows of a project whose compile finds the same INCLUDE files are
      // the same.
      if (direct && scan.search_key == direct_key) {
        scan.copy = true;
      } else {
        scan.direct = direct = true;
        direct_key = scan.search_key;
      }
    }
    scans.push_back(std::move(scan));
  }
  return scans;
}

// The statements the record holds for `source` scanned with `command`
// (empty for a source read as it is), when its evidence still holds.
bool FindScan(const char *source, const std::string &command, ScannedText *scanned) {
  StatementInfo *statements = nullptr;
  int count = 0;
  if (!FindRecordedScan(source, command.data(), command.size(), &statements, &count)) return false;
  ScannedText found;
  found.opened = true;
  found.statements.assign(statements, statements + count);  // takes over the texts
  free(statements);
  *scanned = std::move(found);
  return true;
}

// Reads `name` as it is, with the INCLUDE files `search` finds for it, and
// keeps its scan in the record under `key` (EncodeSearch of `search`).
ScannedText ScanAndKeep(const char *name, const IncludeSearch &search, const std::string &key) {
  ScannedText scanned = ScanText(name, &search);
  if (scanned.opened && ScanRecordIsOpen()) {
    std::vector<std::string> evidence = {name};
    AddIncludeEvidence(scanned, &evidence);
    std::vector<const char *> files;
    for (const std::string &file : evidence) files.push_back(file.c_str());
    StoreScan(name, key.data(), key.size(), files.data(), static_cast<int>(files.size()),
              scanned.statements.data(), static_cast<int>(scanned.statements.size()));
  }
  return scanned;
}

// Notes in the input log what the scan of `source` with `command` found.
void NoteScan(const char *source, const std::string &command, const ScannedText &scanned) {
  if (!InputLogRunning()) return;
  std::string argument(source);
  argument.push_back('\0');
  argument += command;
  unsigned char digest[16];
  ScanDigest(scanned.statements.data(), static_cast<int>(scanned.statements.size()),
             scanned.opened ? 1 : 0, digest);
  NoteInput(INPUT_SCAN, argument.data(), argument.size(), reinterpret_cast<const char *>(digest),
            sizeof digest);
}


// The names the #include directives of `text` ask for, each once; sets
// *computed when a directive names its file through a macro.
void IncludeDirectiveNames(const std::string &text, std::set<std::string> *names, bool *computed) {
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    size_t at = line;
    auto blanks = [&] {
      while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
    };
    blanks();
    if (at < end && text[at] == '#') {
      ++at;
      blanks();
      if (text.compare(at, 7, "include") == 0 && at + 7 <= end) {
        at += 7;
        blanks();
        const char open = at < end ? text[at] : '\0';
        const size_t close = open == '"' || open == '<'
                                 ? text.find(open == '"' ? '"' : '>', at + 1)
                                 : std::string::npos;
        if (close != std::string::npos && close < end && close > at + 1)
          names->insert(text.substr(at + 1, close - at - 1));
        else if (open != '\0')
          *computed = true;
      }
    }
    line = end + 1;
  }
}

// The evidence of a preprocessed scan, which the record and the compile
// cache keep with it: the source, every
// file the preprocessor read, and every path an include search may have
// looked at: each name an #include of the source or of a file read asks
// for, in each directory a search may look in (those of the source and of
// the file that asks, the working directory, those the flags name). A file
// that appears at one of them may be found first. A directive that names
// its file through a macro asks for a name no text shows: then the
// directories themselves are the evidence, as any new file may be it.
std::vector<std::string> PreprocessedScanEvidence(const char *source, char *const *words, int count,
                                                  const std::set<std::string> &read,
                                                  const ProjectScan &scan) {
  const ScannedText &scanned = scan.scanned;
  std::vector<std::string> included;
  AddIncludeEvidence(scanned, &included);
  std::vector<std::string> flag_directories;
  for (int i = 0; i < count; i++) {
    for (const char *option : {"-I", "-iquote", "-isystem", "-idirafter"}) {
      size_t length = strlen(option);
      if (strncmp(words[i], option, length) != 0) continue;
      if (words[i][length] != '\0')
        flag_directories.push_back(words[i] + length);
      else if (i + 1 < count)
        flag_directories.push_back(words[i + 1]);
      break;
    }
  }
  std::set<std::string> looked_at;
  bool computed = false;
  std::vector<std::string> texts = {source};
  for (const std::string &file : read)
    if (file != source) texts.push_back(file);
  for (const std::string &file : texts) {
    std::string text;
    std::set<std::string> names;
    if (!ReadWholeFile(file.c_str(), &text)) {
      computed = true;
      continue;
    }
    IncludeDirectiveNames(text, &names, &computed);
    std::vector<std::string> directories = {DirectoryOf(file), DirectoryOf(source)};
    if (!scan.search.working_directory.empty()) directories.push_back(scan.search.working_directory);
    directories.insert(directories.end(), flag_directories.begin(), flag_directories.end());
    for (const std::string &name : names) {
      if (name[0] == '/') {
        looked_at.insert(name);
        continue;
      }
      for (const std::string &directory : directories) looked_at.insert(directory + "/" + name);
    }
  }
  if (computed) {
    looked_at.insert(DirectoryOf(source));
    for (const std::string &file : read) looked_at.insert(DirectoryOf(file));
    looked_at.insert(flag_directories.begin(), flag_directories.end());
  }
  std::vector<std::string> evidence = {source};
  for (const std::string &file : read)
    if (file != source) evidence.push_back(file);
  for (const std::string &path : looked_at) evidence.push_back(path);
  for (const std::string &file : included) evidence.push_back(file);
  return evidence;
}

// Keeps a preprocessed scan in the record with its evidence.
void KeepPreprocessedScan(const char *source, const std::string &command,
                          const std::vector<std::string> &evidence, const ProjectScan &scan) {
  std::vector<const char *> files;
  for (const std::string &file : evidence) files.push_back(file.c_str());
  StoreScan(source, command.data(), command.size(), files.data(), static_cast<int>(files.size()),
            scan.scanned.statements.data(), static_cast<int>(scan.scanned.statements.size()));
}

// The compile cache's question for the preprocessed scan of `name`: the
// preprocessor's words, then how its output is read (the include search of
// the scan, EncodeSearch's parts as words). False without a compile cache
// or a project directory.
bool CacheQueryFor(const char *name, const char *compiler, char *const *words, int count,
                   const ProjectScan &scan, ScanCacheQuery *query) {
  if (scan.directory.empty() || !ScanCacheSelected()) return false;
  query->project = scan.directory;
  query->compiler = compiler;
  query->source = name;
  query->run_directory = scan.search.working_directory;
  for (int i = 0; i < count; i++) query->words.push_back(words[i]);
  const IncludeSearch &search = scan.search;
  query->words.push_back("--scan");
  query->words.push_back(std::string("-form=") + (search.form == SOURCE_FORM_FIXED ? "fixed" : "free") +
                         (search.openmp ? "+openmp" : ""));
  query->words.push_back(search.beside_file ? "-beside-file" : "-beside-source");
  query->words.push_back("-working=" + search.working_directory);
  for (const std::string &directory : search.directories) query->words.push_back("-search=" + directory);
  return true;
}

// The scan as the compile cache keeps it, with the files the line markers
// named.
ScanCacheAnswer CacheAnswerOf(const ScannedText &scanned, const std::set<std::string> &read) {
  ScanCacheAnswer answer;
  for (const StatementInfo &info : scanned.statements) {
    ScanCacheStatement statement;
    statement.kind = info.kind;
    statement.has_name = info.name != nullptr;
    if (info.name) statement.name = info.name;
    statement.has_parent = info.parent != nullptr;
    if (info.parent) statement.parent = info.parent;
    answer.statements.push_back(std::move(statement));
  }
  answer.read.assign(read.begin(), read.end());
  answer.included = scanned.included;
  answer.searched.assign(scanned.searched.begin(), scanned.searched.end());
  return answer;
}

// The scan a cached answer gives; false when memory runs out.
bool ScannedFromCache(const ScanCacheAnswer &answer, ScannedText *scanned, std::set<std::string> *read) {
  ScannedText found;
  found.opened = true;
  for (const ScanCacheStatement &statement : answer.statements) {
    StatementInfo info{statement.kind, statement.has_name ? strdup(statement.name.c_str()) : nullptr,
                       statement.has_parent ? strdup(statement.parent.c_str()) : nullptr};
    found.statements.push_back(info);
    if ((statement.has_name && !info.name) || (statement.has_parent && !info.parent)) return false;
  }
  found.included = answer.included;
  found.searched.insert(answer.searched.begin(), answer.searched.end());
  read->clear();
  read->insert(answer.read.begin(), answer.read.end());
  *scanned = std::move(found);
  return true;
}

// Scans the preprocessor's output for `name`, or the source itself when
// preprocessing fails. A successful scan is taken from the scan record when
// its evidence holds, and kept there otherwise; a failed preprocessor run is
// never kept, since it may succeed once a missing file appears.
void ScanThroughPreprocessor(const char *name, const char *compiler, ProjectScan *scan,
                             std::string *command);

void RunPreprocessedScan(const char *name, const char *compiler, ProjectScan *scan) {
  std::string command;
  ScanThroughPreprocessor(name, compiler, scan, &command);
  NoteScan(name, command, scan->scanned);
}

void ScanThroughPreprocessor(const char *name, const char *compiler, ProjectScan *scan,
                             std::string *command_out) {
  int count = 0;
  ShellWords words(PreprocessFlagWords(name, scan->options, compiler, &count,
                                       scan->directory.empty() ? nullptr
                                                               : scan->directory.c_str()));
  std::string &command = *command_out;
  size_t identity_length = 0;
  const char *identity = words ? ScanRecordToolIdentity(compiler, &identity_length) : nullptr;
  if (identity) {
    command.assign(identity, identity_length);
    for (int i = 0; i < count; i++) {
      command += words.get()[i];
      command.push_back('\0');
    }
    command += scan->search_key;
    if (FindScan(name, command, &scan->scanned)) return;
  }
  // With a compile cache, the answer of this scan in another checkout (or
  // an earlier one here) is taken from there.
  ScanCacheQuery query;
  const bool cached = words && CacheQueryFor(name, compiler, words.get(), count, *scan, &query);
  if (cached) {
    ScanCacheAnswer answer;
    std::set<std::string> read;
    if (ScanCacheFind(&query, &answer) && ScannedFromCache(answer, &scan->scanned, &read)) {
      if (identity)
        KeepPreprocessedScan(name, command, PreprocessedScanEvidence(name, words.get(), count, read, *scan),
                             *scan);
      return;
    }
  }
  // A compiler that looks for included files in its working directory
  // preprocesses where the compile runs.
  const std::string &directory = scan->search.working_directory;
  MallocText preprocessed(words ? PreprocessFortranFileWithWords(
                                      name, words.get(), count, compiler,
                                      directory.empty() ? nullptr : directory.c_str())
                                : nullptr);
  if (!preprocessed) {
    scan->scanned = ScanText(name, &scan->search);
    return;
  }
  std::set<std::string> read;
  scan->scanned = ScanText(preprocessed.get(), &scan->search, name, &read, directory);
  unlink(preprocessed.get());
  if (scan->scanned.opened && !GetCompilerFamily(compiler)->marks_every_include)
    AddUnmarkedIncludes(name, scan->search, &scan->scanned);
  if (!scan->scanned.opened || (!identity && !cached)) return;
  const std::vector<std::string> evidence = PreprocessedScanEvidence(name, words.get(), count, read, *scan);
  if (identity) KeepPreprocessedScan(name, command, evidence, *scan);
  if (cached) ScanCacheKeep(query, evidence, CacheAnswerOf(scan->scanned, read));
}

// Runs planned scans: the preprocessor and the reading of the texts, or the
// copying of their statements from the scan record. Touches only the source,
// the options, the record and a temporary of its own, so scans of different
// files may run at the same time.
void RunProjectScans(const char *name, const char *compiler, std::vector<ProjectScan> *scans) {
  for (ProjectScan &scan : *scans) {
    if (scan.preprocess) {
      RunPreprocessedScan(name, compiler, &scan);
    } else if (scan.direct) {
      if (!FindScan(name, scan.search_key, &scan.scanned))
        scan.scanned = ScanAndKeep(name, scan.search, scan.search_key);
      NoteScan(name, scan.search_key, scan.scanned);
    }
  }
}

std::vector<ProjectScan> PrepareProjectScans(int32_t file, const char *name, const char *compiler,
                                             const ScanOptions *loaded_options) {
  std::vector<ProjectScan> scans = PlanProjectScans(file, name, compiler, loaded_options);
  RunProjectScans(name, compiler, &scans);
  return scans;
}

// Records the file's relations for every prepared project; call with
// dependency_q_mutex held.
void StoreProjectScans(int32_t file, const std::vector<ProjectScan> &scans) {
  int32_t direct_project = -1;
  for (const ProjectScan &scan : scans) {
    if (scan.copy) {
      IndexingCopyFortranDependencies(file, direct_project, scan.project);
    } else {
      StoreScannedText(file, scan.project, scan.scanned);
      if (scan.direct) direct_project = scan.project;
    }
  }
}

}  // namespace

namespace {

// One file's check: the file whose relations are purged (-1: the check does
// nothing), and the scans that are written after the purge.
struct PreparedCheck {
  int32_t file = -1;
  bool scan = false;
  HeapText name;
  std::vector<ProjectScan> scans;
};

// Plans the check of a file enabled somewhere from the index. Membership
// does not change while checks run, so all of this can be decided before
// the writes.
PreparedCheck PlanCheck(int32_t file, const char *compiler, const ScanOptions *loaded_options) {
  PreparedCheck check;
  if (file < 0 || !compiler) return check;
  check.name.reset(HIndexingGetFileName(file));
  if (!check.name) return check;
  check.file = file;
  int language = GetSciLexer(check.name.get());
  check.scan = language == LEXER_FORTRAN_FREE || language == LEXER_FORTRAN_FIXED;
  if (check.scan) check.scans = PlanProjectScans(file, check.name.get(), compiler, loaded_options);
  return check;
}

// The preprocessor runs (one compiler process each) and the reading of the
// texts happen without the lock, so that those of different files overlap on
// a machine with several cores (measured by bench/run.sh, --mode F90 for the
// preprocessor); everything the check writes to the index is still written
// under the lock, exactly as a serial pass writes it.
void RunCheck(PreparedCheck *check, const char *compiler) {
  if (check->scan) RunProjectScans(check->name.get(), compiler, &check->scans);
}

// Writes a prepared check; call with dependency_q_mutex held.
void StoreCheck(const PreparedCheck &check) {
  if (check.file < 0) return;
  IndexingPurgeDependents(check.file);
  if (check.scan) StoreProjectScans(check.file, check.scans);
}

}  // namespace

void PerformDependencyCheck(int32_t file, const char *compiler, const ScanOptions *scan) {
  if (file < 0 || !compiler) return;
  HeapText name(HIndexingGetFileName(file));
  if (!name) return;
  ScopedLock lock(&dependency_q_mutex);
  if (!lock.locked()) return;
  IndexingPurgeDependents(file);
  const int language = GetSciLexer(name.get());
  if ((language == LEXER_FORTRAN_FREE || language == LEXER_FORTRAN_FIXED) &&
      IndexingIsFileEnabledSomewhere(file))
    FortranDependencyFile(file, compiler, scan);
}

void PerformDependencyChecks(const int32_t *files, int count, const char *compiler,
                             const ScanOptions *scan) {
  if (!files || count <= 0) return;
  std::vector<PreparedCheck> checks(static_cast<size_t>(count));
  {
    // The index is one connection that serialises every call; asked in
    // between the other worker's writes, each question waited for them and
    // cost a thread switch. The group's questions are asked in one go under
    // the lock instead.
    ScopedLock lock(&dependency_q_mutex);
    if (!lock.locked()) return;
    for (int i = 0; i < count; i++) {
      if (IndexingIsFileEnabledSomewhere(files[i])) {
        checks[i] = PlanCheck(files[i], compiler, scan);
      } else {
        checks[i].file = files[i];  // a file disabled everywhere keeps no relations
      }
    }
  }
  for (PreparedCheck &check : checks) RunCheck(&check, compiler);
  ScopedLock lock(&dependency_q_mutex);
  if (!lock.locked()) return;
  for (const PreparedCheck &check : checks) StoreCheck(check);
}

void FortranDependencyFile(int32_t file, const char *compiler, const ScanOptions *scan) {
  HeapText name(HIndexingGetFileName(file));
  if (!name) return;
  StoreProjectScans(file, PrepareProjectScans(file, name.get(), compiler, scan));
}

TextList DependsGetFileModuleDependencies(int32_t file, int32_t project) {
  TextList list = HIndexingGetRequiredProjectModules(file, project);
  if (!list) return nullptr;
  // How often the file itself provides each name under the project, read in
  // one question rather than one per required module (the makefile writer
  // asks this for every source; measured by bench/run.sh).
  std::unordered_map<std::string, int> provided;
  TextList rows = HIndexingGetFileProvidedRows(file, project);
  for (TextNode *row = rows; row; row = row->next)
    if (row->text) provided[row->text]++;
  ClearSimpleHeapNodes(rows);
  for (TextNode *node = list; node; node = node->next) {
    if (!node->text) continue;
    auto found = provided.find(node->text);
    if (found != provided.end() && found->second == 1) {
      HeapFree(0, 0, node->text);
      node->text = nullptr;
    }
  }
  return list;
}

namespace {

// `path` (absolute) relative to the directory `dir` when inside it (malloc'd),
// else null.
char *InsideDirectory(const char *path, const char *dir) {
  if (!dir || dir[0] != '/') return nullptr;
  size_t length = strlen(dir);
  while (length > 1 && dir[length - 1] == '/') length--;
  if (strncmp(path, dir, length) != 0 || path[length] != '/' || path[length + 1] == '\0')
    return nullptr;
  return strdup(path + length + 1);
}

// Whether the absolute `path` lies inside the directory `dir`.
bool IsInside(const std::string &path, const std::string &dir) {
  MallocText inside(InsideDirectory(path.c_str(), dir.c_str()));
  return inside != nullptr;
}

}  // namespace

// The places whose included files are the project's own: its directory
// tree, the directories of its files, and the include directories it names
// itself. Resolved and as written, since the scan names files by their
// resolved paths.
struct IncludeListing {
  std::string directory;           // the project directory as GetProjectDir gives it
  std::string resolved;            // the same, resolved (or as written)
  std::vector<std::string> trees;  // the project directory, resolved and as written
  std::set<std::string> beside;    // directories that hold a file of the project
  std::vector<std::string> named;  // include directories the project names
};

namespace {

void AddResolvedAndWritten(const std::string &path, std::vector<std::string> *list) {
  list->push_back(path);
  MallocText resolved(RealPathOrCopy(path.c_str()));
  if (resolved && path != resolved.get()) list->push_back(resolved.get());
}

}  // namespace

IncludeListing *NewIncludeListing(Project *project, const char *const *files, int count) {
  if (!project) return nullptr;
  MallocText dir(GetProjectDir(project));
  if (!dir) return nullptr;
  std::unique_ptr<IncludeListing> listing(new IncludeListing);
  listing->directory = dir.get();
  MallocText resolved_dir(RealPathOrCopy(dir.get()));
  listing->resolved = resolved_dir ? resolved_dir.get() : dir.get();
  AddResolvedAndWritten(dir.get(), &listing->trees);
  for (int i = 0; files && i < count; i++) {
    if (!files[i] || files[i][0] != '/') continue;
    std::string directory = DirectoryOf(files[i]);
    listing->beside.insert(directory);
    MallocText resolved(RealPathOrCopy(directory.c_str()));
    if (resolved) listing->beside.insert(resolved.get());
  }
  TextList directories = project->options && project->options->file_options
                             ? project->options->file_options->include_directories
                             : nullptr;
  for (TextNode *d = directories; d; d = d->next) {
    // The placeholders stand for the toolkit's own directories, not the
    // project's.
    if (!d->text || IsDefaultDirectory(d->text)) continue;
    MallocText expanded(HasWmakeEnvironmentVariables(d->text) ? ExpandWmakeEnvironmentVariables(d->text)
                                                               : nullptr);
    const char *entry = expanded ? expanded.get() : d->text;
    MallocText joined(entry[0] == '/' ? strdup(entry) : CombinePaths(dir.get(), entry));
    if (joined) AddResolvedAndWritten(joined.get(), &listing->named);
  }
  return listing.release();
}

void FreeIncludeListing(IncludeListing *listing) { delete listing; }

namespace {

// Whether the absolute `name` is one of the project's own include files.
bool IsProjectInclude(const std::string &name, const IncludeListing &listing) {
  for (const std::string &tree : listing.trees)
    if (IsInside(name, tree)) return true;
  if (listing.beside.count(DirectoryOf(name))) return true;
  for (const std::string &named : listing.named)
    if (IsInside(name, named)) return true;
  return false;
}

// An absolute include name (the scan records the files it found so) as the
// rules name it: a project file by its name in the project, any other file
// relative to the project directory when inside it, else as it stands; null
// when it is no dependency. A file of the project's own places always is
// one; with `project_only` 0 so is any other file that exists.
char *AbsoluteIncludeName(const char *name, const IncludeListing &listing, Project *project,
                          int32_t project_only) {
  if (IsFileInProject(name, project) == 1) {
    char *relative = IndexingGetRelativeFileName(IndexingGetFileId(name));
    return relative ? relative : strdup(name);
  }
  if (!IsProjectInclude(name, listing) && (project_only != 0 || FileExists(name) != 1))
    return nullptr;
  char *inside = InsideDirectory(name, listing.resolved.c_str());
  if (!inside) inside = InsideDirectory(name, listing.directory.c_str());
  return inside ? inside : strdup(name);
}

}  // namespace

TextList DependsGetFileIncludes(int32_t file, Project *project, int32_t project_only) {
  if (!project) return nullptr;
  int count = 0;
  HeapIds ids(HIndexingGetProjectFiles(project->project_id, &count));
  std::vector<HeapText> names;
  std::vector<const char *> files;
  for (int i = 0; ids && i < count; i++) {
    names.emplace_back(HIndexingGetFileName(ids.get()[i]));
    files.push_back(names.back().get());
  }
  std::unique_ptr<IncludeListing, void (*)(IncludeListing *)> listing(
      NewIncludeListing(project, files.data(), static_cast<int>(files.size())), FreeIncludeListing);
  return DependsGetListedFileIncludes(file, project, project_only, listing.get());
}

TextList DependsGetListedFileIncludes(int32_t file, Project *project, int32_t project_only,
                                      const IncludeListing *listing) {
  if (!project || !listing) return nullptr;
  const char *dir = listing->directory.c_str();
  CTextList names(IndexingGetIncludedFiles(file, project->project_id));
  TextListBuilder result;
  for (TextNode *node = names.get(); node; node = node->next) {
    const char *name = node->text;
    if (!name) continue;
    if (name[0] == '/') {
      char *written = AbsoluteIncludeName(name, *listing, project, project_only);
      if (written) result.Append(written);
      continue;
    }
    // A name the scan found no file for, as written.
    if (IsFileInProject(name, project) == 1) {
      char *copy = strdup(name);
      if (copy) result.Append(copy);
      continue;
    }
    if (IsFileProbablyInProject(name, project) == 1) {
      int32_t found = IndexingFindProjectFileByBaseName(GetBaseName(name), project->project_id);
      if (found >= 0) result.Append(IndexingGetRelativeFileName(found));
      continue;
    }
    MallocText beside(CombinePaths(dir, name));
    if (IncludeCandidateCounts(beside.get(), project, project_only)) {
      result.Append(beside.release());
      continue;
    }
    // Every include directory that holds the name adds its own entry.
    TextList directories = project->options && project->options->file_options
                               ? project->options->file_options->include_directories
                               : nullptr;
    for (TextNode *d = directories; d; d = d->next) {
      if (!d->text) continue;
      MallocText candidate(CombinePaths(d->text, name));
      if (IncludeCandidateCounts(candidate.get(), project, project_only))
        result.Append(candidate.release());
    }
  }
  return result.Release();
}

TextList FortranGetFileModules(int32_t file, Project *project) {
  if (file < 0 || !project || project->project_id < 0) return nullptr;  // no project: no member
  // Enabled in the project means that a membership row of the project
  // exists, so the file is a member: asking that too would only repeat the
  // question (the makefile writer asks this for every file, twice).
  if (!IndexingIsFileEnabled(file, project->project_id)) return nullptr;
  return HIndexingGetProvidedModules(file);
}

bool FortranFileUsesModule(int32_t file, const char *name) {
  return IndexingIsModuleRequiredByFile(file, name) > 0;
}

bool FortranProjectUsesModule(int32_t project, const char *name) {
  if (IndexingGetProjectFileCount(project) != 1)
    return IndexingIsModuleRequired(project, name) > 0;
  int count = 0;
  HeapIds files(HIndexingGetProjectFiles(project, &count));
  if (!files || count != 1) return false;
  return IndexingIsModuleRequiredByFile(files.get()[0], name) > 0;
}

int AnswerScanInput(const char *argument, size_t length, char **answer, size_t *answer_length) {
  const char *end = static_cast<const char *>(memchr(argument, '\0', length));
  if (!end) return 0;
  std::string source(argument, end);
  std::string command(end + 1, argument + length);
  MallocText digest(static_cast<char *>(malloc(16)));
  if (!digest) return 0;
  unsigned char *bytes = reinterpret_cast<unsigned char *>(digest.get());
  if (!FindRecordedScanDigest(source.c_str(), command.data(), command.size(), bytes)) {
    // A preprocessed scan is only trusted from the record: its evidence is
    // more than the source and its INCLUDE files.
    IncludeSearch search;
    if (!DecodeSearch(command, source.c_str(), &search)) return 0;
    ScannedText scanned = ScanAndKeep(source.c_str(), search, command);
    ScanDigest(scanned.statements.data(), static_cast<int>(scanned.statements.size()),
               scanned.opened ? 1 : 0, bytes);
  }
  *answer = digest.release();
  *answer_length = 16;
  return 1;
}

TextList DependsGetFileReads(int32_t file, int32_t project, const char *compiler) {
  HeapText name(HIndexingGetFileName(file));
  if (!name) return nullptr;
  TextListBuilder result;
  std::set<std::string> seen;
  auto add = [&](const char *path) {
    if (!path || path[0] != '/' || !seen.insert(path).second) return;
    if (char *copy = strdup(path)) result.Append(copy);
  };
  add(name.get());
  CTextList reads(IndexingGetReadFiles(file, project));
  for (TextNode *node = reads.get(); node; node = node->next) add(node->text);
  CTextList always(CompilerPreincludedFiles(compiler));
  for (TextNode *node = always.get(); node; node = node->next) add(node->text);
  return result.Release();
}
