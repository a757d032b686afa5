#include "depends/preprocess.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "util/classify.h"
#include "depends/shell_words.h"
#include "index/index_db.h"
#include "settings/compiler_directories.h"
#include "settings/compile_flags.h"
#include "project/project.h"
#include "settings/compiler_family.h"
#include "settings/compiler_options.h"
#include "util/files.h"
#include "util/host_interface.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/process.h"
#include "util/text_list.h"

namespace {

const char kErrorLimit[] = " -fmax-errors=201 ";

// The existing directory an include directory entry stands for, as it may
// be written into a compiler switch; null when it does not exist.
char *ResolveIncludeDirectory(const char *entry, const char *compiler_base,
                              const char *project_directory) {
  MallocText placeholder(CheckDefaultDirectory(entry, compiler_base));
  if (placeholder) return GenerateGCCSafeDirectory(placeholder.get(), 1);
  if (HasWmakeEnvironmentVariables(entry)) {
    MallocText expanded(ExpandWmakeEnvironmentVariables(entry));
    return GenerateGCCSafeDirectory(expanded ? expanded.get() : entry, 1);
  }
  // A relative entry is taken relative to the project directory when it is
  // known, else to the current working directory.
  if (project_directory && entry[0] != '/') {
    MallocText joined(JoinStableCanonicalPath(project_directory, entry));
    if (joined) return GenerateGCCSafeDirectory(joined.get(), 1);
  }
  return GenerateGCCSafeDirectory(entry, 1);
}

char *BaseFlagString(const ProjectOptions *options, const char *compiler, int32_t language,
                     const char *project_directory);

// The project's flags for `language` with every $(%VAR) replaced by the
// variable's value, as the make tool replaces them in the makefile's flags
// (a variable that is not set gives nothing), so that the preprocessor sees
// the defines the compile sees.
char *ExpandedLanguageFlags(const ProjectOptions *options, int32_t language, const CompilerFamily *family) {
  MallocText flags(language == PREPROCESS_LANGUAGE_C ? GenerateCFlags(options)
                                                      : GenerateFortranFlags(options, family));
  if (!flags || !HasWmakeEnvironmentVariables(flags.get())) return flags.release();
  MallocText expanded(ExpandWmakeEnvironmentVariables(flags.get()));
  return expanded ? expanded.release() : flags.release();
}

}  // namespace

char *ConstructBaseFlagString(const ProjectOptions *options, const char *compiler, int32_t language) {
  return BaseFlagString(options, compiler, language, nullptr);
}

namespace {

char *BaseFlagString(const ProjectOptions *options, const char *compiler, int32_t language,
                     const char *project_directory) {
  if (language != PREPROCESS_LANGUAGE_C && language != PREPROCESS_LANGUAGE_FREE_FORTRAN &&
      language != PREPROCESS_LANGUAGE_FIXED_FORTRAN)
    return nullptr;
  if (!options) return nullptr;

  MallocText compiler_base(GetCompilerBasePathFromExePath(compiler));
  std::vector<MallocText> kept;  // existing include directories, in list order
  size_t size = 64;
  TextList entries = options->file_options ? options->file_options->include_directories : nullptr;
  for (TextNode *entry = entries; entry; entry = entry->next) {
    if (!entry->text) continue;
    MallocText directory(ResolveIncludeDirectory(entry->text, compiler_base.get(), project_directory));
    if (!directory) continue;
    size += strlen(directory.get()) + 3;
    kept.push_back(std::move(directory));
  }

  // The flags as the compile's family takes them; flang has no error limit.
  const CompilerFamily *family =
      language == PREPROCESS_LANGUAGE_C ? GnuFamily() : GetCompilerFamily(compiler);
  MallocText flags(ExpandedLanguageFlags(options, language, family));
  if (flags) size += strlen(flags.get()) + 32;

  MallocText result(static_cast<char *>(calloc(size, 1)));
  if (!result) return nullptr;
  size_t length = 0;
  if (flags) {
    length = strlen(flags.get());
    memcpy(result.get(), flags.get(), length);
  }
  const char *limit = family->takes_error_limit ? kErrorLimit : " ";
  memcpy(result.get() + length, limit, strlen(limit) + 1);
  length += strlen(limit);

  // A directory that would not fit is left out and the next one is tried.
  for (const MallocText &directory : kept) {
    size_t directory_length = strlen(directory.get());
    if (directory_length + length + 6 >= size) continue;
    length += static_cast<size_t>(
        snprintf(result.get() + length, size - length, " -I\"%s\"", directory.get()));
  }
  return result.release();
}

}  // namespace

char **PreprocessFlagWords(const char *source, const ProjectOptions *options, const char *compiler,
                           int *count, const char *project_directory) {
  if (!source) return nullptr;
  MallocText flags(BaseFlagString(options, compiler, GetSciLexer(source), project_directory));
  if (!flags) return nullptr;
  // The flag text is split as a shell would split it, but no shell ever
  // sees it or the file names: nothing in them can run a command.
  return SplitShellWords(flags.get(), count);
}

char *PreprocessFortranFileWithWords(const char *source, char *const *words, int count,
                                     const char *compiler, const char *directory) {
  if (!source || !compiler || !words || count < 0) return nullptr;
  // The preprocessor would wait on a FIFO or read a device without end.
  if (!IsRegularFile(source)) return nullptr;
  MallocText temporary(GetTemporaryFilenameWithExtension(GetExtension(source)));
  if (!temporary) return nullptr;
  ReportTemporary(temporary.get(), 0);

  std::vector<const char *> argv = {compiler, "-o", temporary.get(),
                                    GetCompilerFamily(compiler)->preprocess_switch, "-E"};
  for (int i = 0; i < count; i++) argv.push_back(words[i]);
  argv.push_back(source);
  argv.push_back(nullptr);
  if (RunProgram(argv.data(), directory) == 0) return temporary.release();
  unlink(temporary.get());
  return nullptr;
}

char *PreprocessFortranFile(const char *source, int32_t project_id, const ProjectOptions *options,
                            const char *compiler) {
  (void)project_id;
  if (!source || !compiler) return nullptr;
  int word_count = 0;
  ShellWords words(PreprocessFlagWords(source, options, compiler, &word_count));
  if (!words) return nullptr;
  return PreprocessFortranFileWithWords(source, words.get(), word_count, compiler);
}

TextList IncludeSearchDirectories(const ProjectOptions *options, const char *project_directory) {
  if (!options) return nullptr;
  TextListBuilder result;
  auto add = [&](const char *directory) {
    if (!directory || !directory[0]) return;
    MallocText absolute(directory[0] == '/' || !project_directory
                            ? strdup(directory)
                            : CombinePaths(project_directory, directory));
    if (absolute) result.Append(absolute.release());
  };
  TextList entries = options->file_options ? options->file_options->include_directories : nullptr;
  for (TextNode *entry = entries; entry; entry = entry->next) {
    if (!entry->text) continue;
    MallocText directory(ResolveIncludeDirectory(entry->text, nullptr, project_directory));
    add(directory.get());
  }
  MallocText flags(ExpandedLanguageFlags(options, PREPROCESS_LANGUAGE_FREE_FORTRAN, nullptr));
  int count = 0;
  ShellWords words(flags ? SplitShellWords(flags.get(), &count) : nullptr);
  for (int i = 0; words && i < count; i++) {
    const char *word = words.get()[i];
    if (strncmp(word, "-I", 2) != 0) continue;
    if (word[2] != '\0')
      add(word + 2);
    else if (i + 1 < count)
      add(words.get()[++i]);
  }
  const char *modules = options->file_options ? options->file_options->module_directory : nullptr;
  if (modules && modules[0]) {
    MallocText expanded(HasWmakeEnvironmentVariables(modules) ? ExpandWmakeEnvironmentVariables(modules)
                                                              : nullptr);
    add(expanded ? expanded.get() : modules);
  }
  return result.Release();
}

namespace {

// The prerequisites of a make rule in a file written by -M -MF: the words
// after the first colon, with "\\ " kept as a blank and line-end
// backslashes dropped.
std::vector<std::string> RulePrerequisites(const std::string &text) {
  std::vector<std::string> words;
  size_t colon = text.find(": ");
  if (colon == std::string::npos) return words;
  std::string word;
  for (size_t i = colon + 1; i <= text.size(); i++) {
    char c = i < text.size() ? text[i] : ' ';
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == ' ') {
      word.push_back(' ');
      i++;
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      i++;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return words;
}

std::mutex preincluded_mutex;
// Process-lifetime: the answer for each compiler asked.
std::map<std::string, std::vector<std::string>> *preincluded = nullptr;

std::vector<std::string> AskPreincludedFiles(const char *compiler) {
  std::vector<std::string> files;
  MallocText directory(CreateTemporaryDirectory());
  if (!directory) return files;
  ReportTemporary(directory.get(), 1);
  std::string source = std::string(directory.get()) + "/empty.f90";
  std::string listing = std::string(directory.get()) + "/empty.d";
  if (FILE *empty = fopen(source.c_str(), "w")) fclose(empty);
  const char *argv[] = {compiler, "-cpp", "-M", "-MF", listing.c_str(), source.c_str(), nullptr};
  if (RunProgram(argv, directory.get()) == 0) {
    if (FilePtr in{HostOpenRegularFile(listing.c_str())}) {
      std::string text;
      char buffer[4096];
      size_t got;
      while ((got = fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, got);
      for (const std::string &word : RulePrerequisites(text)) {
        if (word == source || word == "empty.f90") continue;
        MallocText resolved(RealPathOrCopy(word.c_str()));
        files.push_back(resolved ? resolved.get() : word);
      }
    }
  }
  unlink(listing.c_str());
  unlink(source.c_str());
  rmdir(directory.get());
  return files;
}

}  // namespace

TextList CompilerPreincludedFiles(const char *compiler) {
  if (!compiler || !compiler[0]) return nullptr;
  // A compiler with no -M is not asked: what it read comes from the record
  // of what its compiles opened.
  if (!GetCompilerFamily(compiler)->answers_make_dependencies) return nullptr;
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> lock(preincluded_mutex);
    if (!preincluded) preincluded = new std::map<std::string, std::vector<std::string>>;
    auto found = preincluded->find(compiler);
    if (found == preincluded->end())
      found = preincluded->emplace(compiler, AskPreincludedFiles(compiler)).first;
    files = found->second;
  }
  TextListBuilder result;
  for (const std::string &file : files)
    if (char *copy = strdup(file.c_str())) result.Append(copy);
  return result.Release();
}
