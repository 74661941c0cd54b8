// The swap file: naming, the exclusive open that advances the name while
// another process holds the file, and the frame I/O failures.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "page/page_fixture.h"
#include "platform/file.h"

namespace pagetest {
namespace {

using SwapFileTest = PageFixture;

// A child process that holds an exclusive lock on each of the paths until
// it is killed.
class LockHolder {
 public:
  // The child locks the paths and then sends one byte down the pipe, and the constructor waits for
  // that byte, so locked() is settled before the test goes on. The child keeps the descriptors
  // open and sleeps, which keeps the locks held.
  explicit LockHolder(const std::vector<std::string>& paths) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      for (const std::string& path : paths) {
        // _exit ends the child at once, without running the test program's exit handlers or
        // flushing its copied stdio buffers a second time.
        if (platform::CreateLocked(path.c_str()) < 0) _exit(1);
      }
      char ok = 'k';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    // The parent must drop its own write end before reading. Otherwise a child that exits early
    // would leave the pipe open and the read would block forever instead of returning 0.
    close(ready[1]);
    char got = 0;
    locked_ = read(ready[0], &got, 1) == 1 && got == 'k';
    close(ready[0]);
  }
  ~LockHolder() {
    // A failed pipe or fork leaves pid_ at -1, and kill(-1) would signal all processes this user
    // may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Waiting reaps the child, so its locks are gone when the destructor returns.
      waitpid(pid_, nullptr, 0);
    }
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST_F(SwapFileTest, HeldFileAdvancesTheName) {
  LockHolder holder({dir->File("morvex.swp"), dir->File("morvey.swp")});
  ASSERT_TRUE(holder.locked());
  auto page = MakePage(200, true);
  ASSERT_FALSE(page->Failed());
  // The last letter of the name moves on once per held file: x is held, y is held, z is free.
  EXPECT_EQ(std::string(page->swapPath), dir->File("morvez.swp"));
  // The chosen path is also written back to the temp path setting.
  EXPECT_STREQ(gSettings.tempPath, page->swapPath);
  EXPECT_TRUE(platform::Exists(page->swapPath));
  page.reset();
  EXPECT_FALSE(platform::Exists(dir->File("morvez.swp").c_str()));
  // The held files are not touched.
  EXPECT_TRUE(platform::Exists(dir->File("morvex.swp").c_str()));
}

TEST_F(SwapFileTest, UpperCaseZWrapsToA) {
  std::strcpy(gSettings.programName, "FAXZ");
  LockHolder holder({dir->File("FAXZ.swp")});
  ASSERT_TRUE(holder.locked());
  auto page = MakePage(200, true);
  ASSERT_FALSE(page->Failed());
  // The wrap stays in upper case and changes only the last letter, so FAXZ becomes FAXA.
  EXPECT_EQ(std::string(page->swapPath), dir->File("FAXA.swp"));
}

TEST_F(SwapFileTest, LeftoverFileFromACrashIsReused) {
  {
    platform::File old(platform::CreateTruncate(dir->File("morvex.swp").c_str()));
    ASSERT_TRUE(old.IsOpen());
    ASSERT_EQ(platform::Write(old.fd(), "stale", 5), 5);
  }
  auto page = MakePage(200, true);
  ASSERT_FALSE(page->Failed());
  EXPECT_EQ(std::string(page->swapPath), dir->File("morvex.swp"));
  // No process holds the old file, so its name is kept, and its 5 stale bytes are gone.
  EXPECT_EQ(platform::FileLength(page->swapHandle), 0);
}

// A separator is added only when the directory lacks a trailing one, and the program name loses
// its directory and extension but keeps its case.
TEST_F(SwapFileTest, PathsAndSeparators) {
  struct Case {
    std::string temp, home, program, expected;
  };
  std::string d = dir->path();
  std::string back = d;
  for (char& c : back) {
    if (c == '/') c = '\\';
  }
  const Case cases[] = {
      {d, "", "morvex", d + "/morvex.swp"},
      {d + "/", "", "morvex", d + "/morvex.swp"},
      {back + "\\", "", "morvex", back + "\\morvex.swp"},
      {"", d + "/", "morvex", d + "/morvex.swp"},            // home path when no temp path
      {d, "", "/usr/local/bin/Morvex.exe", d + "/Morvex.swp"},  // base name only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The settings are filled in anew for each case, because opening a swap file overwrites
    // tempPath.
    std::strcpy(gSettings.tempPath, c.temp.c_str());
    std::strcpy(gSettings.homePath, c.home.c_str());
    std::strcpy(gSettings.programName, c.program.c_str());
    auto page = MakePage(200, true, true);
    ASSERT_FALSE(page->Failed());
    EXPECT_EQ(std::string(page->swapPath), c.expected);
    EXPECT_TRUE(platform::Exists(c.expected.c_str()));
    page.reset();
    EXPECT_FALSE(platform::Exists(c.expected.c_str()));
  }
}

// The swap directory does not exist and the current directory is gone: both
// opens fail.
TEST_F(SwapFileTest, BothOpensFail) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string gone = dir->File("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  // Removing the directory the process stands in makes creating a file by relative name fail too.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  std::string missing = dir->File("missing");
  std::strcpy(gSettings.tempPath, missing.c_str());
  auto page = MakePage(200, true, true);
  // Going back before the checks keeps a failed one from leaving later tests in a removed
  // directory.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(page->Failed());
  EXPECT_EQ(GetExitCode(), 61);
  // The text stops at "errno=" because the number depends on the system.
  std::string expected = "\nUsing swap file: " + missing +
                         "/morvex.swp - FAILURE!\nTrying swap file: morvex.swp"
                         "\nERROR: Opening Swap file morvex.swp\nOS errno=";
  EXPECT_NE(consoleText.find(expected), std::string::npos) << consoleText;
}

TEST_F(SwapFileTest, MissingDirectoryFallsBackToCurrentDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir->path().c_str()), 0);
  std::strcpy(gSettings.tempPath, "Q:\\");  // a drive letter from -R
  auto page = MakePage(200, true, true);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_FALSE(page->Failed());
  EXPECT_STREQ(page->swapPath, "morvex.swp");
  EXPECT_NE(consoleText.find("\nUsing swap file: Q:\\morvex.swp - FAILURE!\nTrying swap file: morvex.swp"),
            std::string::npos);
  EXPECT_TRUE(platform::Exists(dir->File("morvex.swp").c_str()));
  // swapPath is relative here, so the page must be destroyed in the directory where its file was
  // created for the removal to find it.
  ASSERT_EQ(chdir(dir->path().c_str()), 0);
  page.reset();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(platform::Exists(dir->File("morvex.swp").c_str()));
  // A first open that fails is not an error as long as the second succeeds.
  EXPECT_EQ(GetExitCode(), 0);
}

TEST_F(SwapFileTest, FrameIoFailures) {
  struct Case {
    const char* name;
    int kind;  // 0 seek fails, 1 write fails, 2 read past the end
    const char* message;
    uint16_t code;
  };
  const Case cases[] = {
      {"seek on a pipe", 0, "\nERROR: Swap file disk full ", 68},
      {"write to a read-only handle", 1, "\nERROR: Writing Swap file ", 63},
      {"read of a frame never stored", 2, "\nERROR: Reading Swap file ", 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the code keeps one case's result from standing in for the next.
    ResetExitCodeForTests();
    auto page = MakePage(200, true);
    ASSERT_FALSE(page->Failed());
    int saved = page->swapHandle;
    int fds[2] = {-1, -1};
    if (c.kind == 0) {
      ASSERT_EQ(pipe(fds), 0);
      // A pipe cannot seek, so the failure comes before the write. The read-only handle below does
      // seek and fails at the write itself.
      page->swapHandle = fds[1];
    } else if (c.kind == 1) {
      fds[0] = open(page->swapPath, O_RDONLY);
      page->swapHandle = fds[0];
    }
    testing::internal::CaptureStdout();
    bool ok = c.kind == 2 ? page->ReadFrame(5, page->frameA) : page->WriteFrame(3, page->frameA);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    // rfind from position 0 matches only at the start, so the error must be the first thing
    // printed.
    EXPECT_EQ(text.rfind(std::string(c.message) + page->swapPath + "\nOS errno=", 0), 0u) << text;
    EXPECT_EQ(GetExitCode(), c.code);
    // The page gets its own handle back before it is destroyed, and the substitutes are closed
    // here. Entries still at -1 were never opened.
    page->swapHandle = saved;
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
    page.reset();
  }
}

TEST_F(SwapFileTest, DrawingFailsWhenTheSwapFileFails) {
  auto page = MakePage(200, true);
  Mark(*page, 0, 0);
  int saved = page->swapHandle;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  page->swapHandle = fds[1];
  testing::internal::CaptureStdout();
  // Y counts in units, so this is row 2000, far from the mark at the top.
  page->Y = 2000 * page->unitsPerDot;
  EXPECT_EQ(page->RowAddress(), nullptr);
  testing::internal::GetCapturedStdout();
  // 68 is the failed-seek code from the test above, here reaching the drawing code as a null row
  // address.
  EXPECT_EQ(GetExitCode(), 68);
  page->swapHandle = saved;
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace pagetest
