#include "driver/run.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "driver/format_digits.h"
#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "fonts/font_list.h"
#include "fonts/ift.h"
#include "fonts/pattern_store.h"
#include "fonts/soft_font_store.h"
#include "fonts/width_table.h"
#include "input/reader.h"
#include "output/writer.h"
#include "page/page.h"
#include "pcl/macro_store.h"
#include "pcl/macros.h"
#include "platform/file.h"
#include "platform/signals.h"

namespace {

// Builds one of the run's objects in a fixed pool block, so that the -b total
// counts it. Returns null when the pool cannot supply the memory.
template <class T>
T* BuildFromPool() {
  void* memory = gPool.Alloc(sizeof(T));
  if (!memory) return nullptr;
  return new (memory) T();
}

template <class T>
void DestroyInPool(T*& object) {
  if (!object) return;
  object->~T();
  gPool.Free(object, sizeof(T));
  object = nullptr;
}

void ReleaseArenaHook() { gPool.Release(); }

// Writes "ExitCode=" and the code as five digits, CR LF, into the
// error-information file in the home directory. At most once per run.
void WriteErrorInfoHook() {
  if (!(gSettings.flags2 & Settings::writeErrorInfo)) return;
  gSettings.flags2 &= static_cast<uint16_t>(~Settings::writeErrorInfo);
  // A run stopped by a signal ends by that signal, not with an exit code.
  if (GetExitCode() == 0 || StopSignalNumber() != 0) return;
  std::string path = std::string(gSettings.homePath) + gSettings.errorInfoFile;
  platform::File file(platform::CreateTruncate(path.c_str()));
  if (!file.IsOpen()) return;
  char line[32] = "ExitCode=";
  FormatDigits(line + 9, 5, GetExitCode());
  line[14] = '\r';
  line[15] = '\n';
  platform::Write(file.fd(), line, 16);
}

void PrintFreeMemory(const char* prefix) {
  if (gPool.HasHoles()) gPool.Defragment();
  PrintUnsigned(prefix, gPool.freeBytes);
}

void PrintBanner() {
  std::fputs("\nMorvex 8.4  PCL 5e, HP-GL/2 and fax image converter", stderr);
  std::fputs("\nConverts print jobs and fax images into fax pages.\n", stderr);
}

// The PCL stores: macros, patterns, width table, font list and the
// font-scaling kit interface (which fills the font list with the resident
// fonts).
bool BuildFontStores() {
  gMacroStore = BuildFromPool<MacroStore>();
  if (!gMacroStore) {
    SetExitCode(17);
    return false;
  }
  if (GetExitCode() != 0) return false;  // the autoload failed
  gPatternStore = BuildFromPool<PatternStore>();
  if (!gPatternStore || gPatternStore->Failed()) {
    SetExitCode(19);
    return false;
  }
  gWidthTable = BuildFromPool<WidthTable>();
  if (!gWidthTable) {
    SetExitCode(16);
    return false;
  }
  gFontList = BuildFromPool<FontList>();
  if (!gFontList) {
    SetExitCode(18);
    return false;
  }
  gSoftFontStore = BuildFromPool<SoftFontStore>();
  if (!gSoftFontStore) {
    SetExitCode(14);
    return false;
  }
  gIft = BuildFromPool<Ift>();
  if (!gIft) {
    SetExitCode(15);
    return false;
  }
  if (gIft->Failed()) {
    gIft->ReportError();
    SetExitCode(15);
    return false;
  }
  if (gFontList->IsEmpty()) {
    SetExitCode(29);
    return false;
  }
  return true;
}

void BuildAndRun() {
  gReader = BuildFromPool<Reader>();
  if (!gReader) {
    PrintPair("", "\nUnable to construct a Reader.");
    SetExitCode(11);
    return;
  }
  if (!gReader->IsOpen()) return;

  gWriter = BuildFromPool<Writer>();
  if (!gWriter) {
    PrintPair("", "\nUnable to construct a Writer.");
    SetExitCode(12);
    return;
  }
  if (!gWriter->IsOpen()) return;

  gPage = BuildFromPool<Page>();
  if (!gPage) {
    PrintPair("", "\nUnable to construct a Page.");
    SetExitCode(13);
    return;
  }
  if (gPage->Failed()) return;

  // The PCL resource stores join here, in their fixed order, as they land.
  if (gSettings.inputFormat == Settings::inPcl && !BuildFontStores()) return;
  if (GetExitCode() == 0) ProcessJob();
}

void Teardown() {
  DestroyInPool(gIft);
  DestroyInPool(gSoftFontStore);
  DestroyInPool(gFontList);
  DestroyInPool(gWidthTable);
  DestroyInPool(gPatternStore);
  DestroyInPool(gMacroStore);
  DestroyInPool(gPage);
  DestroyInPool(gWriter);
  DestroyInPool(gReader);
}

}  // namespace

bool ProcessJob() {
  PrintPair("\nInput  file is ", gSettings.inputFile);
  PrintPair("\nOutput file is ", gSettings.outputFile);
  PrintFreeMemory("\nMemory before processing is ");
  PrintPair("", gSettings.inputFormat == Settings::inPcl ? "\nProcessing PCL Data... "
                                                         : "\nProcessing Image Data... ");
  gReader->Run();
  if (GetExitCode() == 0) {
    // A job that only enables an overlay still yields its page.
    if (gPage->IsMarked() || (gWriter->pagesWritten == 0 && OverlayEnabled())) gReader->EndPage(1);
  }
  bool finished = gWriter->Finish();
  if (!finished) SetExitCode(50);
  return finished;
}

int RunMorvex(int argc, char** argv, bool lastInProcess) {
  static bool hooksRegistered = false;
  if (!hooksRegistered) {
    std::atexit(WriteErrorInfoHook);
    std::atexit(ReleaseArenaHook);
    hooksRegistered = true;
  }
  ResetSettings();
  gSettings.processEndsWithRun = lastInProcess;
  PrintBanner();
  gPool.Init();

  bool parsed = ParseCommandLine(gSettings, argc, argv);
  const std::string cache = platform::UserCacheDirectory("morvex");
  if (!cache.empty() && cache.size() + 7 <= sizeof gSettings.glyphFile) {
    std::snprintf(gSettings.glyphFile, sizeof gSettings.glyphFile, "%sglyphs", cache.c_str());
  }

  // Make the pool take its arena now, so the figures below are real.
  void* probe = gPool.Alloc(32);
  gPool.Free(probe, 32);
  PrintFreeMemory("\nStarting Memory is ");

  if (!parsed) {
    SetExitCode(1);
  } else {
    BuildAndRun();
  }
  Teardown();

  gPool.Release();
  if (StopSignalNumber() != 0) {
    // The caller learns the outcome from the signal (the process ends by it
    // once this returns); no exit code, error-information file or pause.
    PrintPair("\nERROR: Conversion stopped by ", platform::SignalName(StopSignalNumber()));
    PrintPair("", "\n");
    FlushMessages();
    return GetExitCode();
  }
  WriteErrorInfoHook();
  if (GetExitCode() == 5) PrintPair("\nERROR: ", "Not enough file handles.");
  PrintUnsigned("\nExit Code: ", GetExitCode());
  if (gSettings.flags2 & Settings::pauseAtEnd) {
    PrintPair("", "\nPress [ENTER] to continue...");
    FlushMessages();
    platform::ReadConsoleChar();
  } else {
    PrintPair("", "\n");
  }
  FlushMessages();
  return GetExitCode();
}
