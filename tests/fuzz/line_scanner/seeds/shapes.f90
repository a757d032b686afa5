! A module whose procedure bodies live in a submodule (shapes_impl.f90).
module shapes
  use constants, only: dp
  implicit none
  interface
    module function circle_area(r) result(a)
      real(dp), intent(in) :: r
      real(dp) :: a
    end function circle_area
  end interface
end module shapes
