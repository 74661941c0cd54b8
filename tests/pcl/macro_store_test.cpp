/*
 * Drives a MacroStore in-process against a scratch directory and checks which files it creates,
 * keeps or erases there, what it prints and which exit code it leaves. The store takes its
 * directory and modes from the global gSettings, so a test first sets those, then calls Build,
 * then records and selects macros, and often calls Destroy to see what the run leaves behind.
 * Settings, pool and exit code are process-wide, so the fixture resets them on both sides of a
 * test. Child processes are forked where file locks matter, to look at a file as another run
 * would.
 */
#include "pcl/macro_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "platform/file.h"
#include "platform/locked_create.h"
#include "support/run_morvex.h"

namespace {

using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

class MacroStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    ResetExitCodeForTests();
    gPool.Init();
    dir = std::make_unique<testsupport::ScratchDir>();
    // Copied without a trailing slash; the store adds one, as the "Using Macro path" check shows.
    std::strcpy(gSettings.macroPath, dir->path().c_str());
  }
  // The order matters: the store goes while the settings are still in force, since they decide
  // which files its destructor erases, and the directory goes last because those files live in it.
  void TearDown() override {
    Destroy();
    gPool.Release();
    gPool.Init();
    ResetSettings();
    ResetExitCodeForTests();
    dir.reset();
  }
  // The flags are ORed into gSettings and stay set after Destroy, so a test that builds twice with
  // different modes has to clear them itself.
  void Build(uint16_t flags0 = 0) {
    gSettings.flags0 |= flags0;
    testing::internal::CaptureStdout();
    store = std::make_unique<MacroStore>();
    console = testing::internal::GetCapturedStdout();
  }
  // Harmless when the store is already gone, so TearDown can follow a test that called it. It
  // replaces the construction output held in console.
  void Destroy() {
    testing::internal::CaptureStdout();
    store.reset();
    console = testing::internal::GetCapturedStdout();
  }
  // Records a whole definition.
  void Define(int16_t id, const std::string& bytes) {
    // A failed ASSERT leaves just this helper, not the calling test, which runs on with the
    // failure recorded.
    ASSERT_TRUE(store->BeginDefinition(id));
    ASSERT_TRUE(store->Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())));
    store->CloseFile();
  }
  std::string Name(const std::string& file) const { return dir->File(file); }

  std::unique_ptr<testsupport::ScratchDir> dir;
  std::unique_ptr<MacroStore> store;
  std::string console;
};

TEST_F(MacroStoreTest, FileNamesAndTheirTemporaryForms) {
  WriteFile(Name("MID00012.mac"), "other run");
  WriteFile(Name("~ID00013.mac"), "other run");
  WriteFile(Name("MID00013.mac"), "other run");
  Build();
  EXPECT_NE(console.find("\nUsing Macro path: " + dir->path() + "/"), std::string::npos) << console;
  struct Case {
    int16_t id;
    const char* file;
  } cases[] = {
      {5, "MID00005.mac"},     // the plain name
      {12, "~ID00012.mac"},    // taken by another run: temporary form
      {13, "~IE00013.mac"},    // both taken: the counter moves on
      {-5, "MID-0005.mac"},    // negative ids keep their sign
  };
  // One store serves the four cases. For id 13 both MID00013.mac and ~ID00013.mac exist, so the
  // second letter pair moves from ID to IE and the macro lands in ~IE00013.mac.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Define(c.id, "x");
    ASSERT_TRUE(store->Select(c.id));
    EXPECT_EQ(std::string(store->Path()), Name(c.file));
    EXPECT_EQ(ReadFile(Name(c.file)), "x");
  }
  EXPECT_FALSE(store->Select(99));
  EXPECT_EQ(ReadFile(Name("MID00012.mac")), "other run");
}

TEST_F(MacroStoreTest, KindsDecideWhichFilesOutliveTheRun) {
  struct Case {
    const char* name;
    uint16_t modes;
    int kind;  // -1: leave the kind of a new definition (temporary)
    bool kept;
  } cases[] = {
      {"temporary", 0, -1, false},
      {"temporary with -MP", Settings::macroPerm, -1, true},
      {"made permanent", 0, MacroEntry::kPermanent, true},
      {"permanent, then temporary again", 0, MacroEntry::kTemporary, false},
      {"permanent with -MT", Settings::macroTemp, MacroEntry::kPermanent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.modes);
    Define(7, "body");
    // A new definition is temporary already, so it is made permanent first; otherwise the change
    // back to temporary would prove nothing.
    if (c.kind == MacroEntry::kTemporary) store->SetKind(7, MacroEntry::kPermanent);
    if (c.kind >= 0) store->SetKind(7, static_cast<uint8_t>(c.kind));
    ASSERT_TRUE(store->Select(7));
    // Copied, because the path is needed after the store is destroyed.
    std::string file = store->Path();
    // -MT records every definition under a temporary name.
    EXPECT_EQ(file == Name("~ID00007.mac"), (c.modes & Settings::macroTemp) != 0) << file;
    Destroy();
    EXPECT_EQ(FileExists(file), c.kept);
    // A kept MID00007.mac would push the next case to the name ~ID00007.mac and break its name
    // check.
    if (FileExists(file)) std::remove(file.c_str());
    gSettings.flags0 = 0;
  }
}

// The id comes from the digits in the name: MID00003.mac becomes macro 3, while FORM.mac has none
// and becomes macro 0. Temporary names and other extensions are passed over.
TEST_F(MacroStoreTest, AutoloadTakesIdsFromNamesAndKeepsTheFiles) {
  WriteFile(Name("MID00003.mac"), "three");
  WriteFile(Name("~ID00004.mac"), "temporary of another run");
  WriteFile(Name("FORM.mac"), "no number");
  WriteFile(Name("LETTERHEAD.mac"), "name too long for the store");
  WriteFile(Name("MID00009.txt"), "other extension");
  Build(Settings::macroAutoload);
  EXPECT_NE(console.find("\nAutoLoading Macros."), std::string::npos);
  ASSERT_NE(store->Find(3), nullptr);
  EXPECT_EQ(store->Find(3)->kind, MacroEntry::kLoaded);
  ASSERT_NE(store->Find(0), nullptr);
  EXPECT_STREQ(store->Find(0)->fileName, "FORM");
  EXPECT_EQ(store->Find(4), nullptr);
  EXPECT_EQ(store->Find(9), nullptr);

  // Loaded macros cannot change kind, and deleting one keeps its file.
  store->SetKind(3, MacroEntry::kTemporary);
  EXPECT_EQ(store->Find(3)->kind, MacroEntry::kLoaded);
  store->Delete(3);
  EXPECT_EQ(store->Find(3), nullptr);
  EXPECT_TRUE(FileExists(Name("MID00003.mac")));

  // Redefining a loaded macro leaves its file to the other runs and records
  // a temporary one.
  Define(0, "new form");
  ASSERT_TRUE(store->Select(0));
  EXPECT_EQ(std::string(store->Path()), Name("~ID00000.mac"));
  Destroy();
  EXPECT_EQ(ReadFile(Name("FORM.mac")), "no number");
  EXPECT_FALSE(FileExists(Name("~ID00000.mac")));
  // The five files written at the start are all still there, including that of deleted macro 3,
  // and the recorded temporary file has gone.
  EXPECT_EQ(ListDir(dir->path()).size(), 5u);
}

// -MP affects files, not kinds: macros 1 and 3 still count as temporary here and leave the store
// with DeleteKinds, yet their files stay.
TEST_F(MacroStoreTest, DeleteKindsAndAbandon) {
  Build(Settings::macroPerm);
  Define(1, "a");
  Define(2, "b");
  Define(3, "c");
  store->SetKind(2, MacroEntry::kPermanent);
  store->DeleteKinds(MacroEntry::kTemporary);
  EXPECT_EQ(store->Find(1), nullptr);
  EXPECT_EQ(store->Find(3), nullptr);
  EXPECT_NE(store->Find(2), nullptr);
  // -MP keeps the files of deleted temporary macros.
  EXPECT_TRUE(FileExists(Name("MID00001.mac")));
  store->DeleteKinds(MacroEntry::kPermanent);
  EXPECT_EQ(store->Find(2), nullptr);

  // An unfinished definition is erased whatever the modes say.
  ASSERT_TRUE(store->BeginDefinition(4));
  ASSERT_TRUE(store->Write(reinterpret_cast<const uint8_t*>("half"), 4));
  // Called without CloseFile, so the definition is still open. The file must vanish even though
  // -MP from the Build above is in force.
  store->Abandon(4);
  EXPECT_EQ(store->Find(4), nullptr);
  EXPECT_FALSE(FileExists(Name("MID00004.mac")));
}

TEST_F(MacroStoreTest, CreateAndWriteFailures) {
  // No directory: the first failure is reported, not a walk through all names.
  std::strcpy(gSettings.macroPath, Name("missing/dir").c_str());
  Build();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(store->BeginDefinition(5));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetExitCode(), 83);
  EXPECT_NE(out.find("\nERROR: Creating Macro file " + Name("missing/dir/MID00005.mac") + "\nOS errno="),
            std::string::npos)
      << out;
  EXPECT_EQ(store->Find(5), nullptr);
  Destroy();
  // The code 83 would otherwise linger into the write cases, which compare the exit code again.
  ResetExitCodeForTests();

  // A file size limit makes the writes fall short (88) and then fail (86).
  std::strcpy(gSettings.macroPath, dir->path().c_str());
  struct Case {
    uint32_t bytes;
    uint16_t code;
    const char* message;
  } cases[] = {{200, 88, "\nERROR: Macro file disk full "}, {50, 86, "\nERROR: Writing Macro file "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Build();
    ASSERT_TRUE(store->BeginDefinition(6));
    std::string bytes(200, 'z');
    if (c.code == 86) {
      // These 100 bytes fill the file exactly to the limit set below, so none of the next 50 fit
      // and the write fails outright (86). In the other case the file is empty, 100 of the 200
      // bytes fit, and the write falls short (88).
      ASSERT_TRUE(store->Write(reinterpret_cast<const uint8_t*>(bytes.data()), 100));
    }
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // Lowering just the soft limit lets the process raise it back to the saved value without
    // privileges.
    limit.rlim_cur = 100;
    // By default SIGXFSZ kills the process; ignored, the write returns an error that the store can
    // report.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    testing::internal::CaptureStdout();
    bool ok = store->Write(reinterpret_cast<const uint8_t*>(bytes.data()), c.bytes);
    out = testing::internal::GetCapturedStdout();
    // The limit covers every file this process writes, so it is lifted before the checks run.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetExitCode(), c.code);
    EXPECT_NE(out.find(std::string(c.message) + Name("MID00006.mac") + "\nOS errno="), std::string::npos) << out;
    // The failed Write itself removes the file and forgets the macro; no Abandon is called.
    EXPECT_FALSE(FileExists(Name("MID00006.mac")));
    EXPECT_EQ(store->Find(6), nullptr);
    Destroy();
    ResetExitCodeForTests();
  }
}

// Forks a process that reports (as its exit status) whether it finds the
// file free of another process's write lock.
int LockFreeInOtherProcess(const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    int fd = platform::OpenRead(path.c_str());
    // Status 1 means free, 0 locked and 2 that the file could not be opened. _exit keeps the child
    // from running the parent's exit handlers or flushing its copied stdio buffers.
    _exit(fd >= 0 ? platform::SharedLockFree(fd) : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MacroStoreTest, DefinitionsAreLockedUntilClosedAndReadersWait) {
  Build();
  ASSERT_TRUE(store->BeginDefinition(8));
  EXPECT_EQ(LockFreeInOtherProcess(Name("MID00008.mac")), 0);
  store->CloseFile();
  EXPECT_EQ(LockFreeInOtherProcess(Name("MID00008.mac")), 1);

  // Another process writes macro 8 for a little over a second: the reader
  // waits for it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The byte sent through the pipe tells the parent that the lock is held; without it the reader
  // might look before the writer has locked anything. The lock ends with the child, which never
  // unlocks explicitly.
  pid_t writer = fork();
  if (writer == 0) {
    int fd = platform::OpenReadWrite(Name("MID00008.mac").c_str());
    platform::LockRange(fd, 0, 0, true);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    usleep(1300 * 1000);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_TRUE(store->Select(8));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(store->WaitUntilWritten());
  auto waited = std::chrono::steady_clock::now() - start;
  waitpid(writer, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // The writer sleeps 1300 ms, but the clock starts a little after its byte arrives, so 900 ms
  // leaves 400 ms of slack on a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(900));

  // Without network sharing (-n-) nobody waits.
  Destroy();
  gSettings.flags2 |= Settings::noNetworkSharing;
  Build();
  ASSERT_TRUE(store->BeginDefinition(9));
  // Definition 9 is still open, as macro 8 was when the same probe returned 0, but here no lock is
  // taken.
  EXPECT_EQ(LockFreeInOtherProcess(Name("MID00009.mac")), 1);
}

}  // namespace
