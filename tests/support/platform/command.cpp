/*
 * Runs a command line through popen, whose pipe carries the standard output, while a separate
 * standard error and a given input text go through temporary files named in shell redirections.
 * With errors in a file, reading the pipe to its end cannot stall on a second full pipe. The
 * constructor starts the command; the first Wait() collects the results and deletes the files, and
 * the destructor does so if nobody called it.
 */
#include "tests/support/platform/command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ostrel::platform::testing {
namespace {

// A new empty file of the temporary folder; empty when none can be made.
std::string NewTempFile() {
  const char* folder = std::getenv("TMPDIR");
  std::string path =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
      "/ostrel-test-command-XXXXXX";
  // mkstemp fills in the X's in place and creates the file; only the name is needed, for the shell
  // to open.
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  close(fd);
  return path;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<std::string> CommandRun::OutLines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Command::Command(const std::string& command_line, CommandOptions options)
    : options_(std::move(options)) {
  // Redirections are appended as text, so in `a | b` they apply to `b` alone.
  std::string line = command_line;
  switch (options_.errors) {
    case ErrorOutput::kApart:
      err_path_ = NewTempFile();
      if (err_path_.empty()) {
        start_error_ = std::strerror(errno);
        return;
      }
      line += " 2>" + err_path_;
      break;
    case ErrorOutput::kInOutput:
      line += " 2>&1";
      break;
    case ErrorOutput::kInherited:
      break;
  }
  if (options_.input) {
    if (options_.input->empty()) {
      line += " </dev/null";
    } else {
      in_path_ = NewTempFile();
      if (in_path_.empty()) {
        start_error_ = std::strerror(errno);
        return;
      }
      // The temporary stream is closed at the end of this statement, so the whole text is on disk
      // before the shell opens the file.
      std::ofstream(in_path_, std::ios::binary) << *options_.input;
      line += " <" + in_path_;
    }
  }
  pipe_ = popen(line.c_str(), "r");
  if (pipe_ == nullptr) start_error_ = std::strerror(errno);
}

Command::~Command() {
  if (!waited_) Wait();
}

CommandRun Command::Wait() {
  CommandRun run;
  // A second call gives an empty result with exit code -1, not the first one's.
  if (waited_) return run;
  waited_ = true;
  if (pipe_ != nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe_)) > 0) {
      run.out.append(buffer, n);
    }
    const int status = pclose(pipe_);
    pipe_ = nullptr;
    // `exit 3` gives 3 and death by a signal -1; a command the shell cannot find gives the shell's
    // own 127.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!err_path_.empty()) run.err = ReadWhole(err_path_);
  } else {
    // The reason goes where the command's own complaints would have.
    (options_.errors == ErrorOutput::kInOutput ? run.out : run.err) =
        start_error_;
  }
  if (!err_path_.empty()) std::remove(err_path_.c_str());
  if (!in_path_.empty()) std::remove(in_path_.c_str());
  return run;
}

CommandRun RunCommand(const std::string& command_line, CommandOptions options) {
  return Command(command_line, std::move(options)).Wait();
}

}  // namespace ostrel::platform::testing
