// The run sequence: start-up, the conversion job, teardown and the exit code.
#pragma once

// Runs one conversion job for the given arguments and returns the exit code.
// lastInProcess: the process ends right after (the program's own run), so
// memory the operating system takes back at exit may be left to it.
int RunMorvex(int argc, char** argv, bool lastInProcess = false);
// Runs the conversion once the objects exist. Returns Writer::Finish's result.
bool ProcessJob();
