! Kinds and constants shared by every module of the sample.
module constants
  implicit none
  integer, parameter :: dp = kind(1.0d0)
  real(dp), parameter :: pi = 3.141592653589793_dp
end module constants
