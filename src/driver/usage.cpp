/*
 * Prints the command-line help on the console: the syntax line, then the switches in groups,
 * stopping for a key press between groups. All text goes out through PrintPair, either directly or
 * by way of Line. Nothing here reads or changes Settings, so the ranges and defaults quoted are
 * plain text that must be kept in step with the switch parser by hand.
 */
#include "driver/messages.h"
#include "driver/settings.h"
#include "platform/file.h"

namespace {

// The texts carry their own leading line break, so one without it, such as " (on by default)",
// carries on from the text before.
void Line(const char* text) { PrintPair("", text); }

// Waits for one console character, so that a full screen can be read before the next group pushes
// it away.
void Pause() {
  Line("\nPress [ENTER] to continue...");
  platform::ReadConsoleChar();
}

}  // namespace

void PrintUsage(const char* programName) {
  PrintPair("\n  Syntax:   ", programName);
  Line(" inputfilespec [outputfilespec] [switches]");
  Line("\n  Switches:");
  Line("\n    -@cfgfilespec  Configuration file override (must be first parameter)");
  Line("\n    -c[filename]   Use CONTROL.PCL or specified file to set PCL defaults");
  Line("\n    -Wfilename     Specify an Width Table file to use (no path)");
  Line("\n    -V             Version information request");
  Line("\n    -Ifmt          Input  file format (PCL,RAW,BMP,PCX,DCX,TIF,GP3)");
  Line("\n    -Ofmt          Output file format (PCL,RAW,BMP,PCX,DCX,TIF,PDF,GP4,GP3)");
  Line("\n    -Xext          Specify an output file extention override");
  Line("\n    -X-            Force no use of default extensions");
  Line(" (7 char max)");
  Line("\n    -Hc            Specific Input or Output type");
  // -M is listed three times: here for the fax resolution, and on the next screen for the macro
  // path and for macro support.
  Line("\n    -Mc            FAX Mode Resolution (F,S,S-,S+)");
  Line("\n    -A             Append to the output file");
  Line("\n    -dnnn          Set output image DPI factor (200 or 300, dflt=200 dpi)");
  Line("\n    -s[-]nn        Write out short pages");
  Line("\n    -r[+/-]        Raster data scale by overlaying/skipping lines");
  Line("\n    -u[-]          Use file extension to set the Input/Output format");
  Line("\n    -Zpcxfilespec  Default page using PCX based FAX image");
  Line("\n    -zpcxfilespec  PCX based FAX image for PCL Manual Paper selection");
  Pause();

  Line("\n    -Fpath         Intellifont support file path");
  Line("\n    -Bnn           Intellifont Buffer memory size (10-60 Kb)");
  Line("\n    -Cnn           Intellifont Cache  memory size (10-60 Kb)");
  Line("\n    -hn            Intellifont File handles (3-8, defaults to 8)");
  Line("\n    -qn            Intellifont Darkness level (0-5, defaults to 0)");
  Line("\n    -Spath         Softfont file path");
  Line("\n    -Sc            Softfont file support (None,Autoload,Id,Temp,Perm)");
  Line("\n    -Mpath         Macro file path");
  Line("\n    -Mc            Macro file support (None,Autoload,Temp,Perm)");
  Line("\n    -Ppath         Pattern file path");
  Line("\n    -Pc            Pattern file support (None,Autoload,Temp,Perm)");
  Line("\n    -Tpath         Temp path for swap file (569Kb free)");
  Line("\n    -Rdrv          Force RAM disk drive for fast swap file (569Kb free)");
  Line("\n    -bnnnn         Total system memory available for use (Kb)");
  Line("\n    -m[-]nnn       Memory available during initialization (Kb)");
  Line("\n    -n[+/-]        Force only/no use of Network file sharing");
  Line("\n    -innnnn        Input buffer size (bytes)");
  Line("\n    -onnnnn        Output buffer size (bytes)");
  // The quoted +FAX: marker is put together from several pieces that form one help entry, so their
  // order matters.
  Line("\n    -g[-]          Generate an EMB file of ");
  Line("\"");
  Line("+FAX:");
  Line("\"");
  Line(" embedded strings");
  Pause();

  Line("\n    -Ennnn         Invalid PCL Token error count before failure");
  Line("\n    -Q[+/-]        Pause after processing");
  Line(" (on by default)");
  Line("\n    -w[+/-]        Display warnings on or off");
  // The program name is used again here, to show the default name of the error file with .ERR
  // after it.
  PrintPair("\n    -Jfilename     Error info file (on error create file, dflt is ", programName);
  Line(".ERR)");
}
