submodule (Shapes) shapes_impl
  use constants, only: pi
  implicit none
contains
  module function circle_area(r) result(a)
    real(dp), intent(in) :: r
    real(dp) :: a
    a = pi * r * r
  end function circle_area
end submodule shapes_impl
