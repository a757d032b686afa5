#pragma once
// Compiler flag texts: what the generated makefile gives the compilers, and
// what the preprocessor runs with before a scan, so that both see the same
// flags.
//
// The three generators turn a project's options into the flag texts of the
// GNU compilers. Each added flag begins with one space, so a text is empty,
// or the user's own flags followed by space-led flags, or (with no user flags)
// begins with a space. The Fortran and C texts hold at most 4095 bytes, the
// code-generation text at most 1023; anything beyond is cut off.

struct CompilerFamily;
struct ProjectOptions;

// The Fortran flags (PRJ_FFLAGS): the user's Fortran flags, then line length,
// real kind, Cray pointers, run-time checks, OpenMP, zero initialisation,
// coarrays, preprocessor, standard, exception traps and summary, and the MPI
// compile flags when MPI is linked. Null when memory runs out. free() it.
// With a `family` (compiler_family.h; null: GNU), the flags the options add
// are those it takes; the user's own flags stay as they are written.
char *GenerateFortranFlags(const ProjectOptions *options, const CompilerFamily *family = nullptr);

// The C flags (PRJ_CFLAGS): the user's C flags, then the MPI compile flags
// when MPI is linked. Null when memory runs out. free() it.
char *GenerateCFlags(const ProjectOptions *options);

// The code-generation flags (OPTFLAGS): debugging, profiling, optimisation
// mode, loop optimisations, link-time optimisation, processor and memory
// model, and -fPIC for a shared library. Null when memory runs out. free()
// it. With a `family` (null: GNU), its debugging flags and only the flags
// it takes.
char *GenerateCodegenFlags(const ProjectOptions *options, const CompilerFamily *family = nullptr);

// The compile flags of an installed MPI library as pkg-config gives them
// (mpich-fort, else ompi-fort), with the line end pkg-config printed. Null
// when neither package is known or pkg-config cannot run. HeapFree() it.
char *GetMPIIncludeFlags();

