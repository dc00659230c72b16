// Program entry.
#include "engine/startup.h"

int main(int argc, char** argv) { return KestrelMain(argc, argv); }
