// vrprjtk: the Vendrel Project Toolkit's command-line entry point.
#include "driver/driver.h"

int main(int argc, char **argv) { return DriverMain(argc, argv); }
