#include "driver/regeneration.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "depends/scan_record.h"
#include "driver/compile_commands.h"
#include "driver/preflight.h"
#include "makefile/makefile.h"
#include "util/blob.h"
#include "util/digest.h"
#include "util/files.h"
#include "util/host_interface.h"
#include "util/input_log.h"
#include "util/owned.h"

namespace {

// The key of a project's regeneration: the project file as the command
// line names it (the makefile names it so too).
std::string Key(const Project *project) {
  return project->filename ? std::string(project->filename) : std::string();
}

// The compile_commands.json written beside the makefile (malloc'd).
char *CompileCommandsOf(Project *project) {
  MallocText makefile(GetFullMakefilePath(project));
  return makefile ? GetCompileCommandsPath(makefile.get()) : nullptr;
}

// The digest of a file's whole text (the makefile, compile_commands.json),
// prefixed by its name; empty when it is no regular file or cannot be read.
std::string DigestOfFile(const char *name) {
  FilePtr file(HostOpenRegularFile(name));
  if (!file) return std::string();
  Digester digester;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file.get())) > 0) digester.Add(chunk, got);
  if (ferror(file.get())) return std::string();
  unsigned char digest[16];
  digester.Finish(digest);
  std::string answer(name);
  answer.push_back('\0');
  answer.append(reinterpret_cast<const char *>(digest), sizeof digest);
  return answer;
}

}  // namespace

int MakefileStillStands(Project *project, TextList *module_files, bool *compiles_c) {
  if (!project || !module_files || !compiles_c || !InputLogRunning() || !ScanRecordIsOpen()) return 0;
  std::string key = Key(project);
  const char *inputs = nullptr, *outputs = nullptr;
  size_t inputs_length = 0, outputs_length = 0;
  if (!FindRecordedRegeneration(key.data(), key.size(), &inputs, &inputs_length, &outputs,
                                &outputs_length))
    return 0;
  // The outputs: the digests of the makefile and of compile_commands.json
  // beside it, "c" when the makefile compiles C (else empty), then the
  // module files.
  BlobReader reader{outputs, outputs_length};
  std::string digest, commands_digest, c_compiles, name;
  if (!reader.Text(&digest) || !reader.Text(&commands_digest) || !reader.Text(&c_compiles)) return 0;
  MallocText makefile(GetMakefileNameAsGiven(project));
  if (!makefile || DigestOfFile(makefile.get()) != digest) return 0;
  MallocText commands(CompileCommandsOf(project));
  if (!commands || DigestOfFile(commands.get()) != commands_digest) return 0;
  TextListBuilder files;
  while (!reader.Done()) {
    if (!reader.Text(&name)) return 0;
    char *copy = strdup(name.c_str());
    if (!copy) return 0;
    files.Append(copy);
  }
  if (!HostInputLogStillHolds(inputs, inputs_length)) return 0;
  *module_files = files.Release();
  *compiles_c = c_compiles == "c";
  return 1;
}

void KeepMakefileRegeneration(Project *project, TextList module_files) {
  if (!project || !InputLogRunning() || !ScanRecordIsOpen()) return;
  MallocText makefile(GetMakefileNameAsGiven(project));
  if (!makefile) return;
  std::string digest = DigestOfFile(makefile.get());
  MallocText commands(CompileCommandsOf(project));
  std::string commands_digest = commands ? DigestOfFile(commands.get()) : std::string();
  if (digest.empty() || commands_digest.empty()) return;
  std::string outputs;
  BlobPutText(&outputs, digest);
  BlobPutText(&outputs, commands_digest);
  MallocText full_makefile(GetFullMakefilePath(project));
  BlobPutText(&outputs, std::string(MakefileCompilesC(full_makefile.get()) ? "c" : ""));
  for (TextNode *node = module_files; node; node = node->next)
    if (node->text) BlobPutText(&outputs, node->text, strlen(node->text));
  size_t inputs_length = 0;
  MallocText inputs(TakeInputLog(&inputs_length));
  if (!inputs) return;
  std::string key = Key(project);
  KeepRegeneration(key.data(), key.size(), inputs.get(), inputs_length, outputs.data(),
                   outputs.size());
}
