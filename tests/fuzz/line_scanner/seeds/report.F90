! Preprocessed before it is scanned: which module it uses depends on a macro
! set in the project's Fortran flags (-DUSE_STATS).
module report
#ifdef USE_STATS
  use stats, only: mean
#else
  use missing_statistics_module
#endif
  use constants, only: dp
  implicit none
contains
  subroutine print_mean(v)
    real(dp), intent(in) :: v(:)
#ifdef USE_STATS
    print '(a,f8.4)', ' mean via stats <- vectors <- constants:', mean(v)
#endif
  end subroutine print_mean
end module report
