// Console messages and the process exit code.
//
// Every message starts with "\n" and carries no line end of its own; the run
// prints one final "\n" before the process ends. Errors, "Skipping" lines and
// progress lines always print; warnings only when -w is on.
#pragma once

#include <cstdint>

// The exit code: 0 at start, and the first failure recorded wins.
// A stop signal (SIGTERM, SIGINT, SIGHUP) counts as a failure that overrides
// every other: once one has arrived, the code is kStopCodeBase + the signal
// number, so that every check for a recorded code also stops the run and
// teardown cleans up as after a failure.
constexpr uint16_t kStopCodeBase = 128;
uint16_t GetExitCode();
// The signal that stops the run, 0 when none.
int StopSignalNumber();
void SetExitCode(uint16_t code);
void ForceExitCode(uint16_t code);
void ResetExitCodeForTests();

// Writes prefix and text back to back to standard output.
void PrintPair(const char* prefix, const char* text);
// Writes prefix followed by the number in decimal.
void PrintSigned(const char* prefix, long long value);
void PrintUnsigned(const char* prefix, unsigned long long value);
void FlushMessages();

// True when warnings and progress details are wanted (-w).
bool WarningsOn();

// "\nERROR: " + text.
void PrintError(const char* text);
// "\nWARNING: " + text, only with -w.
void PrintWarning(const char* text);
// "\nWARNING: " + text, always (the few warnings that print without -w).
void PrintWarningAlways(const char* text);
// "\nHINT: " + text.
void PrintHint(const char* text);
// "\nSkipping " + text.
void PrintSkipping(const char* text);

// Reports why the last operating-system call failed on the named file: the
// name, then "\nOS errno=" and the error number. A too-many-open-files error
// forces exit code 5. Always returns false so that callers can return it.
bool ReportOsError(const char* name);

// The common shape of a failed file operation: "\nERROR: " + action, the
// exit code (first failure wins), then the OS error report for the name.
bool FileError(const char* action, uint16_t code, const char* name);

// PCL token warnings: "\nWARNING: Invalid token <ESC>" + group + value +
// terminator + " - "; the caller prints the reason behind it. Callers check
// WarningsOn() first.
void WarnInvalidToken(const char* groupText, long value, char terminator);
void WarnUnsupportedToken(const char* groupText, long value, char terminator);
