// vrprjtk: the Vendrel Project Toolkit's command-line entry point.
#include "driver/driver.h"

#include "index/index_db.h"

int main(int argc, char **argv) {
  int code = DriverMain(argc, argv);
  RemoveEmptyTemporaryDirectories();
  return code;
}
