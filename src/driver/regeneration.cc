#include "driver/regeneration.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "depends/scan_record.h"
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

// The digest of the makefile's whole text, prefixed by its name; empty when
// it is no regular file or cannot be read.
std::string MakefileDigest(const char *name) {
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

int MakefileStillStands(Project *project, TextList *module_files) {
  if (!project || !module_files || !InputLogRunning() || !ScanRecordIsOpen()) return 0;
  std::string key = Key(project);
  const char *inputs = nullptr, *outputs = nullptr;
  size_t inputs_length = 0, outputs_length = 0;
  if (!FindRecordedRegeneration(key.data(), key.size(), &inputs, &inputs_length, &outputs,
                                &outputs_length))
    return 0;
  // The outputs: the makefile's digest, then the module files.
  BlobReader reader{outputs, outputs_length};
  std::string digest, name;
  if (!reader.Text(&digest)) return 0;
  MallocText makefile(GetMakefileNameAsGiven(project));
  if (!makefile || MakefileDigest(makefile.get()) != digest) return 0;
  TextListBuilder files;
  while (!reader.Done()) {
    if (!reader.Text(&name)) return 0;
    char *copy = strdup(name.c_str());
    if (!copy) return 0;
    files.Append(copy);
  }
  if (!HostInputLogStillHolds(inputs, inputs_length)) return 0;
  *module_files = files.Release();
  return 1;
}

void KeepMakefileRegeneration(Project *project, TextList module_files) {
  if (!project || !InputLogRunning() || !ScanRecordIsOpen()) return;
  MallocText makefile(GetMakefileNameAsGiven(project));
  if (!makefile) return;
  std::string digest = MakefileDigest(makefile.get());
  if (digest.empty()) return;
  std::string outputs;
  BlobPutText(&outputs, digest);
  for (TextNode *node = module_files; node; node = node->next)
    if (node->text) BlobPutText(&outputs, node->text, strlen(node->text));
  size_t inputs_length = 0;
  MallocText inputs(TakeInputLog(&inputs_length));
  if (!inputs) return;
  std::string key = Key(project);
  KeepRegeneration(key.data(), key.size(), inputs.get(), inputs_length, outputs.data(),
                   outputs.size());
}
