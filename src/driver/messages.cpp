/*
 * Keeps the run's exit code and prints its console messages to standard output. A stop signal
 * enters the code only when GetExitCode is called; from then on SetExitCode and ForceExitCode
 * leave it alone. The file error reports ask for the code first and stay silent after a stop.
 */
#include "driver/messages.h"

#include <cstdio>

#include "driver/settings.h"
#include "platform/file.h"
#include "platform/signals.h"

namespace {
uint16_t exitCode = 0;
bool stopped = false;  // the stop signal has been turned into the exit code
}

uint16_t GetExitCode() {
  // Only the first signal seen is taken, replacing any earlier failure: signal 15 gives 128 + 15 =
  // 143.
  if (!stopped && platform::StopSignal() != 0) {
    stopped = true;
    exitCode = static_cast<uint16_t>(kStopCodeBase + platform::StopSignal());
  }
  return exitCode;
}

int StopSignalNumber() { return platform::StopSignal(); }

void SetExitCode(uint16_t code) {
  if (exitCode == 0) exitCode = code;
}

void ForceExitCode(uint16_t code) {
  // A code forced before GetExitCode has noticed a signal is still replaced by the stop code at
  // the next call.
  if (!stopped) exitCode = code;
}

void ResetExitCodeForTests() {
  // The signal itself is not cleared here; while StopSignal still reports one, the next
  // GetExitCode sets the stop code again.
  exitCode = 0;
  stopped = false;
}

void PrintPair(const char* prefix, const char* text) {
  std::fputs(prefix, stdout);
  std::fputs(text, stdout);
}

void PrintSigned(const char* prefix, long long value) {
  std::printf("%s%lld", prefix, value);
}

void PrintUnsigned(const char* prefix, unsigned long long value) {
  std::printf("%s%llu", prefix, value);
}

void FlushMessages() { std::fflush(stdout); }

bool WarningsOn() { return (gSettings.flags2 & Settings::warnings) != 0; }

void PrintError(const char* text) { PrintPair("\nERROR: ", text); }

void PrintWarning(const char* text) {
  if (WarningsOn()) PrintPair("\nWARNING: ", text);
}

void PrintWarningAlways(const char* text) { PrintPair("\nWARNING: ", text); }

void PrintHint(const char* text) { PrintPair("\nHINT: ", text); }

void PrintSkipping(const char* text) { PrintPair("\nSkipping ", text); }

bool ReportOsError(const char* name) {
  // A call cut short by the stop is no failure of its own to report.
  if (GetExitCode() >= kStopCodeBase) return false;
  int err = platform::LastError();
  // Forced, because FileError has already recorded its own code, which SetExitCode would keep.
  if (platform::IsOutOfHandles(err)) ForceExitCode(5);
  PrintPair("", name);
  PrintUnsigned("\nOS errno=", static_cast<unsigned>(err));
  return false;
}

bool FileError(const char* action, uint16_t code, const char* name) {
  if (GetExitCode() >= kStopCodeBase) return false;
  PrintError(action);
  SetExitCode(code);
  return ReportOsError(name);
}

// The kind brings its own trailing space; "&l", 6 and 'D' print as <ESC>&l6D.
static void WarnToken(const char* kind, const char* groupText, long value, char terminator) {
  std::printf("\nWARNING: %stoken <ESC>%s%ld%c - ", kind, groupText, value, terminator);
}

void WarnInvalidToken(const char* groupText, long value, char terminator) {
  WarnToken("Invalid ", groupText, value, terminator);
}

void WarnUnsupportedToken(const char* groupText, long value, char terminator) {
  WarnToken("Unsupported ", groupText, value, terminator);
}
