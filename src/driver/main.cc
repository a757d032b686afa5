// vrprjtk: the Vendrel Project Toolkit's command-line entry point.
#include "driver/driver.h"

#include "util/files.h"

int main(int argc, char **argv) {
  int code = DriverMain(argc, argv);
  RemoveEmptyTemporaryDirectories();
  return code;
}
