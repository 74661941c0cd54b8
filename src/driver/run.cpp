#include "driver/run.h"

#include "driver/messages.h"

int RunMorvex(int, char**) {
  PrintUnsigned("\nExit Code: ", GetExitCode());
  PrintPair("", "\n");
  FlushMessages();
  return GetExitCode();
}

bool ProcessJob() { return true; }
