#include "driver/run.h"

int main(int argc, char** argv) { return RunMorvex(argc, argv); }
