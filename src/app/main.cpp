#include "driver/run.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  platform::InstallStopHandlers();
  int code = RunMorvex(argc, argv, true);
  // A run stopped by SIGTERM, SIGINT or SIGHUP has cleaned up like a failed
  // job; it now ends by that signal so that its caller sees how it ended.
  platform::EndIfStopped();
  return code;
}
