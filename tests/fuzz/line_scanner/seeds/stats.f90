! Third link of the module chain.
module stats
  use constants, only: dp
  use vectors, only: vsum
  implicit none
contains
  pure function mean(v) result(m)
    real(dp), intent(in) :: v(:)
    real(dp) :: m
    m = vsum(v) / size(v)
  end function mean
end module stats
