/* Called from Fortran through ISO_C_BINDING. */
#include <math.h>

double c_hypot3(double x, double y, double z) { return sqrt(x * x + y * y + z * z); }
