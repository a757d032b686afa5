module alpha ! comment
  use, intrinsic :: iso_fortran_env
  use beta, only: x; use gamma
  USE :: delta
  include 'common.inc'
  INCLUDE "other.inc"; x = 1
end module alpha
submodule (alpha) alpha_impl
submodule (alpha:alpha_impl) deeper
module procedure f
#include "cpp.h"
!use commented
x = 1 ; y = 2;; use epsilon
