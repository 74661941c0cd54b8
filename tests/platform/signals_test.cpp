// The stop handlers in a child process of the test (gtest death tests): the
// handler's own cleanup of the watched files, the grace time, a repeated
// signal, a signal the caller ignores, SIGPIPE.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "platform/file.h"
#include "support/run_morvex.h"

namespace {

using testsupport::FileExists;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Files a stopped run must delete, and files it must leave.
struct Files {
  explicit Files(const ScratchDir& dir)
      : single(dir.File("out.tif")),
        seriesBase(dir.File("MXTMP000.00001")),
        forgotten(dir.File("kept.tif")),
        beyond(dir.File("MXTMP000.00004")) {
    for (const std::string& f : {single, forgotten, beyond}) WriteFile(f, "x");
    for (int n = 1; n <= 3; ++n) WriteFile(Series(n), "x");
  }
  std::string Series(int n) const { return seriesBase.substr(0, seriesBase.size() - 1) + std::to_string(n); }

  // Watches them as the Writer, Page and PDF writer do (the objects stay
  // alive: the process ends with them).
  void Watch() const {
    auto* out = new platform::RemoveOnStop;
    out->Watch(single.c_str());
    auto* series = new platform::RemoveOnStop;
    series->Watch(seriesBase.c_str(), 5);
    series->SetCount(3);
    auto* done = new platform::RemoveOnStop;
    done->Watch(forgotten.c_str());
    done->Forget();
  }

  void ExpectCleaned() const {
    EXPECT_FALSE(FileExists(single));
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(FileExists(Series(n))) << n;
    EXPECT_TRUE(FileExists(forgotten));
    EXPECT_TRUE(FileExists(beyond));
  }

  std::string single, seriesBase, forgotten, beyond;
};

class StopHandlers : public ::testing::Test {
 protected:
  // Fork at the statement, so that the child sees the files made here.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// In a call that can wait indefinitely (here a read on an empty pipe) the
// signal interrupts the wait: the call fails, so the run stops through its
// ordinary cleanup, which also removes the stores' temporary files. The
// handler's own list is left to the grace time.
TEST_F(StopHandlers, SignalDuringABlockingCallInterruptsTheWait) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    Files files(dir);
    EXPECT_EXIT(
        {
          platform::InstallStopHandlers();
          files.Watch();
          int fds[2];
          if (::pipe(fds) != 0) ::_exit(3);
          const pid_t self = ::getpid();
          if (::fork() == 0) {
            ::usleep(200000);
            ::kill(self, sig);
            ::_exit(0);
          }
          char c;
          if (platform::Read(fds[0], &c, 1) != -1 || platform::LastError() != EINTR) ::_exit(4);
          if (platform::StopSignal() != sig) ::_exit(5);
          platform::EndIfStopped();
          ::_exit(6);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_TRUE(FileExists(files.single));
  }
}

// Outside such a call the signal is only recorded: the run sees it as a
// failure code and ends by it after its own cleanup. The files are left to
// that cleanup.
TEST_F(StopHandlers, SignalAtWorkIsRecordedForTheOrdinaryPath) {
  ScratchDir dir;
  Files files(dir);
  EXPECT_EXIT(
      {
        platform::InstallStopHandlers();
        files.Watch();
        ::raise(SIGTERM);
        if (platform::StopSignal() != SIGTERM || GetExitCode() != kStopCodeBase + SIGTERM) ::_exit(3);
        SetExitCode(52);  // a later failure does not replace it
        ForceExitCode(5);
        if (GetExitCode() != kStopCodeBase + SIGTERM) ::_exit(4);
        // A marked call is not entered once a stop is recorded.
        int fds[2];
        if (::pipe(fds) != 0 || platform::Write(fds[1], "x", 1) != -1) ::_exit(5);
        platform::EndIfStopped();
        ::_exit(6);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(FileExists(files.single));
}

// A run that does not get to its end (stuck outside the marked calls) is
// ended from the handler after the grace time; a second stop signal ends
// it at once. Either way it ends by the first signal and the files go.
TEST_F(StopHandlers, StuckOrAskedTwiceTheHandlerFinishesTheJob) {
  struct Case {
    const char* label;
    int second;  // 0: none, wait for the grace time
  } cases[] = {{"grace time", 0}, {"second signal", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    Files files(dir);
    EXPECT_EXIT(
        {
          platform::InstallStopHandlers();
          files.Watch();
          ::raise(SIGTERM);
          if (c.second != 0) ::raise(c.second);
          for (;;) ::sched_yield();
        },
        ::testing::KilledBySignal(SIGTERM), "");
    files.ExpectCleaned();
  }
}

// A signal the caller ignores (nohup) stays ignored; SIGPIPE is ignored so
// that writing to a pipe without a reader fails with EPIPE.
TEST_F(StopHandlers, IgnoredSignalsAndBrokenPipes) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        platform::InstallStopHandlers();
        ::raise(SIGHUP);
        if (platform::StopSignal() != 0) ::_exit(3);
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(4);
        ::close(fds[0]);
        if (platform::Write(fds[1], "x", 1) != -1 || platform::LastError() != EPIPE) ::_exit(5);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
