/*
 * Hands the process arguments to Run, which decides the exit code.
 */
#include <iostream>

#include "tools/fspack/fspack.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return fspack::Run(args, std::cout, std::cerr);
}
