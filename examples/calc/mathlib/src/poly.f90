! An external procedure archived into libmathlib.a by the sub-project.
subroutine poly_eval(x, y)
  implicit none
  integer, parameter :: dp = kind(1.0d0)
  real(dp), intent(in) :: x
  real(dp), intent(out) :: y
  y = 3.0_dp * x * x + 2.0_dp * x + 1.0_dp
end subroutine poly_eval
