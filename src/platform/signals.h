// Stopping a conversion from outside: SIGTERM (a server's time-out or
// shutdown), SIGINT (Ctrl-C at a console) and SIGHUP (a closed terminal).
//
// A stopped job is cleaned up as a failed job is, then the process ends by
// the same signal so that its caller sees how it ended. Two paths do the
// cleaning:
//
// - Ordinarily the handler only records the signal. The run notices it where
//   it already looks for failures (every exit-code check, the Writer's
//   flushes), stops, and tears down as after any failure: the Writer deletes
//   the output file, the Page its swap file, the PDF writer its page files,
//   every store its temporary files. Then the driver re-raises the signal.
// - A call that can block indefinitely (reading or writing a pipe, FIFO or
//   terminal, opening a FIFO, the pause prompt) is marked: the signal makes
//   its wait return, the call fails, and the run takes the ordinary path.
//   Only when that path has not ended the process within a short grace time
//   (a signal that landed just before a wait began, a run stuck somewhere
//   else, a second stop signal) does the handler delete, by itself, the
//   files listed with RemoveOnStop and end the process.
//
// So every file that a run creates and must not leave behind is held by a
// RemoveOnStop while it exists: the handler's list is always ready.
#pragma once

#include <csignal>
#include <cstdint>

namespace platform {

namespace detail {
extern volatile std::sig_atomic_t stopSignal;
extern volatile std::sig_atomic_t blockingDepth;
}  // namespace detail

// Installs the stop handlers (a signal left ignored by the caller, as nohup
// leaves SIGHUP, stays ignored) and ignores SIGPIPE, so that a write to a
// pipe or FIFO whose reader went away fails like any other write.
void InstallStopHandlers();

// The stop signal received, 0 while none.
inline int StopSignal() { return detail::stopSignal; }

// "SIGTERM", "SIGINT", "SIGHUP", or "signal" for any other number.
const char* SignalName(int sig);

// Ends the process by sig with the signal's default action. Safe to call
// from a signal handler.
[[noreturn]] void EndBySignal(int sig);

// Ends the process by the stop signal when one was received; returns
// otherwise.
void EndIfStopped();

// Marks a call that can wait indefinitely. Construct it right before the
// call and check Stopped() first: a stop recorded before the mark is the
// caller's to handle (fail the call); one that arrives after it ends the
// process from the handler.
class BlockingCall {
 public:
  BlockingCall();
  ~BlockingCall();
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;
  bool Stopped() const { return detail::stopSignal != 0; }
};

// One entry of the list of files the signal handler deletes. A file the run
// creates and must remove on failure is watched from the moment it exists
// until it is removed or kept:
//
//   platform::RemoveOnStop watch;         // a member of the file's owner
//   fd = platform::CreateTruncate(path);  // create first, then watch, so
//   watch.Watch(path);                    // another run's file is never hit
//   ...
//   platform::Remove(path);               // removed (failure) or kept
//   watch.Forget();                       // (success): forget it either way
//
// The entry holds its own copy of the path, so the owner may move in memory.
// Watch with digits > 0 covers a numbered series: the last `digits`
// characters of the path are a decimal number, and the files numbered 1 to
// the count given to SetCount (1 at first) are deleted.
class RemoveOnStop {
 public:
  RemoveOnStop() = default;
  ~RemoveOnStop() { Forget(); }
  RemoveOnStop(const RemoveOnStop&) = delete;
  RemoveOnStop& operator=(const RemoveOnStop&) = delete;

  // Starts watching path (replacing what was watched). false when no memory
  // was left for the entry; the run goes on without it.
  bool Watch(const char* path, int digits = 0);
  void SetCount(uint32_t count);
  void Forget();
  bool Watching() const { return node_ != nullptr; }

 private:
  void* node_ = nullptr;
};

}  // namespace platform
