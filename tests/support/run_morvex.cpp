/*
 * Gives tests a scratch directory, small file helpers and a way to run shell commands. RunMorvex
 * joins quoted words into one command line for Shell, which collects the output and decodes the
 * exit status; HaveTool takes the same path.
 */
#include "support/run_morvex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {
// A single quote cannot be escaped inside single quotes, so each one closes the string, adds \'
// and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}
}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = ::testing::TempDir() + "morvex-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  path_ = made ? made : "";
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The path is empty when mkdtemp failed; ec keeps removal errors from throwing out of the
  // destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

int Shell(const std::string& command, std::string* output) {
  // Coming last, this also sends stderr to /dev/null after HaveTool's redirection.
  std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  int status = pclose(pipe);
  if (output) *output = text;
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

RunResult RunMorvex(const std::vector<std::string>& args, const std::string& workDir) {
  std::string command = "cd " + Quote(workDir) + " && " + Quote(MORVEX_EXE);
  for (const auto& a : args) command += " " + Quote(a);
  command += " < /dev/null";
  RunResult result;
  result.exitCode = Shell(command, &result.output);
  return result;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // Directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

bool HaveTool(const std::string& name) { return Shell("command -v " + Quote(name) + " >/dev/null") == 0; }

}  // namespace testsupport
