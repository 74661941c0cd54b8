/*
 * Turns switches, a configuration file and the command line into a Settings record, and sets the
 * resolution globals and the pool's total and reserve on the way. ParseCommandLine drives the
 * work: it finds the home directory, has the configuration text split into switches, then applies
 * the arguments, so a later switch can override an earlier one. Both sources pass through
 * ParseSwitch, which edits its text in place. Once the switches are in, file names, formats,
 * sub-type letters and resolution are settled in that order, each step relying on the one before.
 * Parsing has to come before the pool's first allocation, because -b is ignored once an arena
 * exists.
 */
#include "driver/settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/messages.h"
#include "driver/pool.h"
#include "platform/file.h"

Settings gSettings;
uint16_t gDpi = 200;
// Must match gDpi: 36000 / 200 = 180.
uint16_t gUnitsPerDot = 180;

// Sets both globals together so that they cannot drift apart. The dpi must not be 0, as it is the
// divisor; 200 gives 180 units per dot and 300 gives 120.
void SetDpi(uint16_t dpi) {
  gDpi = dpi;
  gUnitsPerDot = static_cast<uint16_t>(36000 / dpi);
}

// The resolution globals live outside Settings, so assigning a fresh record does not reset them
// and SetDpi has to follow.
void ResetSettings() {
  gSettings = Settings();
  SetDpi(200);
}

namespace {

// The most that is taken from a configuration file, in bytes; text beyond it is not parsed.
constexpr size_t kConfigMax = 5120;

// The format names the -I and -O switches look for, in search order, and the
// extensions that select a format by file name (index + 1 = format code).
struct FormatName {
  const char* name;
  int32_t code;
};
// Codes are given explicitly here, so the order matters only for the search: when an argument
// holds two names, the earlier entry wins.
constexpr FormatName kInputNames[] = {{"PCL", Settings::inPcl}, {"RAW", Settings::inRaw}, {"BMP", Settings::inBmp},
                                      {"PCX", Settings::inPcx}, {"DCX", Settings::inDcx}, {"TIF", Settings::inTif},
                                      {"GP3", Settings::inGp3}};
constexpr FormatName kOutputNames[] = {{"PCL", Settings::outPcl}, {"RAW", Settings::outRaw}, {"BMP", Settings::outBmp},
                                       {"PCX", Settings::outPcx}, {"DCX", Settings::outDcx}, {"TIF", Settings::outTif},
                                       {"PDF", Settings::outPdf}, {"GP3", Settings::outGp3}, {"GP4", Settings::outGp4}};
constexpr const char* kInputExtensions[] = {"pcl", "raw", "bmp", "pcx", "dcx", "tif", "gp3"};
// Position decides the code here: gp4 at index 7 yields 8 and gp3 at index 8 yields 9. The order
// therefore cannot simply be changed to match the names table above.
constexpr const char* kOutputExtensions[] = {"pcl", "raw", "bmp", "pcx", "dcx", "tif", "pdf", "gp4", "gp3"};

// Copies text into a fixed field, cutting it to fit.
void CopyText(char* dst, size_t size, const char* src) {
  // The size must be at least 1, since the terminator takes one byte: a field of 4 keeps "con" of
  // "control". Source and field must not overlap.
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}
template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
  CopyText(dst, N, src);
}

// True when the whole text fits the field; copies it then.
template <size_t N>
bool CopyWhole(char (&dst)[N], const char* src) {
  // The longest text that fits has N - 1 characters. On false the field keeps its old content, so
  // the caller can still report or ignore the failure.
  if (std::strlen(src) >= N) return false;
  std::strcpy(dst, src);
  return true;
}

// Appends the whole text or nothing. The count n + 1 carries the terminator along, which is why
// used + n must stay below size.
bool AppendText(char* dst, size_t size, const char* src) {
  size_t used = std::strlen(dst);
  size_t n = std::strlen(src);
  if (used + n >= size) return false;
  std::memcpy(dst + used, src, n + 1);
  return true;
}

// The C library's decimal conversion: leading blanks skipped, an optional
// sign, digits; anything else reads as 0. Saturates instead of overflowing.
long ReadNumber(const char* text) { return std::strtol(text, nullptr, 10); }

void UpperCase(char* text) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
  // char above 127 may become.
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The position just behind the last path separator (0 when there is none).
size_t NameStart(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (platform::IsSeparator(path[i])) start = i + 1;
  }
  return start;
}

bool HasSeparator(const char* text) {
  for (; *text != '\0'; ++text) {
    if (platform::IsSeparator(*text)) return true;
  }
  return false;
}

// The extension of the file-name part (without its dot), or null.
const char* Extension(const char* path) {
  // The search starts at the file name, so a dot in a directory name does not count. A name that
  // ends in a dot yields an empty string, not null. The result points into the given path.
  const char* dot = std::strrchr(path + NameStart(path), '.');
  return dot == nullptr ? nullptr : dot + 1;
}

bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Upper(*a) != Upper(*b)) return false;
  }
  // Equal only when both texts ended together; "tif" against "tiff" stops at a terminator and an
  // 'f'.
  return *a == *b;
}

// Returns 0 for a missing or unknown extension, which callers treat as no format; that is why the
// codes start at 1.
int32_t FormatByExtension(const char* ext, const char* const* table, size_t count) {
  if (ext == nullptr) return 0;
  for (size_t i = 0; i < count; ++i) {
    if (SameText(ext, table[i])) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

// -I and -O: the first name of the table found anywhere in the argument.
template <size_t N>
int32_t FormatBySwitch(char* text, const FormatName (&table)[N]) {
  // Changes the argument itself, so the error messages of -I and -O show it in capitals.
  UpperCase(text);
  for (const FormatName& entry : table) {
    if (std::strstr(text, entry.name) != nullptr) return entry.code;
  }
  return 0;
}

// A number argument that is absent: empty, a blank, or a lone "-".
bool NoNumber(const char* text) {
  return text[0] == '\0' || text[0] == ' ' || (text[0] == '-' && text[1] == '\0');
}

// Negative sizes and those from 65535 up become 65532, while 65534 passes unchanged. Text that is
// not a number reads as 0 and is stored as 0.
uint16_t BufferSize(const char* text) {
  long n = ReadNumber(text);
  if (n < 0 || n >= 65535) return 65532;
  return static_cast<uint16_t>(n);
}

// The bit argument may hold several bits at once. The casts narrow the result again, because the
// operators work on int.
void SetFlag(uint16_t& flags, uint16_t bit, bool on) {
  if (on) {
    flags = static_cast<uint16_t>(flags | bit);
  } else {
    flags = static_cast<uint16_t>(flags & ~bit);
  }
}

// Store mode letters (A T P N, and I for soft fonts) for -M, -P and -S.
struct StoreBits {
  uint16_t autoload;
  uint16_t temp;
  uint16_t perm;
  uint16_t byId;  // 0 when the store has no such mode
};

// Letters take effect from left to right: "NT" clears the modes and then sets temp, while "TN"
// ends with none. Temp and perm exclude each other, so setting one clears the other; autoload is
// independent of both. Other letters are skipped without a message.
void StoreLetters(uint16_t& flags, const StoreBits& bits, const char* letters) {
  for (; *letters != '\0'; ++letters) {
    switch (Upper(*letters)) {
      case 'A':
        SetFlag(flags, bits.autoload, true);
        break;
      case 'T':
        SetFlag(flags, bits.temp, true);
        SetFlag(flags, bits.perm, false);
        break;
      case 'P':
        SetFlag(flags, bits.perm, true);
        SetFlag(flags, bits.temp, false);
        break;
      case 'I':
        if (bits.byId != 0) SetFlag(flags, bits.byId, true);
        break;
      case 'N':
        SetFlag(flags, static_cast<uint16_t>(bits.autoload | bits.temp | bits.perm | bits.byId), false);
        break;
      default:
        break;
    }
  }
}

// -MF, -MS, -MS+, -MS-, -MFI, -MSI.
void FaxMode(Settings& settings, const char* mode) {
  // The caller has already upper-cased the text and checked that it starts with F or S, so mode[1]
  // is at worst the terminator.
  bool standard = mode[0] == 'S';
  if (mode[1] == 'I') {
    SetFlag(settings.flags2, Settings::inputFaxModeGiven, true);
    SetFlag(settings.flags2, Settings::inputFaxStandard, standard);
    return;
  }
  SetFlag(settings.flags0, Settings::faxStandard, standard);
  // A plain S counts like S- and clears the bit; F leaves it unchanged, since it only refines
  // standard mode.
  if (standard) SetFlag(settings.flags0, Settings::faxStandardOr, mode[1] == '+');
}

void PrintVersion() {
  PrintSigned("\nVersion number (major): ", 8);
  PrintSigned("\nVersion number (minor): ", 4);
  PrintPair("\nVersion format string : ", "Iall5eTtfHpgl|Oall|MVC|UTL|WNT|x00dpi|Retail");
}

// -b: the pool's total, only while it has no arena yet. The arena's block
// sizes are signed 32-bit, so the total stays below 2 GB.
void SetPoolTotal(long kb) {
  // Zero, negative and non-numeric values are ignored. With an arena in place, freeBytes is a
  // running balance rather than the configured total and must not be overwritten.
  if (kb <= 0 || gPool.arena != nullptr) return;
  constexpr long kMaxKb = 0x7FFFFFFF / 1024;
  // Clamping before the multiplication keeps the product in range: 2097151 KB is 2147482624 bytes.
  if (kb > kMaxKb) kb = kMaxKb;
  gPool.freeBytes = static_cast<uint32_t>(kb) * 1024u;
  PrintUnsigned("\nSystem Memory reset to ", gPool.freeBytes);
}

// Until the arena exists, freeBytes still holds the configured total.
uint32_t PoolTotal() { return gPool.arena != nullptr ? gPool.arenaSize : gPool.freeBytes; }

// -m: memory the font-scaling set-up must leave free, between 0 and the total.
void SetPoolReserve(long kb) {
  if (kb == 0) return;
  long long total = PoolTotal();
  // A positive value is the memory that may be used, a negative one the memory to keep free. With
  // a total of 1601536 bytes, -m1000 reserves 1601536 - 1024000 = 577536 and -m-100 reserves
  // 102400. The signed 64-bit type lets the difference go below 0 before it is clamped. The total
  // is read at this moment, so -b belongs before -m.
  long long reserve = kb > 0 ? total - static_cast<long long>(kb) * 1024 : -static_cast<long long>(kb) * 1024;
  if (reserve < 0) reserve = 0;
  if (reserve > total) reserve = total;
  gPool.reserve = static_cast<uint32_t>(reserve);
  PrintUnsigned("\nMemory reserve reset to ", gPool.reserve);
}

// -z and -Z: a PCX image for the default page or the manual feed. The name is
// kept as written; only its extension is compared without regard to case.
void PcxPage(Settings& settings, char letter, const char* file) {
  const char* ext = Extension(file);
  if (ext != nullptr && SameText(ext, "PCX")) {
    CopyText(settings.pcxPageFile, file);
    return;
  }
  // A rejected file also withdraws the default page, including one that an earlier -Z had enabled.
  SetFlag(settings.flags0, Settings::defaultPcxPage, false);
  std::string text = "\nIgnoring -";
  text += letter;
  text += " switch non-PCX file ";
  PrintPair(text.c_str(), file);
}

}  // namespace

// Tells a path from mode letters for -M, -P and -S. A bare word such as "fonts" has none of these
// marks and is read as letters, so a relative directory needs a separator.
bool IsPathArgument(const char* text) {
  return std::strchr(text, '.') != nullptr || std::strchr(text, ':') != nullptr || HasSeparator(text);
}

// Takes one switch without its dash, in a writable buffer. Only an unknown -I or -O format returns
// false and stops the parsing; unsupported switches are reported and skipped.
bool ParseSwitch(Settings& settings, char* text) {
  // Quotes only group blanks; they are never part of a value.
  char* out = text;
  // Writing in place works because the output position never passes the input position.
  for (const char* in = text; *in != '\0'; ++in) {
    if (*in != '"') *out++ = *in;
  }
  *out = '\0';

  // For an empty switch, arg stays on the terminator instead of pointing past it.
  char* arg = text[0] != '\0' ? text + 1 : text;
  switch (text[0]) {
    // The configuration name was already used by ReadConfigFile, so it is accepted here without
    // effect, like the other letters of this group.
    case '@':
    case 'a':
    case 'e':
    case 'f':
    case 'p':
    case 'x':
      return true;
    case 'A':
      PrintWarningAlways("The older use of the -A switch is no longer supported.");
      return true;
    case 'B':
      settings.iftBufferKb = static_cast<uint8_t>(ReadNumber(arg));
      return true;
    case 'C':
      settings.iftCacheKb = static_cast<uint8_t>(ReadNumber(arg));
      return true;
    case 'D':
      PrintWarningAlways("Use new -J switch in place of older -D switch.");
      return true;
    case 'E': {
      long n = ReadNumber(arg);
      // Clamped before the cast, so a large number becomes 65535 instead of wrapping.
      settings.invalidTokenLimit = static_cast<uint16_t>(n < 0 ? 0 : (n > 65535 ? 65535 : n));
      return true;
    }
    case 'F':
      CopyText(settings.intellifontPath, arg);
      return true;
    case 'G':
      for (const char* d = arg; *d != '\0'; ++d) {
        // A 0 drops the bits collected so far, including those from earlier switches. "13" sets
        // bits 0 and 2, value 5; "103" ends with bit 2 alone, value 4.
        if (*d == '0') settings.fixBits = 0;
        if (*d >= '1' && *d <= '8') settings.fixBits = static_cast<uint8_t>(settings.fixBits | (1u << (*d - '1')));
      }
      return true;
    case 'H':
      // The letter belongs to the format switch given last, so -H has to follow its -I or -O. The
      // memory carries over from the configuration file to the command line.
      if (settings.lastFormatSwitch == 'I') {
        settings.inputType = Upper(arg[0]);
        return true;
      }
      settings.outputType = Upper(arg[0]);
      // The test for an empty argument comes first, because arg[1] would otherwise lie behind the
      // terminator.
      if (arg[0] != '\0' && (arg[1] == '1' || Upper(arg[1]) == 'L')) {
        settings.flags5 = static_cast<uint8_t>(settings.flags5 | Settings::subTypeModifier);
      } else {
        settings.flags5 = static_cast<uint8_t>(settings.flags5 & ~Settings::subTypeModifier);
      }
      return true;
    case 'I': {
      int32_t format = FormatBySwitch(arg, kInputNames);
      if (format == 0) {
        PrintPair("\nUnsupported Input file format switch ", arg);
        return false;
      }
      settings.inputFormat = format;
      settings.lastFormatSwitch = 'I';
      return true;
    }
    case 'O': {
      int32_t format = FormatBySwitch(arg, kOutputNames);
      if (format == 0) {
        PrintPair("\nUnsupported Output file format switch ", arg);
        return false;
      }
      settings.outputFormat = format;
      settings.lastFormatSwitch = 'O';
      return true;
    }
    case 'J':
      SetFlag(settings.flags2, Settings::writeErrorInfo, true);
      // Without a name the program's name is used, and ".err" is added when the name has no dot:
      // -Jjob gives job.err. WriteErrorInfoHook later puts the home path in front.
      CopyText(settings.errorInfoFile, arg[0] != '\0' ? arg : settings.programName);
      if (std::strchr(settings.errorInfoFile, '.') == nullptr) {
        AppendText(settings.errorInfoFile, sizeof settings.errorInfoFile, ".err");
      }
      PrintPair("\nUsing Error Info file ", settings.errorInfoFile);
      return true;
    case 'M':
      // The path test precedes the upper-casing, so a path keeps its case.
      if (IsPathArgument(arg)) {
        CopyText(settings.macroPath, arg);
        return true;
      }
      UpperCase(arg);
      // F and S are not store letters, so they can select the fax mode without ambiguity.
      if (arg[0] == 'F' || arg[0] == 'S') {
        FaxMode(settings, arg);
        return true;
      }
      StoreLetters(settings.flags0, {Settings::macroAutoload, Settings::macroTemp, Settings::macroPerm, 0}, arg);
      return true;
    case 'P':
      if (IsPathArgument(arg)) {
        CopyText(settings.patternPath, arg);
        return true;
      }
      StoreLetters(settings.flags2, {Settings::patternAutoload, Settings::patternTemp, Settings::patternPerm, 0}, arg);
      return true;
    case 'S':
      if (IsPathArgument(arg)) {
        CopyText(settings.softFontPath, arg);
        return true;
      }
      StoreLetters(settings.flags0,
                   {Settings::softFontAutoload, Settings::softFontTemp, Settings::softFontPerm, Settings::softFontById},
                   arg);
      return true;
    case 'Q':
      SetFlag(settings.flags2, Settings::pauseAtEnd, arg[0] != '-');
      return true;
    case 'R':
      if (arg[0] == '-') {
        SetFlag(settings.flags0, Settings::ramDisk, false);
        return true;
      }
      SetFlag(settings.flags0, Settings::ramDisk, true);
      // -R and -R+ keep the current temporary path, while -RD sets it to "D:/".
      if (arg[0] != '\0' && arg[0] != '+') {
        const char drive[4] = {arg[0], ':', '/', '\0'};
        CopyText(settings.tempPath, drive);
      }
      return true;
    case 'T':
      CopyText(settings.tempPath, arg);
      return true;
    case 'V':
      PrintVersion();
      // Parsing goes on after this; ParseCommandLine sees the nonzero exit code after its argument
      // loop and stops the run there.
      ForceExitCode(8);
      return true;
    case 'W':
      CopyText(settings.widthFile, arg);
      return true;
    case 'X':
      CopyText(settings.extOverride, arg);
      return true;
    case 'Z':
      // Set before the call, because PcxPage clears it again when the file is not PCX.
      SetFlag(settings.flags0, Settings::defaultPcxPage, true);
      PcxPage(settings, 'Z', arg);
      return true;
    case 'z':
      PcxPage(settings, 'z', arg);
      return true;
    case 'b':
      SetPoolTotal(ReadNumber(arg));
      return true;
    case 'c':
      CopyText(settings.controlFile, arg[0] != '\0' ? arg : "control.pcl");
      SetFlag(settings.flags0, Settings::useControlFile, true);
      PrintPair("\nUsing Control file ", settings.controlFile);
      return true;
    case 'd': {
      // Only the first character counts, so -d200 gives 2 and -d300 gives 3. An empty argument
      // computes a negative number and lands on 2 through the clamp.
      int factor = arg[0] == '-' ? 2 : arg[0] - '0';
      settings.dpiFactor = static_cast<uint16_t>(factor < 2 ? 2 : (factor > 3 ? 3 : factor));
      return true;
    }
    case 'g':
      SetFlag(settings.flags2, Settings::writeEmb, arg[0] != '-');
      // Clears both variants first, so that repeated -g switches do not leave the two set
      // together.
      SetFlag(settings.flags2, Settings::embVariantF | Settings::embVariantT, false);
      if (Upper(arg[0]) == 'F') SetFlag(settings.flags2, Settings::embVariantF, true);
      if (Upper(arg[0]) == 'T') SetFlag(settings.flags2, Settings::embVariantT, true);
      return true;
    case 'h': {
      long n = ReadNumber(arg);
      settings.iftHandles = static_cast<uint8_t>(n < 3 ? 3 : (n > 255 ? 255 : n));
      return true;
    }
    case 'i':
      // Without a number the current size stays, rather than becoming 0.
      if (!NoNumber(arg)) settings.inputBufferSize = BufferSize(arg);
      return true;
    case 'o':
      if (!NoNumber(arg)) settings.outputBufferSize = BufferSize(arg);
      return true;
    case 'm':
      SetPoolReserve(ReadNumber(arg));
      return true;
    case 'n':
      // Each -n sets both bits anew, so a plain -n clears the two of them.
      SetFlag(settings.flags2, Settings::noNetworkSharing, arg[0] == '-');
      SetFlag(settings.flags2, Settings::networkSharingOnly, arg[0] == '+');
      return true;
    case 'q': {
      int level = arg[0] - '0';
      // Anything outside 0 to 5 becomes 5, as does an empty argument, whose terminator gives a
      // negative level.
      settings.iftDarkness = static_cast<uint8_t>(level < 0 || level > 5 ? 5 : level);
      return true;
    }
    case 'r':
      SetFlag(settings.flags2, Settings::rasterSkip, arg[0] == '-');
      return true;
    case 's': {
      SetFlag(settings.flags0, Settings::shortPages, true);
      bool hasDigit = std::strpbrk(arg, "0123456789") != nullptr;
      // Without a digit, as in "-s" or "-s-", the value is 16. Negative counts are kept within the
      // 16-bit range.
      long n = hasDigit ? ReadNumber(arg) : 16;
      settings.shortPageRows = static_cast<int16_t>(n < -32768 ? -32768 : (n > 32767 ? 32767 : n));
      return true;
    }
    case 'u':
      SetFlag(settings.flags0, Settings::formatsFromExtensions, arg[0] != '-');
      return true;
    case 'w':
      SetFlag(settings.flags2, Settings::warnings, arg[0] != '-');
      return true;
    default:
      PrintPair("\nIgnoring unsupported switch -", text);
      return true;
  }
}

// Splits the text in place into switches and runs them in turn. Characters before a dash are
// skipped, so words outside a switch have no effect. The first switch that fails ends the parsing
// with false.
bool ParseConfigText(Settings& settings, char* text) {
  char* p = text;
  while (*p != '\0') {
    if (*p != '-') {
      ++p;
      continue;
    }
    char* start = ++p;
    bool quoted = false;
    // A blank or control character ends a switch unless it stands inside quotes, so -F"my fonts"
    // stays one switch. The unsigned comparison keeps bytes above 127 in the switch.
    while (*p != '\0' && (quoted || static_cast<unsigned char>(*p) >= '!')) {
      if (*p == '"') quoted = !quoted;
      ++p;
    }
    // Must be noted before the terminator is written below: afterwards the real end looks like a
    // cut, and ++p would step past the buffer.
    bool atEnd = *p == '\0';
    *p = '\0';
    if (!ParseSwitch(settings, start)) return false;
    if (atEnd) break;
    ++p;
  }
  return true;
}

namespace {

// The configuration file: -@name as first argument, else the program's name
// with ".cfg" in the home directory. A file that does not open is no error.
bool ReadConfigFile(Settings& settings, const char* firstArg) {
  std::string wanted;
  if (firstArg != nullptr && firstArg[0] == '-' && firstArg[1] == '@') {
    const char* given = firstArg + 2;
    // A bare name is looked up in the home directory; one with a separator is used as written.
    if (!HasSeparator(given)) wanted = settings.homePath;
    wanted += given;
  } else {
    wanted = std::string(settings.homePath) + settings.programName + ".cfg";
  }
  char name[kPathMax] = {};
  // A name too long for the buffer is treated like a file that does not open: a message, and the
  // run continues with the defaults.
  if (!CopyWhole(name, wanted.c_str())) {
    PrintPair("\nCould not open CFG file ", wanted.c_str());
    return true;
  }

  platform::File file(platform::OpenRead(name));
  if (!file.IsOpen()) {
    PrintPair("\nCould not open CFG file ", name);
    return true;
  }
  PrintPair("\nUsing CFG file ", name);
  char text[kConfigMax + 2];
  long got = platform::Read(file.fd(), text, kConfigMax);
  file.Reset();
  if (got < 0) return FileError("Reading CFG file ", 1, name);
  // The read is limited to kConfigMax, and the buffer has two bytes more, so both terminators fit
  // even after a full read.
  text[got] = '\0';
  text[got + 1] = '\0';
  return ParseConfigText(settings, text);
}

// The -H sub-type letters each output format accepts, and the numbered
// extension some of them select.
struct SubType {
  int32_t format;
  const char* letters;         // accepted letters; '0' stands for none given
  // Entry i pairs with extensions[i]. A null entry ends the list early.
  const char* extLetters[3];   // letters that select a numbered extension
  const char* extensions[3];
};
// Each row accepts '0', so a missing letter passes. An output format without a row, such as raw,
// is not checked at all.
constexpr SubType kOutputSubTypes[] = {
    {Settings::outPcl, "01234", {}, {}},
    {Settings::outBmp, "0F", {}, {}},
    {Settings::outPcx, "0I", {}, {}},
    {Settings::outDcx, "0I", {}, {}},
    {Settings::outTif, "0+-34FG", {"FG"}, {"001"}},
    {Settings::outPdf, "034", {}, {}},
    {Settings::outGp3, "0#*+-=BDJSZ_", {"#DZ_", "B", "JS"}, {"001", "301", "qfx"}},
    {Settings::outGp4, "0#*+-=_", {"#_"}, {"001"}},
};

// Needs the final formats, so it runs after the file names and extensions have been evaluated.
bool CheckSubTypes(Settings& settings) {
  if (settings.inputFormat == Settings::inGp3) {
    // The missing letter is mapped to '0' because strchr finds the terminator when asked for a
    // null character and would accept any list.
    char letter = settings.inputType == 0 ? '0' : settings.inputType;
    if (std::strchr("0*+-=D", letter) == nullptr) {
      const char shown[2] = {settings.inputType, '\0'};
      PrintPair("\nUnsupported input switch -H", shown);
      return false;
    }
  }
  // PCL gets its default letter before the table is searched, so it is checked like a given one.
  if (settings.outputFormat == Settings::outPcl && settings.outputType == 0) settings.outputType = '4';
  for (const SubType& entry : kOutputSubTypes) {
    if (entry.format != settings.outputFormat) continue;
    char letter = settings.outputType == 0 ? '0' : settings.outputType;
    if (std::strchr(entry.letters, letter) == nullptr) {
      const char shown[2] = {settings.outputType, '\0'};
      PrintPair("\nUnsupported output switch -H", shown);
      return false;
    }
    for (int i = 0; i < 3 && entry.extLetters[i] != nullptr; ++i) {
      // The test for 0 again guards against strchr matching the terminator. An override already
      // present wins; otherwise GP3 with 'J' takes "qfx" and with 'B' takes "301".
      if (settings.outputType != 0 && std::strchr(entry.extLetters[i], settings.outputType) != nullptr &&
          settings.extOverride[0] == '\0') {
        CopyText(settings.extOverride, entry.extensions[i]);
      }
    }
  }
  return true;
}

// Returns false so that callers can report and fail in one statement.
bool FileNameTooLong(const char* name) {
  PrintPair("\nFile name too long: ", name);
  return false;
}

}  // namespace

bool ParseCommandLine(Settings& settings, int argc, char** argv) {
  if (GetExitCode() != 0) return false;
  uint32_t total = PoolTotal();
  // The default reserve, cut down to a smaller total. It is set before any switch is read, so -m
  // can replace it.
  gPool.reserve = total < 8192 ? total : 8192;

  // Home path: where the program lives (configuration, control and
  // error-information files are looked for there).
  const char* arg0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::string home = platform::ExecutableDirectory();
  if (home.empty()) home.assign(arg0, NameStart(arg0));
  CopyText(settings.homePath, home.c_str());
  CopyText(settings.programName, arg0 + NameStart(arg0));
  // Drops the program's own extension, so that "tool.exe" leads to "tool.cfg" and "tool.err".
  if (char* dot = std::strrchr(settings.programName, '.')) *dot = '\0';

  const char* first = argc > 1 ? argv[1] : nullptr;
  // With no home directory found, the directory of the named configuration file takes its place.
  // One that does not fit leaves the home path empty.
  if (settings.homePath[0] == '\0' && first != nullptr && first[0] == '-' && first[1] == '@') {
    const char* cfg = first + 2;
    size_t dirLength = NameStart(cfg);
    if (dirLength < sizeof settings.homePath) {
      std::memcpy(settings.homePath, cfg, dirLength);
      settings.homePath[dirLength] = '\0';
    }
  }

  if (argc <= 1) {
    PrintPair("\nPress [ENTER] to continue...", "");
    platform::ReadConsoleChar();
    PrintUsage(settings.programName);
    return false;
  }

  PrintPair("\nHome path is: ", settings.homePath);
  // Read before the arguments, so that the command line has the last word.
  if (!ReadConfigFile(settings, first)) return false;

  int nonSwitch = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-') {
      // ParseSwitch modifies its text, so it works on a copy and argv stays intact. A lone "-"
      // becomes an empty switch.
      std::string copy(arg + 1);
      if (!ParseSwitch(settings, copy.data())) return false;
      continue;
    }
    ++nonSwitch;
    if (nonSwitch == 1) {
      // File names must fit whole, unlike the fields filled by CopyText: a shortened name would
      // mean another file.
      if (!CopyWhole(settings.inputFile, arg)) return FileNameTooLong(arg);
    } else if (nonSwitch == 2) {
      if (!CopyWhole(settings.outputFile, arg)) return FileNameTooLong(arg);
    } else {
      PrintPair("\nIgnoring extra non-switch argument ", arg);
    }
  }
  // Catches exit codes set by switches, such as the 8 from -V, including those in the
  // configuration file.
  if (GetExitCode() != 0) return false;

  if (settings.inputFile[0] == '\0') {
    PrintPair("\nNo Input File specified.", "");
    return false;
  }
  if (settings.outputFile[0] == '\0') {
    // The default output name is the input name without its extension: "fax.pcl" gives "fax". It
    // then has no extension to select a format, so -O is needed.
    CopyText(settings.outputFile, settings.inputFile);
    const char* ext = Extension(settings.outputFile);
    // ext points behind the dot, so ext - 1 is the dot itself, which is overwritten.
    if (ext != nullptr) settings.outputFile[ext - 1 - settings.outputFile] = '\0';
  }

  // With -u the extensions decide, even when -I or -O was given.
  bool fromExtensions = settings.Has0(Settings::formatsFromExtensions);
  const char* inExt = Extension(settings.inputFile);
  if (settings.inputFormat != 0 && !fromExtensions) {
    if (inExt == nullptr) {
      // Codes start at 1 and the table at 0, hence the - 1. With -IPCL, "job" becomes "job.pcl";
      // an extension already present is kept, whatever it is.
      std::string withExt = std::string(".") + kInputExtensions[settings.inputFormat - 1];
      if (!AppendText(settings.inputFile, sizeof settings.inputFile, withExt.c_str())) {
        return FileNameTooLong(settings.inputFile);
      }
    }
  } else {
    settings.inputFormat = FormatByExtension(inExt, kInputExtensions, std::size(kInputExtensions));
    if (settings.inputFormat == 0) {
      if (inExt != nullptr) {
        PrintPair("\nUnsupported Input file format: ", inExt);
      } else {
        PrintPair("\nNo Input file format specified.", "");
      }
      return false;
    }
  }

  const char* outExt = Extension(settings.outputFile);
  int32_t outByExt = FormatByExtension(outExt, kOutputExtensions, std::size(kOutputExtensions));
  if (settings.outputFormat == 0 || fromExtensions) {
    settings.outputFormat = outByExt;
    if (settings.outputFormat == 0) {
      if (outExt != nullptr) {
        PrintPair("\nUnsupported Output file format: ", outExt);
      } else {
        PrintPair("\nNo Output file format specified.", "");
      }
      return false;
    }
  } else if (settings.extOverride[0] == '\0' && outExt != nullptr && outByExt == 0) {
    // When -O sets the format, an extension that matches no format is kept: -OTIF with "out.fax"
    // stores "fax". This comes before CheckSubTypes, which fills only an empty override, so the
    // user's extension wins over a numbered one.
    CopyText(settings.extOverride, outExt);
  }

  if (!CheckSubTypes(settings)) return false;

  if (settings.Has2(Settings::warnings) && settings.fixBits != 0) {
    std::string fixes;
    for (int n = 1; n <= 8; ++n) {
      if (settings.HasFix(n)) {
        fixes += static_cast<char>('0' + n);
        fixes += ' ';
      }
    }
    PrintPair("\nUsing General Fix switch ", fixes.c_str());
  }

  // A factor set by -d is 2 or 3, which gives 200 or 300 dpi.
  uint16_t dpi = static_cast<uint16_t>(100 * settings.dpiFactor);
  SetDpi(dpi);
  // Checked here rather than at the switch, because -d may come after -MS.
  if (settings.Has0(Settings::faxStandard) && dpi != 200) {
    PrintPair("\nUnsupported -Ms switch while not also using -d200 switch.", "");
    return false;
  }
  PrintUnsigned("\nOutput image dpi set to ", dpi);
  PrintUnsigned("x", dpi);
  return true;
}
