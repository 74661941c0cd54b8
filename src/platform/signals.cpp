#include "platform/signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace detail {
volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t blockingDepth = 0;
}  // namespace detail

namespace {

// How long the ordinary path may take from the signal to the end of the
// process before the handler's list takes over. Tearing down a stopped job
// takes milliseconds; only a run stuck in a wait outside the marked calls
// reaches this.
constexpr unsigned kGraceSeconds = 2;

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// One watched path. The list is changed only by the program's main path and
// read only by the handler, which interrupts that same thread: an entry is
// complete before it is linked, and unlinked before it is freed, so the
// handler always walks a consistent list.
struct Node {
  Node* volatile next;
  volatile std::sig_atomic_t count;  // numbered series: files 1..count
  int digits;                        // 0: a single file
  size_t length;
  char path[1];  // allocated to length + 1
};

Node* volatile head = nullptr;

void Fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// Deletes every watched file. Only async-signal-safe work: copying bytes on
// the stack and unlink.
void RemoveWatchedFiles() {
  char name[4096];
  for (Node* node = head; node != nullptr; node = node->next) {
    const size_t length = node->length;
    if (length >= sizeof name) continue;
    for (size_t i = 0; i <= length; ++i) name[i] = node->path[i];
    if (node->digits == 0) {
      ::unlink(name);
      continue;
    }
    const long count = node->count;
    for (long n = 1; n <= count; ++n) {
      long value = n;
      for (int i = 1; i <= node->digits; ++i) {
        name[length - static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
      ::unlink(name);
    }
  }
}

[[noreturn]] void EndNow() {
  RemoveWatchedFiles();
  EndBySignal(detail::stopSignal);
}

void OnStopSignal(int sig) {
  const int savedErrno = errno;
  if (detail::stopSignal != 0) {
    // Asked again while the first request is being carried out: the caller
    // insists, so end now.
    EndNow();
  }
  detail::stopSignal = sig;
  // A wait in progress returns with EINTR (the handlers have no SA_RESTART)
  // and the marked call then fails, so the run stops through its ordinary
  // cleanup, which removes every file it made, the stores' temporary files
  // included. A signal that lands between a call's check and its wait leaves
  // the run waiting: the grace alarm ends it from the list.
  ::alarm(kGraceSeconds);
  errno = savedErrno;
}

void OnGraceOver(int) {
  if (detail::stopSignal != 0) EndNow();
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  sigaddset(&action.sa_mask, SIGALRM);
  // No SA_RESTART: a wait that the signal interrupts returns, so that the
  // run gets to its next check.
  action.sa_flags = 0;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void InstallStopHandlers() {
  for (int sig : kStopSignals) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    Install(sig, OnStopSignal);
  }
  Install(SIGALRM, OnGraceOver);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

void EndBySignal(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // Not reached for a signal whose default action ends the process.
  ::_exit(128 + sig);
}

void EndIfStopped() {
  if (detail::stopSignal != 0) EndBySignal(detail::stopSignal);
}

BlockingCall::BlockingCall() {
  detail::blockingDepth = detail::blockingDepth + 1;
  Fence();
}

BlockingCall::~BlockingCall() {
  Fence();
  detail::blockingDepth = detail::blockingDepth - 1;
}

bool RemoveOnStop::Watch(const char* path, int digits) {
  Forget();
  const size_t length = std::strlen(path);
  if (digits < 0 || static_cast<size_t>(digits) > length) digits = 0;
  auto* node = static_cast<Node*>(std::malloc(offsetof(Node, path) + length + 1));
  if (node == nullptr) return false;
  node->count = 1;
  node->digits = digits;
  node->length = length;
  std::memcpy(node->path, path, length + 1);
  node->next = head;
  Fence();
  head = node;
  Fence();
  node_ = node;
  return true;
}

void RemoveOnStop::SetCount(uint32_t count) {
  if (node_ == nullptr) return;
  static_cast<Node*>(node_)->count = static_cast<std::sig_atomic_t>(count);
  Fence();
}

void RemoveOnStop::Forget() {
  if (node_ == nullptr) return;
  auto* node = static_cast<Node*>(node_);
  node_ = nullptr;
  for (Node* volatile* link = &head; *link != nullptr; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      break;
    }
  }
  Fence();
  std::free(node);
}

}  // namespace platform
