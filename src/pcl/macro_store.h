// The macro store: the macros a job knows, each backed by a file of the
// macro directory that holds the macro's PCL bytes exactly as they came in
// the stream (no header), ending with the stop command.
//
// File names: "MID" and the id in five digits ("MID00012.mac"); a temporary
// file has '~' for the 'M' and may have its second and third characters
// advanced (~ID00012, ~IE00012 ... ~ZZ00012) to find a free name. Permanent
// files survive the run and are loaded by the next one with -MA.
//
// Several processes may share the directory. Files are only ever created
// (exclusively) and erased, never rewritten; while a definition is recorded
// its file carries an exclusive lock, and a macro is read only once no other
// process holds that lock, so that nobody runs a half-written macro.
#pragma once

#include <cstdint>

#include "driver/pool.h"
#include "driver/settings.h"

struct MacroEntry {
  enum : uint8_t { kTemporary = 0, kPermanent = 1, kLoaded = 2 };
  MacroEntry* next;
  uint16_t nextHandle;
  int16_t id;
  char fileName[9];   // without extension
  uint8_t kind;
  char extension[5];  // ".mac" as the file spells it
};

class MacroStore : public PoolUser {
 public:
  MacroStore();
  ~MacroStore() override;
  MacroStore(const MacroStore&) = delete;
  MacroStore& operator=(const MacroStore&) = delete;

  MacroEntry* Find(int16_t id) const;
  // Puts the macro's file name behind the macro path (Path()); false when
  // there is no such macro.
  bool Select(int16_t id);
  const char* Path() const { return path; }

  // Creates the file of a new definition of id and makes the entry point at
  // it (kind 0). false on failure (reported).
  bool BeginDefinition(int16_t id);
  // Appends recorded bytes. false on failure (reported; the file is removed
  // and the macro forgotten).
  bool Write(const uint8_t* bytes, uint32_t n);
  void CloseFile();
  // A definition that did not end with its stop command: the file is closed
  // and erased whatever the modes say, and the macro forgotten.
  void Abandon(int16_t id);

  void Delete(int16_t id);
  // Deletes every entry whose kind is not above keepAbove.
  void DeleteKinds(uint8_t keepAbove);
  // Kind 0 or 1; entries loaded from the directory keep kind 2.
  void SetKind(int16_t id, uint8_t kind);

  // Waits (one second at a time, a bounded number of times) until no other
  // process is writing the selected file. false after the last attempt
  // (reported, exit code 84).
  bool WaitUntilWritten();

  bool Rebase() override;

  int16_t overlayId = -1;

 private:
  bool Add(int16_t id, uint8_t kind, const char* name, const char* extension);
  void SetName(const char* name, const char* extension);
  void EraseFile(const MacroEntry* entry);
  void Remove(MacroEntry* entry, bool forceErase);
  void Autoload();
  bool CreateFile(const char* name);

  int fileHandle = -1;
  int16_t recordingId = 0;  // the macro whose file is open
  uint16_t headHandle = 0;
  MacroEntry* head = nullptr;
  uint32_t nameSlot = 0;  // where the file name goes in path
  bool shared = true;     // other processes may use the directory: lock
  char path[kPathMax + 16] = {};
};

extern MacroStore* gMacroStore;
