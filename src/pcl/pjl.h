// PJL after a Universal Exit Language and strings embedded in the text.
#pragma once

class Reader;

// Reads the PJL lines that follow ESC %-12345X. 0 stops parsing (input ended).
int ParsePjl(Reader& reader);
// A double quote was read: 1 when the bytes after it formed an embedded
// command that was carried out, 0 when the quote is a printable character.
int ParseEmbedded(Reader& reader);
// Two '@' in Tobit mode (the second one consumed): copies the command line.
int CopyTobitLine(Reader& reader);
