# Sourced by the runners (run.sh, noop.sh): the CMake + Ninja reference of a
# tree that vrprjtk builds, with the flags its makefile gives the compilers.

# makefile_value MAKEFILE NAME: a macro's value in a generated makefile.
makefile_value() { sed -n "s/^$2=//p" "$1" | head -n 1; }

# cmake_reference_lists MAKEFILE NAME LANGUAGES OUT SOURCE...: writes OUT, a
# CMakeLists.txt that builds the program NAME from the sources (absolute
# paths, in the order given) with the makefile's flags, as vrprjtk wrote
# them for its compilers: OPTFLAGS and PRJ_FFLAGS for Fortran, the C
# compiles' own C_OPTFLAGS when the makefile has them and PRJ_CFLAGS for C.
# CMake adds none of its own (no build type). Its module files go to
# <build>/modules.
cmake_reference_lists() {
  local makefile=$1 name=$2 languages=$3 out=$4 fflags cflags c_optflags=OPTFLAGS
  shift 4
  grep -q '^C_OPTFLAGS=' "$makefile" && c_optflags=C_OPTFLAGS
  fflags="$(makefile_value "$makefile" OPTFLAGS) $(makefile_value "$makefile" PRJ_FFLAGS)"
  cflags="$(makefile_value "$makefile" $c_optflags) $(makefile_value "$makefile" PRJ_CFLAGS)"
  {
    echo "cmake_minimum_required(VERSION 3.20)"
    echo "project($name $languages)"
    echo "set(CMAKE_Fortran_FLAGS \"$fflags\")"
    [[ " $languages " != *" C "* ]] || echo "set(CMAKE_C_FLAGS \"$cflags\")"
    echo "add_executable($name"
    printf '  %s\n' "$@"
    echo ")"
    echo "set_target_properties($name PROPERTIES LINKER_LANGUAGE Fortran"
    echo "  Fortran_MODULE_DIRECTORY \${CMAKE_BINARY_DIR}/modules)"
  } >"$out"
}
