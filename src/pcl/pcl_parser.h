// The PCL interpreter's front end: tokens, escape-sequence grammar and the
// routing of every sequence to the command group that carries it out.
#pragma once

#include <cstdint>

class Reader;

// Result of a command that carries out one parameter: the three parse results
// (0 stop, 1 done, 2 input ended inside the token) and one more that tells the
// group handler the parameter character is not known.
constexpr int kUnknownParameter = 3;

// The job entry: resets the printer and installs the token parser.
int PclStartJob(Reader& reader);
// One token per call: 0 stop, 1 call again, 2 input finished.
int PclParse(Reader& reader);

// 1 plus the number of bytes equal to b that follow at once (consumed).
uint16_t CountRepeats(Reader& reader, uint8_t b);
// Discards the rest of an escape sequence whose group or parameter character
// c is unknown and counts it as invalid.
int SkipUnknownSequence(Reader& reader, uint8_t c);
// Reads and discards count data bytes (none when count is not positive).
// 1, or 2 when the input ends first.
int SkipData(Reader& reader, int32_t count);

// Group handlers, one per escape group; each carries out one parameter per
// call and stays in the Reader's callback slot while a combined sequence
// continues.
int GroupAmpA(Reader& reader);
int GroupAmpB(Reader& reader);
int GroupAmpC(Reader& reader);
int GroupAmpD(Reader& reader);
int GroupAmpF(Reader& reader);
int GroupAmpK(Reader& reader);
int GroupAmpL(Reader& reader);
int GroupAmpN(Reader& reader);
int GroupAmpP(Reader& reader);
int GroupAmpR(Reader& reader);
int GroupAmpS(Reader& reader);
int GroupAmpT(Reader& reader);
int GroupAmpU(Reader& reader);
int GroupAmpV(Reader& reader);
int GroupStarB(Reader& reader);
int GroupStarC(Reader& reader);
int GroupStarI(Reader& reader);
int GroupStarL(Reader& reader);
int GroupStarM(Reader& reader);
int GroupStarP(Reader& reader);
int GroupStarR(Reader& reader);
int GroupStarS(Reader& reader);
int GroupStarT(Reader& reader);
int GroupStarV(Reader& reader);
int GroupFontS(Reader& reader);  // ESC (s and ESC )s
int GroupFontF(Reader& reader);  // ESC (f and ESC )f

// The catalogue of recognised but unsupported sequences (unsupported.cpp).
// Reports the parameter param of group (with -w), skips its data where the
// catalogue says so and returns 1 (or 2 when the data run past the input).
// Returns kUnknownParameter when the sequence is not in the catalogue, and 1
// without a message when the value makes the sequence an accepted no-op.
int PclUnsupported(Reader& reader, const char* group, uint8_t param);
// ESC Y and ESC Z.
void PclUnsupportedTwoCharacter(uint8_t c);
