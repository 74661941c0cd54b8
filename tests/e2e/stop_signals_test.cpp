// A conversion stopped by SIGTERM, SIGINT or SIGHUP, as a fax server, a
// console user or a closed terminal stops it: the process ends by that
// signal and leaves nothing half-written behind, neither in the output
// directory nor beside the executable (swap file, PDF page files,
// error-information file); a pipe that closes under the output is an
// ordinary write failure.
//
// Each test runs a private copy of the executable in a scratch directory,
// which is therefore its home directory, and watches its console output
// through a pipe to know when the first pages are written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/run_morvex.h"
#include "support/softfont_pcl.h"

namespace {

using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::Shell;
using testsupport::WriteFile;

constexpr int kTimeoutSeconds = 120;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Identical pages, each marked by one filled rectangle, so that every page
// file of a numbered series has the same bytes.
std::string Pages(int count) {
  std::string job = "\x1b" "E";
  for (int k = 0; k < count; ++k) job += "\x1b*p300x300Y\x1b*c600a200b0P\f";
  return job;
}

// The scratch directory with a private copy of the executable (and the
// built one's configuration), the long job, a short job and an output
// directory.
class Home {
 public:
  Home() {
    const std::string exe = MORVEX_EXE;
    ok_ = Shell("cp '" + exe + "' '" + dir_.File("morvex") + "' && cp '" + exe.substr(0, exe.size() - 6) +
                "morvex.cfg' '" + dir_.File("morvex.cfg") + "'") == 0 &&
          ::mkdir(dir_.File("out").c_str(), 0755) == 0;
    WriteFile(dir_.File("long.pcl"), Pages(10000));
    WriteFile(dir_.File("short.pcl"), Pages(3));
    before_ = ListDir(dir_.path());
  }
  bool ok() const { return ok_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& path() const { return dir_.path(); }
  // What the runs added beside the executable.
  std::vector<std::string> Added() const {
    std::vector<std::string> added;
    for (const std::string& name : ListDir(dir_.path()))
      if (std::find(before_.begin(), before_.end(), name) == before_.end()) added.push_back(name);
    return added;
  }
  std::vector<std::string> Output() const { return ListDir(dir_.File("out")); }
  void ClearOutput() const { Shell("rm -f '" + dir_.File("out") + "'/*"); }

 private:
  ScratchDir dir_;
  std::vector<std::string> before_;
  bool ok_ = false;
};

// The copy of morvex running in the home directory. A thread collects its
// console output all the time, so that the program never waits on a full
// console pipe while the test waits for something else.
class Conversion {
 public:
  struct Options {
    int stdinFd = -1;  // default /dev/null
    bool ignoreHangup = false;
  };

  Conversion(const Home& home, const std::vector<std::string>& args, Options options) {
    std::vector<std::string> words = {"./morvex"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string dir = home.path();
    pid_ = ::fork();
    if (pid_ == 0) {
      int in = options.stdinFd >= 0 ? options.stdinFd : ::open("/dev/null", O_RDONLY);
      if (::chdir(dir.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(fds[1], 2) < 0) {
        ::_exit(126);
      }
      // The caller's dispositions are not the test's business: start from
      // the defaults, as a shell would.
      for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
      if (options.ignoreHangup) ::signal(SIGHUP, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execv("./morvex", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    collector_ = std::thread([this, fd = fds[0]] {
      char chunk[4096];
      for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if (n <= 0) {
          ended_ = true;
          changed_.notify_all();
          break;
        }
        output_.append(chunk, static_cast<size_t>(n));
        changed_.notify_all();
      }
      ::close(fd);
    });
  }

  ~Conversion() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (collector_.joinable()) collector_.join();
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits until the console output holds text; false when the program closed
  // its output (ended) first or the time ran out.
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(kTimeoutSeconds),
                             [&] { return ended_ || Contains(output_, text); }) &&
           Contains(output_, text);
  }

  void Signal(int sig) const { ::kill(pid_, sig); }

  // Waits for the end of the output and reaps the process; its wait status.
  int Finish() {
    if (status_ >= 0) return status_;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(kTimeoutSeconds), [&] { return ended_; });
      if (!ended_) return -1;  // the destructor kills it
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
    return status_;
  }

  std::string output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::thread collector_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::string output_;
};

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// Pages whose writing the console reports as done.
int FinishedPages(const std::string& output) {
  int n = 0;
  for (size_t at = 0; (at = output.find(", processing next page...", at)) != std::string::npos; ++at) ++n;
  return n;
}

struct Target {
  const char* label;
  const char* output;               // name given on the command line, under out/
  std::vector<std::string> extra;   // switches
  bool numbered;                    // one file per page: out.00001, out.00002 ...
};

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"TIFF", "out.tif", {}, false},
      {"PDF", "out.pdf", {}, false},
      {"GP3 numbered pages", "out.gp3", {"-H#", "-X00001"}, true},
      {"TIFF through the swap file", "out.tif", {"-b200"}, false},
  };
  return targets;
}

std::vector<std::string> Args(const std::string& input, const Target& t) {
  std::vector<std::string> args = {input, std::string("out/") + t.output, "-Jerrinfo.txt"};
  args.insert(args.end(), t.extra.begin(), t.extra.end());
  return args;
}

std::string SeriesName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "out.%05d", n);
  return name;
}

// A stopped numbered series keeps the pages finished before the stop, from
// the first on and each complete (every page of the job is the same, so each
// equals the first page of a finished run); the page being written is gone.
void ExpectFinishedPrefix(const Home& home, int atLeast, int atMost) {
  const std::vector<std::string> left = home.Output();
  const int kept = static_cast<int>(left.size());
  EXPECT_GE(kept, atLeast);
  EXPECT_LE(kept, atMost);
  for (int n = 1; n <= kept; ++n) EXPECT_EQ(left[n - 1], SeriesName(n));
  if (kept == 0) return;
  const std::string first = ReadFile(home.File("out/" + left[0]));
  EXPECT_FALSE(first.empty());
  for (const std::string& name : left) EXPECT_EQ(ReadFile(home.File("out/" + name)), first) << name;
}

// A short job in the same place afterwards succeeds and gives a whole file.
void ExpectSecondRunSucceeds(const Home& home, const Target& t) {
  home.ClearOutput();
  std::string out;
  std::string command = "cd '" + home.path() + "' && ./morvex short.pcl out/" + t.output;
  for (const std::string& s : t.extra) command += " " + s;
  int rc = Shell(command + " < /dev/null", &out);
  EXPECT_EQ(rc, 0) << out;
  if (t.numbered) {
    EXPECT_EQ(home.Output(), (std::vector<std::string>{SeriesName(1), SeriesName(2), SeriesName(3)}));
  } else if (std::string(t.output) == "out.tif" && testsupport::HaveTool("tiffinfo")) {
    std::string info;
    EXPECT_EQ(Shell("tiffinfo '" + home.File("out/out.tif") + "'", &info), 0) << info;
    size_t pages = 0;
    for (size_t at = 0; (at = info.find("TIFF Directory at offset", at)) != std::string::npos; ++at) ++pages;
    EXPECT_EQ(pages, 3u) << info;
  } else if (std::string(t.output) == "out.pdf" && testsupport::HaveTool("pdfinfo")) {
    std::string info;
    EXPECT_EQ(Shell("pdfinfo '" + home.File("out/out.pdf") + "'", &info), 0) << info;
    const size_t at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + at + 6), 3) << info;
  } else {
    EXPECT_EQ(home.Output().size(), 1u);
  }
  EXPECT_TRUE(home.Added().empty()) << home.Added().front();
}

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The long job runs on a plain file, so the signal finds the program at
// work: it stops at its next check and cleans up through the ordinary
// failure path, then ends by the signal.
TEST(StopSignals, LongConversionStopsCleanlyAndEndsBySignal) {
  for (const Target& t : Targets()) {
    for (int sig : kStopSignals) {
      SCOPED_TRACE(std::string(t.label) + ", signal " + std::to_string(sig));
      Home home;
      ASSERT_TRUE(home.ok());
      Conversion run(home, Args("long.pcl", t), {});
      ASSERT_TRUE(run.started());
      // Page 2 reported: page 1 is written.
      ASSERT_TRUE(run.WaitFor("\n  Writing page 2")) << run.output();
      run.Signal(sig);
      const int status = run.Finish();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << Describe(status) << run.output();
      EXPECT_TRUE(Contains(run.output(), "\nERROR: Conversion stopped by SIG")) << run.output();
      EXPECT_FALSE(Contains(run.output(), "\nExit Code:"));

      const int finished = FinishedPages(run.output());
      ASSERT_GE(finished, 1);
      ASSERT_LT(finished, 10000) << "the job ended before the signal";
      if (t.numbered) {
        // The file of the last finished page may still have been open.
        ExpectFinishedPrefix(home, finished - 1, finished);
      } else {
        EXPECT_TRUE(home.Output().empty()) << "partial output left: " << home.Output().front();
      }
      // No swap file, PDF page file or error-information file.
      EXPECT_TRUE(home.Added().empty()) << home.Added().front();
      ExpectSecondRunSucceeds(home, t);
    }
  }
}

// A file descriptor of the test's own, closed on every path.
struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

// Bytes written into a FIFO that its reader has not taken yet.
int Unread(int fd) {
  int n = -1;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// The scheduler state of a process ('R' running, 'S' asleep in a wait ...).
char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Waits until the program sleeps with the FIFO's unread bytes as wanted
// (none: it waits to read; some: it waits to write). Its console output is
// drained all the time, so a FIFO is all it can wait on.
bool WaitBlockedOnFifo(pid_t pid, int fd, bool unreadWanted) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  for (;;) {
    const int unread = Unread(fd);
    if ((unreadWanted ? unread > 0 : unread == 0) && ProcessState(pid) == 'S') {
      // Still so a moment later: not a passing state.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (Unread(fd) == unread && ProcessState(pid) == 'S') return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The input is a FIFO that stops delivering after the first pages: the
// program waits in a read when the signal comes; the read is interrupted and
// the run removes the output, swap and page files as a failed job does.
TEST(StopSignals, StopWhileWaitingForInput) {
  const std::string firstPages = Pages(1000);  // more than one Reader buffer
  for (const Target& t : Targets()) {
    for (int sig : kStopSignals) {
      SCOPED_TRACE(std::string(t.label) + ", signal " + std::to_string(sig));
      Home home;
      ASSERT_TRUE(home.ok());
      ASSERT_EQ(::mkfifo(home.File("feed.pcl").c_str(), 0644), 0);
      // Opened read-write so that the open does not wait for the program.
      Fd feed(::open(home.File("feed.pcl").c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_GE(feed.fd, 0);
      Conversion run(home, Args("feed.pcl", t), {});
      ASSERT_TRUE(run.started());
      ASSERT_EQ(::write(feed.fd, firstPages.data(), firstPages.size()), static_cast<ssize_t>(firstPages.size()));
      // Everything taken: the first buffer's pages are done and the program
      // waits for more.
      ASSERT_TRUE(WaitBlockedOnFifo(run.pid(), feed.fd, false));
      run.Signal(sig);
      const int status = run.Finish();
      feed.Close();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << Describe(status) << run.output();
      if (t.numbered) {
        ExpectFinishedPrefix(home, 1, 1000);
      } else {
        EXPECT_TRUE(home.Output().empty()) << "partial output left: " << home.Output().front();
      }
      ::unlink(home.File("feed.pcl").c_str());
      EXPECT_TRUE(home.Added().empty()) << home.Added().front();
      ExpectSecondRunSucceeds(home, t);
    }
  }
}

// A job that downloaded a temporary soft font and defined a temporary macro
// waits for more input when the signal comes: the wait is interrupted and
// the run's own cleanup removes the store files it made, as a failed job's
// does.
TEST(StopSignals, StopWhileWaitingForInputRemovesTemporaryStoreFiles) {
  softfontpcl::Glyph glyph;
  glyph.rows = {"####", "#..#", "#..#", "####"};
  glyph.deltaQ = 24;
  const std::string job = "\x1b" "E" + softfontpcl::Header(5, softfontpcl::FontSpec()) + softfontpcl::Char('A', glyph) +
                          "\x1b(5XAAAA\r\n\x1b&f7y0X\x1b*c30a30b0P\x1b&f1X\x1b&f7y2X" + Pages(1000).substr(2);
  Home home;
  ASSERT_TRUE(home.ok());
  ASSERT_EQ(::mkdir(home.File("sft").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.File("mac").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(home.File("feed.pcl").c_str(), 0644), 0);
  Fd feed(::open(home.File("feed.pcl").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(feed.fd, 0);
  Conversion run(home, {"feed.pcl", "out/out.tif", "-S" + home.File("sft") + "/", "-M" + home.File("mac") + "/"}, {});
  ASSERT_TRUE(run.started());
  ASSERT_EQ(::write(feed.fd, job.data(), job.size()), static_cast<ssize_t>(job.size()));
  ASSERT_TRUE(WaitBlockedOnFifo(run.pid(), feed.fd, false));
  // The run is under way with both stores holding a file.
  ASSERT_EQ(ListDir(home.File("sft")).size(), 1u) << run.output();
  ASSERT_EQ(ListDir(home.File("mac")).size(), 1u) << run.output();
  run.Signal(SIGTERM);
  const int status = run.Finish();
  feed.Close();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << Describe(status) << run.output();
  EXPECT_TRUE(ListDir(home.File("sft")).empty());
  EXPECT_TRUE(ListDir(home.File("mac")).empty());
  EXPECT_TRUE(home.Output().empty());
}

// The output is a FIFO whose reader takes nothing: the PDF writer waits
// writing the document while its page files are still in the home
// directory. The FIFO itself is the caller's and stays.
TEST(StopSignals, StopWhileWaitingOnOutputFifo) {
  for (int sig : kStopSignals) {
    SCOPED_TRACE(sig);
    Home home;
    ASSERT_TRUE(home.ok());
    WriteFile(home.File("job.pcl"), Pages(2000));
    ASSERT_EQ(::mkfifo(home.File("out/out.pdf").c_str(), 0644), 0);
    Fd reader(::open(home.File("out/out.pdf").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(reader.fd, 0);
    Conversion run(home, {"job.pcl", "out/out.pdf"}, {});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(WaitBlockedOnFifo(run.pid(), reader.fd, true));  // the pipe is full: the writer waits
    run.Signal(sig);
    const int status = run.Finish();
    reader.Close();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << Describe(status) << run.output();
    EXPECT_EQ(home.Output(), std::vector<std::string>{"out.pdf"});
    ::unlink(home.File("job.pcl").c_str());
    EXPECT_TRUE(home.Added().empty()) << home.Added().front();
  }
}

// A reader that goes away makes the next write fail: exit code 52 with the
// usual message, and the PDF page files are removed like after any failure.
TEST(StopSignals, OutputPipeClosedByItsReaderIsAWriteFailure) {
  struct Case {
    const char* output;
    int pages;
  } cases[] = {{"out.gp3", 3000}, {"out.pdf", 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Home home;
    ASSERT_TRUE(home.ok());
    WriteFile(home.File("job.pcl"), Pages(c.pages));
    const std::string fifo = home.File(std::string("out/") + c.output);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The reader is there before the program opens its output.
    Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.fd, 0);
    Conversion run(home, {"job.pcl", std::string("out/") + c.output}, {});
    ASSERT_TRUE(run.started());
    pollfd data = {reader.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&data, 1, kTimeoutSeconds * 1000), 1);
    char some[100];
    ASSERT_GT(::read(reader.fd, some, sizeof some), 0);
    reader.Close();
    const int status = run.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << Describe(status) << run.output();
    EXPECT_EQ(WEXITSTATUS(status), 52) << run.output();
    EXPECT_TRUE(Contains(run.output(), "\nERROR: Writing Output file out/")) << run.output();
    EXPECT_TRUE(Contains(run.output(), "\nOS errno=32")) << run.output();
    ::unlink(home.File("job.pcl").c_str());
    EXPECT_TRUE(home.Added().empty()) << home.Added().front();
  }
}

// At the pause prompt the job is over and its output complete: a signal
// ends the wait at once and the output stays.
TEST(StopSignals, SignalAtThePausePromptEndsTheWait) {
  Home home;
  ASSERT_TRUE(home.ok());
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd keyboard(fds[0]), keys(fds[1]);  // nothing is ever typed
  Conversion run(home, {"short.pcl", "out/out.tif", "-Q"}, {keyboard.fd, false});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitFor("\nPress [ENTER] to continue...")) << run.output();
  run.Signal(SIGINT);
  const int status = run.Finish();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << Describe(status) << run.output();
  EXPECT_TRUE(Contains(run.output(), "\nExit Code: 0")) << run.output();
  EXPECT_EQ(home.Output(), std::vector<std::string>{"out.tif"});
  EXPECT_TRUE(home.Added().empty()) << home.Added().front();
}

// Started with SIGHUP ignored (nohup), the run survives the hang-up and is
// still stopped by SIGTERM.
TEST(StopSignals, IgnoredHangupStaysIgnored) {
  Home home;
  ASSERT_TRUE(home.ok());
  Conversion run(home, {"long.pcl", "out/out.tif", "-b200"}, {-1, true});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitFor("\n  Writing page 2")) << run.output();
  run.Signal(SIGHUP);
  const int reported = FinishedPages(run.output());
  // Still converting well after the hang-up.
  ASSERT_TRUE(run.WaitFor("\n  Writing page " + std::to_string(reported + 600))) << run.output();
  run.Signal(SIGTERM);
  const int status = run.Finish();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << Describe(status) << run.output();
  EXPECT_TRUE(home.Output().empty());
  EXPECT_TRUE(home.Added().empty()) << home.Added().front();
}

}  // namespace
