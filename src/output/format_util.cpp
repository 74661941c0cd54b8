#include "output/format_util.h"

#include "driver/messages.h"

namespace output {

bool NextPageFile(Writer& writer, bool extensionOnly, const char* error, const char* hint) {
  switch (writer.NextNumberedFile(extensionOnly)) {
    case Writer::kNumberSwitched:
      return true;
    case Writer::kNumberFailed:
      return false;
    case Writer::kNoNumbering:
      break;
  }
  PrintError(error);
  if (hint != nullptr) PrintHint(hint);
  SetExitCode(54);
  return false;
}

}  // namespace output
