// Helpers for end-to-end tests: run the built morvex executable in a scratch
// directory and look at its exit code, console output and files.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exitCode = -1;   // the process exit status, -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

// A fresh empty directory under the test temp dir, removed by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs morvex with the arguments, in workDir, with standard input from
// /dev/null (so that pauses do not wait).
RunResult RunMorvex(const std::vector<std::string>& args, const std::string& workDir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> ListDir(const std::string& dir);
// Runs a shell command; returns its exit status and fills output (stdout+stderr).
int Shell(const std::string& command, std::string* output = nullptr);
// True when the named program is on the PATH.
bool HaveTool(const std::string& name);

}  // namespace testsupport
