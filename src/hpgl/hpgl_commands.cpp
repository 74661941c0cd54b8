// The HP-GL/2 command table: the recognised mnemonics with their handlers
// and flags, the hash lookup and the direct table made from it, and the
// error hook. Executing a command with its flags is inline in the state
// header, for the command loop.
#include <cstdio>

#include "driver/messages.h"
#include "hpgl/hpgl_state.h"

namespace Hpgl {
const HpglCommand* gDirectCommands[32][32];
uint32_t errorCount = 0;
int lastError = 0;
}  // namespace Hpgl

namespace {

// The handlers get only the parameters, so the two letters come from gHpgl.mnemonic, which must
// still name the running command. The longest line made here is 35 characters, well within the
// buffer.
void Report(const char* text) {
  if (!WarningsOn()) return;
  char line[64];
  std::snprintf(line, sizeof line, "%s%c%c\n", text, gHpgl.mnemonic[0], gHpgl.mnemonic[1]);
  PrintWarning(line);
}

void Nop(const HpglParams&) { Report("NOP called for HP-GL/2 command: "); }
void Unsupported(const HpglParams&) { Report("Unsupported HP-GL/2 command: "); }

struct Entry {
  char name[3];
  HpglHandler handler;
  uint32_t flags;
};

using namespace Hpgl;

// Order matters: when two names fall on one slot the earlier entry keeps it, so check the slot of
// a new name. FI has key 2314 and NP 2577, and both leave 210 when divided by 263.
constexpr Entry kEntries[] = {
    // Implemented, NOP and unsupported, grouped by flags.
    {"CP", CmdCP, 0},
    {"PP", Unsupported, 0},
    {"AD", CmdAD, 0x0002}, {"CF", CmdCF, 0x0002}, {"DI", CmdDI, 0x0002},
    {"DR", CmdDR, 0x0002}, {"DV", CmdDV, 0x0002}, {"ES", CmdES, 0x0002},
    {"FI", CmdFI, 0x0002}, {"FN", CmdFN, 0x0002}, {"LO", CmdLO, 0x0002},
    {"SA", CmdSA, 0x0002}, {"SD", CmdSD, 0x0002}, {"SI", CmdSI, 0x0002},
    {"SL", CmdSL, 0x0002}, {"SR", CmdSR, 0x0002}, {"SS", CmdSS, 0x0002},
    {"TD", CmdTD, 0x0002}, {"FT", CmdFT, 0x0002}, {"RF", CmdRF, 0x0002},
    {"SV", CmdSV, 0x0002},
    {"CR", Nop, 0x0002}, {"CT", Nop, 0x0002}, {"DL", Nop, 0x0002}, {"EC", Nop, 0x0002},
    {"FR", Nop, 0x0002}, {"MG", Nop, 0x0002}, {"MT", Nop, 0x0002}, {"NR", Nop, 0x0002},
    {"OE", Nop, 0x0002}, {"OH", Nop, 0x0002}, {"OI", Nop, 0x0002}, {"OP", Nop, 0x0002},
    {"OS", Nop, 0x0002}, {"PC", Nop, 0x0002}, {"PS", Nop, 0x0002}, {"QL", Nop, 0x0002},
    {"RP", Nop, 0x0002}, {"VS", Nop, 0x0002},
    {"BR", Unsupported, 0x0002}, {"BZ", Unsupported, 0x0002}, {"MC", Unsupported, 0x0002},
    {"SB", Unsupported, 0x0002},
    {"LT", CmdLT, 0x0006},
    {"PG", Nop, 0x0006},
    {"CI", CmdCI, 0x0008},
    {"EA", CmdEA, 0x000A}, {"EP", CmdEP, 0x000A}, {"ER", CmdER, 0x000A},
    {"EW", CmdEW, 0x000A}, {"FP", CmdFP, 0x000A}, {"PM", CmdPM, 0x000A},
    {"RA", CmdRA, 0x000A}, {"RR", CmdRR, 0x000A}, {"WG", CmdWG, 0x000A},
    {"LB", CmdLB, 0x0012},
    {"DT", CmdDT, 0x0040},
    {"SM", CmdSM, 0x0080},
    {"PA", CmdPA, 0x0200},
    {"PE", CmdPE, 0x0402},
    {"DF", CmdDF, 0x0806}, {"IN", CmdIN, 0x0806}, {"IP", CmdIP, 0x0806}, {"IR", CmdIR, 0x0806},
    {"IW", CmdIW, 0x0806}, {"RO", CmdRO, 0x0806}, {"SC", CmdSC, 0x0806}, {"AC", CmdAC, 0x0806},
    {"LA", CmdLA, 0x0806}, {"PW", CmdPW, 0x0806}, {"SP", CmdSP, 0x0806},
    {"BP", Nop, 0x0806}, {"GV", Nop, 0x0806},
    {"WU", CmdWU, 0x080A}, {"TR", CmdTR, 0x080A},
    {"AA", CmdAA, 0x1000}, {"AR", CmdAR, 0x1000}, {"AT", CmdAT, 0x1000}, {"RT", CmdRT, 0x1000},
    {"PU", CmdPU, 0x1200},
    {"PR", CmdPR, 0x2200},
    {"PD", CmdPD, 0x4200},
    {"UL", CmdUL, 0x880A},
    // Their slots are taken by FI and CF, so these two are never found.
    {"NP", Nop, 0x0002},
    {"ST", Nop, 0x0002},
};
constexpr int kEntryCount = sizeof kEntries / sizeof kEntries[0];
constexpr int kSlots = 264;

// Capital letters span less than 32 codes, so different pairs of them give different keys: CP is
// 67 * 32 + 80 + 1 = 2225. The largest result for two bytes, 8416, fits 16 bits.
uint16_t Key(uint8_t c1, uint8_t c2) { return static_cast<uint16_t>(c1 * 32 + c2 + 1); }

struct HashTable {
  struct Slot {
    uint16_t key;
    // Index 0 is a real entry, CP, so it cannot mark an empty slot.
    uint16_t index;  // 0xFFFF: empty
  } slots[kSlots];
  HpglCommand commands[kEntryCount];
  HashTable() {
    for (Slot& s : slots) s = {0, 0xFFFF};
    for (int i = 0; i < kEntryCount; ++i) {
      commands[i] = {kEntries[i].handler, kEntries[i].flags};
      uint16_t key = Key(static_cast<uint8_t>(kEntries[i].name[0]), static_cast<uint8_t>(kEntries[i].name[1]));
      // The remainder is 0 to 262, so slots 1 to 263 are used and slot 0 stays empty.
      Slot& s = slots[key % 263 + 1];
      if (s.index != 0xFFFF) continue;  // the first holder keeps the slot
      s = {key, static_cast<uint16_t>(i)};
    }
  }
};
const HashTable gTable;

const HpglCommand* HashLookup(uint8_t c1, uint8_t c2) {
  uint16_t key = Key(c1, c2);
  const HashTable::Slot& s = gTable.slots[key % 263 + 1];
  if (s.index == 0xFFFF || s.key != key) return nullptr;
  return &gTable.commands[s.index];
}

// Fills the direct table from the hash, after the hash is made.
struct DirectTable {
  DirectTable() {
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j)
        Hpgl::gDirectCommands[i][j] = HashLookup(static_cast<uint8_t>(0x40 + i), static_cast<uint8_t>(0x40 + j));
  }
};
const DirectTable gDirect;

}  // namespace

namespace Hpgl {

const HpglCommand* Lookup(uint8_t c1, uint8_t c2) { return HashLookup(c1, c2); }

// Only records the error; the caller decides whether to return or, like CmdIW with surplus
// parameters, to carry on. A later error replaces lastError.
bool Error(int n) {
  ++errorCount;
  lastError = n;
  return true;
}

}  // namespace Hpgl
