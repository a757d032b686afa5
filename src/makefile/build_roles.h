#pragma once
// What the makefile does with a file of a project, decided by its extension
// alone through one table (a row per extension, compared without regard to
// ASCII case; the extension as GetExtension gives it). The roles carry the
// names of the classification they agree with (depends/classify.h): a
// directly compiled Fortran file, a C file that is not a header, a resource
// file, a project file, an object file, a library file; every other
// extension (Fortran include files, C headers, anything unknown) has no role.

enum BuildRole {
  ROLE_NONE = 0,                    // not built, not linked
  ROLE_DIRECTLY_COMPILED_FORTRAN,   // compiled with $(FC) into an object
  ROLE_C_FILE,                      // compiled with $(CC) into an object
  ROLE_RESOURCE_FILE,               // accepted, no rule
  ROLE_PROJECT_FILE,                // a sub-project: its makefile and target
  ROLE_OBJECT_FILE,                 // a link input as it stands
  ROLE_LIBRARY_FILE,                // a link input after every other one
};

// The role of the file stored under `name`; ROLE_NONE for null.
BuildRole GetBuildRole(const char *name);

// The extension a Fortran source is copied to before it is compiled, for the
// extensions the compiler does not take ("f" for f77, ftn77, ftn; "f90" for
// ftn90); null for every other name and for null.
const char *GetCompilableCopyExtension(const char *name);

// 1 when the role is one the makefile compiles into an object (a directly
// compiled Fortran file or a C file that is not a header), else 0.
inline int IsCompiledRole(BuildRole role) {
  return role == ROLE_DIRECTLY_COMPILED_FORTRAN || role == ROLE_C_FILE ? 1 : 0;
}
