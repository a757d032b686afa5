/*
 * Maps a file name to a build role and an optional copy extension by looking its extension up in
 * one table. Both public functions share FindRow, so a name with no extension, an empty one or an
 * unknown one gets ROLE_NONE and a null copy extension.
 */
#include "makefile/build_roles.h"

#include <strings.h>

#include "util/paths.h"

namespace {

struct RoleRow {
  const char *extension;
  BuildRole role;
  const char *copy_extension;  // compiled through a copy with this extension
};

// Fortran: the free- and fixed-form rows of the language table but the
// include extension "inc"; C: its C rows but the header "h".
const RoleRow kRoles[] = {
    {"f90", ROLE_DIRECTLY_COMPILED_FORTRAN, nullptr},
    {"f95", ROLE_DIRECTLY_COMPILED_FORTRAN, nullptr},
    {"f00", ROLE_DIRECTLY_COMPILED_FORTRAN, nullptr},
    {"f03", ROLE_DIRECTLY_COMPILED_FORTRAN, nullptr},
    {"f08", ROLE_DIRECTLY_COMPILED_FORTRAN, nullptr},
    {"ftn90", ROLE_DIRECTLY_COMPILED_FORTRAN, "f90"},
    {"ftn95", ROLE_DIRECTLY_COMPILED_FORTRAN, nullptr},
    {"f", ROLE_DIRECTLY_COMPILED_FORTRAN, nullptr},
    {"f77", ROLE_DIRECTLY_COMPILED_FORTRAN, "f"},
    {"for", ROLE_DIRECTLY_COMPILED_FORTRAN, nullptr},
    {"ftn", ROLE_DIRECTLY_COMPILED_FORTRAN, "f"},
    {"ftn77", ROLE_DIRECTLY_COMPILED_FORTRAN, "f"},
    {"c", ROLE_C_FILE, nullptr},
    {"cpp", ROLE_C_FILE, nullptr},
    {"cxx", ROLE_C_FILE, nullptr},
    {"js", ROLE_C_FILE, nullptr},
    {"rc", ROLE_RESOURCE_FILE, nullptr},
    {"prj", ROLE_PROJECT_FILE, nullptr},
    {"vrprj", ROLE_PROJECT_FILE, nullptr},
    {"o", ROLE_OBJECT_FILE, nullptr},
    {"obj", ROLE_OBJECT_FILE, nullptr},
    {"a", ROLE_LIBRARY_FILE, nullptr},
    {"lib", ROLE_LIBRARY_FILE, nullptr},
    {"dll", ROLE_LIBRARY_FILE, nullptr},
    {"so", ROLE_LIBRARY_FILE, nullptr},
};

// Linear search where the first match wins, compared case-insensitively: an extension "F77"
// matches row "f77", giving the Fortran role and copy extension "f".
const RoleRow *FindRow(const char *name) {
  const char *extension = GetExtension(name);
  if (extension == nullptr || extension[0] == '\0') return nullptr;
  for (const RoleRow &row : kRoles)
    if (strcasecmp(extension, row.extension) == 0) return &row;
  return nullptr;
}

}  // namespace

BuildRole GetBuildRole(const char *name) {
  const RoleRow *row = FindRow(name);
  return row != nullptr ? row->role : ROLE_NONE;
}

// The role and the copy extension are separate columns: "ftn95" is Fortran yet returns null, while
// "ftn90" returns "f90".
const char *GetCompilableCopyExtension(const char *name) {
  const RoleRow *row = FindRow(name);
  return row != nullptr ? row->copy_extension : nullptr;
}
