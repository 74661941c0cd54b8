// The PCL interpreter's entry points.
#pragma once

class Reader;

// The job entry: resets the printer and installs the token parser.
int PclStartJob(Reader& reader);
// One token per call: 0 stop, 1 call again, 2 input finished.
int PclParse(Reader& reader);
