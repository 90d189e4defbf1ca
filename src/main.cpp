#include "src/app/entry.h"

int main(int argc, char** argv) { return quillmere::run(argc, argv); }
