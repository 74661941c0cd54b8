// Fixed-width decimal fields: the error-information file's exit code and the
// digits of numbered output file names.
#pragma once

// Writes value right-aligned into exactly width characters with leading
// zeros; a negative value puts '-' in the first position and uses the other
// width - 1 positions for the digits of its magnitude. Digits that do not fit
// are dropped from the left. No terminating NUL is written. Returns true when
// the whole number fitted.
bool FormatDigits(char* buffer, int width, long long value);
