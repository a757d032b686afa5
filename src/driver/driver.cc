#include "driver/driver.h"

// Work in progress: the command loop arrives once the subsystems it drives exist.
void usage(const char *) {}
bool basic_init() { return false; }
void build_makefile(Project *) {}
bool touch_makefile(Project *) { return false; }
bool perform_build(Project *) { return false; }
void CheckDirectories(const char *, const char *, const char *) {}
int DriverMain(int, char **) { return 0; }
