program calc
  use, intrinsic :: iso_c_binding, only: c_double
  use constants, only: dp
  use shapes, only: circle_area
  use report, only: print_mean
  implicit none
  interface
    function c_hypot3(x, y, z) bind(C, name='c_hypot3') result(h)
      import :: c_double
      real(c_double), value :: x, y, z
      real(c_double) :: h
    end function c_hypot3
    ! From the static library built by the mathlib sub-project.
    subroutine poly_eval(x, y)
      import :: dp
      real(dp), intent(in) :: x
      real(dp), intent(out) :: y
    end subroutine poly_eval
  end interface
  real(dp) :: y

  include 'banner.inc'
  call print_mean([1.0_dp, 2.0_dp, 3.0_dp, 4.0_dp])
  print '(a,f8.4)', ' circle area from the shapes submodule:', circle_area(1.0_dp)
  print '(a,f8.4)', ' hypotenuse from C through ISO_C_BINDING:', c_hypot3(1.0_c_double, 2.0_c_double, 2.0_c_double)
  call poly_eval(2.0_dp, y)
  print '(a,f8.4)', ' polynomial from the mathlib static library:', y
end program calc
