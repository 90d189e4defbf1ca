/*
 * Hands the command line to qm::run and returns its exit code.
 */
#include "src/app/entry.h"

int main(int argc, char** argv) { return qm::run(argc, argv); }
