// The run sequence: start-up, the conversion job, teardown and the exit code.
#pragma once

// Runs one conversion job for the given arguments and returns the exit code.
int RunMorvex(int argc, char** argv);
// Runs the conversion once the objects exist. Returns Writer::Finish's result.
bool ProcessJob();
