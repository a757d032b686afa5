! Second link of the module chain: constants <- vectors <- stats.
module vectors
  use constants, only: dp
  implicit none
contains
  pure function vsum(v) result(s)
    real(dp), intent(in) :: v(:)
    real(dp) :: s
    s = sum(v)
  end function vsum
end module vectors
