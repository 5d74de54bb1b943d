// Runs a shell command line from a test and reads what it prints.
#ifndef OSTREL_TESTS_SUPPORT_PLATFORM_COMMAND_H_
#define OSTREL_TESTS_SUPPORT_PLATFORM_COMMAND_H_

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform::testing {

struct CommandRun {
  // The exit status; -1 when the command did not exit normally or did not
  // start.
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error, unless it went elsewhere

  // `out` by line, without the line ends.
  std::vector<std::string> OutLines() const;
};

// Where the command's standard error goes.
enum class ErrorOutput {
  kApart,      // into CommandRun::err
  kInOutput,   // into CommandRun::out, mixed with the standard output
  kInherited,  // to the test's own standard error
};

struct CommandOptions {
  ErrorOutput errors = ErrorOutput::kApart;
  // The command's standard input: none leaves it the test's own; a text is
  // what the command reads, up to its end (empty: the end at once).
  std::optional<std::string> input = std::nullopt;
};

// A command line run by the shell, started at once; Wait() reads its
// standard output to the end and gives its exit status.
class Command {
 public:
  explicit Command(const std::string& command_line,
                   CommandOptions options = {});
  ~Command();  // waits for the command unless Wait() did
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  CommandRun Wait();

 private:
  CommandOptions options_;
  std::string err_path_;
  std::string in_path_;
  std::string start_error_;
  FILE* pipe_ = nullptr;
  bool waited_ = false;
};

// Runs `command_line` to its end.
CommandRun RunCommand(const std::string& command_line,
                      CommandOptions options = {});

}  // namespace ostrel::platform::testing

#endif  // OSTREL_TESTS_SUPPORT_PLATFORM_COMMAND_H_
