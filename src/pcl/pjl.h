// PJL after a Universal Exit Language, the strings embedded in the text that
// address the fax software, and the EMB (or Tobit JOB) file they go to.
#pragma once

class Reader;

// Reads the PJL lines that follow ESC %-12345X. 1: PCL follows (the byte at
// the cursor is not PJL); 0 stops parsing (the input ended).
int ParsePjl(Reader& reader);

// A double quote was read: 1 when the bytes after it formed an embedded
// command that was carried out, 0 when the quote is a printable character
// (or, with an exit code recorded, when the command failed).
int ParseEmbedded(Reader& reader);
// "+VER:" and the closing quote: four lines of identification on the page.
int PrintIdentification(Reader& reader);
// "+PCX", a placement letter (C H L P R T, upper case here), ':' and a file
// name: the PCX image is put onto the page.
int PlacePcx(Reader& reader, char letter);
// "+FAX:" and a text: one record in the EMB file.
int RecordFax(Reader& reader);
// Two '@' in Tobit mode (the second one consumed): the command line and the
// cursor position are copied to the JOB file.
int CopyTobitLine(Reader& reader);

// The EMB file (or, with -gT, the Tobit JOB file): created when the Reader is
// built with -g, closed when it is destroyed. false: not created (exit code 45).
bool OpenEmbFile();
void CloseEmbFile();
// The page end mark of the JOB file. false: not written (exit code 44).
bool TobitPageEnd();
