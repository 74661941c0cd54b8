// Page and cursor control: printer reset, positioning, margins, motion
// indexes, page size and length, orientation and print direction, units of
// measure, push and pop, picture frame.
#pragma once

#include <cstdint>

class Reader;

// Printer reset (ESC E, the end of a UEL, job start). Nonzero when parsing
// goes on.
int PclReset(Reader& reader);
// Puts the cursor on the first line when a reset left that pending.
void FirstLinePlacement();

// ESC &a#C, #H, #R, #V and ESC *p#X, #Y.
int PclCursorPosition(Reader& reader, uint8_t param);
int PclDuplexSide(Reader& reader);                       // ESC &a#G
int PclHorizontalMargin(Reader& reader, uint8_t param);  // ESC &a#L, #M
int PclPrintDirection(Reader& reader);                   // ESC &a#P
int PclPushPop(Reader& reader);                          // ESC &f#S
int PclLineTermination(Reader& reader);                  // ESC &k#G
int PclSetHmi(Reader& reader);                           // ESC &k#H
int PclPageSize(Reader& reader, int32_t code);           // ESC &l#A
int PclSetVmi(Reader& reader);                           // ESC &l#C
int PclLinesPerInch(Reader& reader);                     // ESC &l#D
int PclTopMargin(Reader& reader);                        // ESC &l#E
int PclTextLength(Reader& reader);                       // ESC &l#F
int PclPaperSource(Reader& reader);                      // ESC &l#H
int PclPerforationSkip(Reader& reader);                  // ESC &l#L
int PclOrientation(Reader& reader);                      // ESC &l#O
int PclPageLength(Reader& reader);                       // ESC &l#P
int PclRegistration(Reader& reader, uint8_t param);      // ESC &l#U, #Z
int PclCopies(Reader& reader);                           // ESC &l#X
int PclFlushPages(Reader& reader);                       // ESC &r#F
int PclEndOfLineWrap(Reader& reader);                    // ESC &s#C
int PclUnitOfMeasure(Reader& reader);                    // ESC &u#D
int PclPictureFrame(Reader& reader, uint8_t param);      // ESC *c#K, #L, #T, #X, #Y
void PclClearHorizontalMargins();                        // ESC 9

// A macro environment brought back another orientation or page size: the
// Page takes the page type and orientation of gPcl, and the default margins
// of that page (as ESC &l#O computes them) in both environments.
void PclRestorePageSetup();
// Width of the logical page in tenths of an inch for the current page type
// and orientation.
uint16_t PclLogicalPageWidth();

// The unit of measure that a requested value snaps to.
uint16_t SnapUnitOfMeasure(int16_t value);
