#include "settings/compile_flags.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "settings/compiler_family.h"
#include "settings/external.h"
#include "format/project_options.h"
#include "util/heap.h"
#include "util/owned.h"

namespace {

constexpr size_t kFlagBufferSize = 4096;     // Fortran and C flags
constexpr size_t kCodegenBufferSize = 1024;  // OPTFLAGS

// A fixed-size malloc'd text that silently cuts off what does not fit.
struct FlagBuffer {
  MallocText text;
  size_t capacity = 0;  // bytes, terminator included
  size_t length = 0;

  explicit FlagBuffer(size_t size)
      : text(static_cast<char *>(calloc(size, 1))), capacity(size) {}

  void Append(const char *more) {
    if (!text || !more) return;
    size_t room = capacity - 1 - length;
    size_t n = strnlen(more, room);
    memcpy(text.get() + length, more, n);
    length += n;
    text.get()[length] = '\0';
  }

  // The text shrunk to its exact length; null when the buffer was never had.
  char *Release() {
    if (!text) return nullptr;
    char *shrunk = static_cast<char *>(realloc(text.get(), length + 1));
    if (shrunk) {
      (void)text.release();
      return shrunk;
    }
    return text.release();
  }
};

// Fortran flags that are a plain switch of one option, in the order in which
// they are written; their places among the other flags are fixed below.
struct FortranSwitch {
  int32_t FortranOptions::*field;
  const char *text;
};

constexpr FortranSwitch kSwitchesAfterLineLength[] = {
    {&FortranOptions::default_double_for_real, " -fdefault-real-8"},
    {&FortranOptions::cray_pointers, " -fcray-pointer"},
    {&FortranOptions::runtime_diagnostics, " -fcheck=all"},
    {&FortranOptions::enable_openmp, " -fopenmp"},
    {&FortranOptions::initialize_variables_to_zero, " -finit-local-zero -finit-derived"},
};

// The named exception traps, in the order of the -ffpe-trap= list. Other bits
// (16 and up) have no name and are ignored.
struct TrapName {
  int32_t bit;
  const char *name;
};

constexpr TrapName kTrapNames[] = {
    {1, "zero"}, {2, "invalid"}, {4, "overflow"}, {8, "underflow"}, {32, "denormal"},
};

// OPTFLAGS of optimization_mode 1..4; other values add nothing.
constexpr const char *kOptimizationFlags[] = {nullptr, " -Os", " -O2", " -O3", " -Og"};

bool MpiLinked(const ProjectOptions *options) {
  return options->linker_options && options->linker_options->link_mpi_library == 1;
}

// Appends a space and the MPI compile flags, when MPI is linked and
// pkg-config knows a package.
void AppendMpiIncludeFlags(const ProjectOptions *options, FlagBuffer *flags) {
  if (!MpiLinked(options)) return;
  HeapText mpi(GetMPIIncludeFlags());
  if (!mpi) return;
  flags->Append(" ");
  flags->Append(mpi.get());
}

// A captured pkg-config answer that names a real package.
bool IsUsableAnswer(const char *text) { return text && !strstr(text, "not found"); }

}  // namespace

namespace {

// `text` as `family` takes it: the first `kept` bytes (the user's own flags)
// as they are, the flags the options added after them filtered by the
// family (compiler_family.h). `text` is released; null when memory runs out.
char *ForFamily(char *text, size_t kept, const CompilerFamily *family) {
  if (!text || !family || family == GnuFamily()) return text;
  MallocText whole(text);
  MallocText added(KeepFamilyFlags(family, whole.get() + kept));
  if (!added) return nullptr;
  std::string result(whole.get(), kept);
  result += added.get();
  return strdup(result.c_str());
}

}  // namespace

char *GenerateFortranFlags(const ProjectOptions *options, const CompilerFamily *family) {
  if (!options) return nullptr;
  FlagBuffer flags(kFlagBufferSize);
  if (!flags.text) return nullptr;
  if (options->compiler_flags) flags.Append(options->compiler_flags->fortran_flags);
  const size_t user_length = flags.length;

  const FortranOptions *f = options->fortran_options;
  if (f) {
    if (f->line_length > 0) {
      char text[80];
      snprintf(text, sizeof text, " -ffree-line-length-%d -ffixed-line-length-%d",
               static_cast<int>(f->line_length), static_cast<int>(f->line_length));
      flags.Append(text);
    }
    for (const FortranSwitch &s : kSwitchesAfterLineLength)
      if (f->*s.field != 0) flags.Append(s.text);
    if (f->enable_coarrays != 0)
      flags.Append(MpiLinked(options) ? " -fcoarray=lib" : " -fcoarray=single");
    if (f->use_c_preprocessor != 0) {
      flags.Append(" ");
      flags.Append(family ? family->preprocess_switch : GnuFamily()->preprocess_switch);
    }
    if (f->enforce_standard && f->enforce_standard[0] != '\0') {
      flags.Append(" -std=");
      flags.Append(f->enforce_standard);
    }
    if (f->floating_point_exception_trap > 0) {
      flags.Append(" -ffpe-trap=");
      bool first = true;
      for (const TrapName &trap : kTrapNames) {
        if ((f->floating_point_exception_trap & trap.bit) == 0) continue;
        if (!first) flags.Append(",");
        flags.Append(trap.name);
        first = false;
      }
    }
    if (f->disable_floating_point_exception_warnings == 1) flags.Append(" -ffpe-summary=none");
  }
  AppendMpiIncludeFlags(options, &flags);
  return ForFamily(flags.Release(), user_length, family);
}

char *GenerateCFlags(const ProjectOptions *options) {
  if (!options) return nullptr;
  FlagBuffer flags(kFlagBufferSize);
  if (!flags.text) return nullptr;
  if (options->compiler_flags) flags.Append(options->compiler_flags->c_flags);
  AppendMpiIncludeFlags(options, &flags);
  return flags.Release();
}

namespace {

// The flags of the code generation options `g`.
void AppendCodegenOptions(const CodeGenerationOptions *g, const CompilerFamily *family, FlagBuffer *buffer) {
  FlagBuffer &flags = *buffer;
  if (g->debugging != 0) flags.Append(family ? family->debug_flags : GnuFamily()->debug_flags);
  if (g->profiling != 0) flags.Append(" -pg");
  if (g->optimization_mode >= 1 && g->optimization_mode <= 4)
    flags.Append(kOptimizationFlags[g->optimization_mode]);
  if (g->aggressive_loops != 0)
    flags.Append(
        " -fgraphite-identity -floop-interchange -floop-strip-mine -floop-block "
        "-floop-parallelize-all");
  if (g->link_time_optimization != 0) flags.Append(" -flto");
  if (g->processor && strcmp(g->processor, "generic") != 0) {
    flags.Append(" -mtune=");
    flags.Append(g->processor);
    if (g->cpu_specific == 1) {
      flags.Append(" -march=");
      flags.Append(g->processor);
    }
  }
  if (g->memory_model && strcmp(g->memory_model, "Default (small)") != 0) {
    flags.Append(" -mcmodel=");
    flags.Append(g->memory_model);
  }
}

}  // namespace

char *GenerateCodegenFlags(const ProjectOptions *options, const CompilerFamily *family) {
  if (!options) return nullptr;
  FlagBuffer flags(kCodegenBufferSize);
  if (!flags.text) return nullptr;
  const CodeGenerationOptions *g = options->code_generation;
  if (g) AppendCodegenOptions(g, family, &flags);
  // Every object of a shared library is linked into it: code that reaches a
  // module variable must be position independent, or the link fails.
  if (options->type == 1) flags.Append(" -fPIC");
  return ForFamily(flags.Release(), 0, family);
}

char *GetMPIIncludeFlags() {
  // MPICH first, then Open MPI. "not found" covers both an unknown package
  // and a missing pkg-config.
  static const char *const kQueries[] = {"pkg-config mpich-fort --cflags",
                                         "pkg-config ompi-fort --cflags"};
  for (const char *query : kQueries) {
    char *text = ExecuteAndCaptureExternal(query);
    if (IsUsableAnswer(text)) return text;
    HeapFree(0, 0, text);
  }
  return nullptr;
}

