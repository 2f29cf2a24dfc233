/*
 * Runs KqzipMain on the standard streams and returns its code.
 */
#include "tools/kqzip/kqzip.h"

int main(int argc, char** argv) { return KqzipMain(argc, argv, stdout, stderr); }
