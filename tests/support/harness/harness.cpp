/*
 * Runs pcscd with virtual readers for a test process, puts emulated tags on them and talks to
 * those over PC/SC. An environment registered before main calls StartVirtualReaders, which takes a
 * machine-wide lock, installs the cleanup handlers, arms the time limit and then runs the script.
 * The pcscd pid found in the script's output is kept in a global so that signal handlers can stop
 * it. Emulator drives a child process with text lines over two pipes, while WaitForCard and
 * PcscCard see the resulting card as clients of pcscd.
 */
#include "tests/support/harness/harness.h"

#include <PCSC/pcsclite.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "tests/support/platform/command.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

extern char** environ;

namespace ostrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// pid of the pcscd the harness started, for the signal handler.
volatile sig_atomic_t g_pcscd_pid = 0;
// Held for the whole of a start or stop, script run included, so a second caller waits for the
// outcome instead of seeing a start half done.
std::mutex g_readers_mutex;
// Set by a successful start and cleared by the first stop. TearDown and the exit handler both stop
// the readers; the later call finds this false and returns.
bool g_readers_started = false;

// The virtual-readers script with `command`; its complaints are part of its
// output.
platform::testing::CommandRun RunScript(const char* command) {
  return platform::testing::RunCommand(
      VirtualReadersScript() + " " + command,
      {.errors = platform::testing::ErrorOutput::kInOutput});
}

void OnFatalSignal(int signal_number) {
  // Only async-signal-safe calls: stop pcscd, then die of the signal.
  pid_t pid = g_pcscd_pid;
  // Zero means no pcscd is known, and kill with pid 0 would signal the whole process group.
  if (pid > 0) kill(pid, SIGTERM);
  ::signal(signal_number, SIG_DFL);
  // The signal is blocked while its handler runs, so it takes effect on return. With the default
  // action restored the process dies of it, and the parent sees the real cause.
  raise(signal_number);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Raises nothing, unlike OnFatalSignal: the sanitizer ends the process itself after this callback.
void StopPcscdOnSanitizerDeath() {
  pid_t pid = g_pcscd_pid;
  if (pid > 0) kill(pid, SIGTERM);
}
#endif

constexpr char kLockPath[] = "/tmp/ostrel-virtual-readers.lock";

// The pid that holds a flock on the open file `fd`, from /proc/locks, or 0.
pid_t LockHolder(int fd) {
  // /proc/locks names files by device and inode, not by path, so these are what a line is matched
  // against.
  struct stat file;
  if (fstat(fd, &file) != 0) return 0;
  FILE* locks = std::fopen("/proc/locks", "r");
  if (locks == nullptr) return 0;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters read
  // "1: -> FLOCK ...".
  pid_t holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof(line), locks) != nullptr) {
    char kind[16];
    int pid = 0;
    unsigned major_id = 0;
    unsigned minor_id = 0;
    unsigned long inode = 0;
    // Skipped fields do not count towards the 5. The sample line gives kind FLOCK, pid 1234,
    // device 8:1 (read as hexadecimal) and inode 5678. In a waiter's line kind becomes "->" and %d
    // then meets a word, so the scan stops at 1 and the line is passed over.
    if (std::sscanf(line, "%*s %15s %*s %*s %d %x:%x:%lu", kind, &pid,
                    &major_id, &minor_id, &inode) == 5 &&
        std::strcmp(kind, "FLOCK") == 0 && inode == file.st_ino &&
        major_id == major(file.st_dev) && minor_id == minor(file.st_dev)) {
      holder = pid;
    }
  }
  std::fclose(locks);
  return holder;
}

// pcscd is one per machine, so test programs of other build folders (and
// scripts/run) must wait for this one. scripts/test holds the lock for its
// whole run and says so through OSTREL_VIRTUAL_READERS_LOCKED=1. Otherwise
// the lock lives as long as the process: a crash or a sanitizer abort
// releases it.
void LockMachine() {
  // Never closed, because closing it would release the lock. It also makes a second call return at
  // once.
  static int fd = -1;
  if (fd >= 0) return;
  const char* held = std::getenv("OSTREL_VIRTUAL_READERS_LOCKED");
  if (held != nullptr && std::strcmp(held, "1") == 0) return;
  // A flock is shared by every process that inherits the descriptor. O_CLOEXEC keeps it out of the
  // programs started from here, which could otherwise hold the lock after the test has ended.
  fd = open(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Another user's file may be read-only for us; flock works on it all the
  // same.
  if (fd < 0) fd = open(kLockPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Tried without blocking first, so the waiting notice appears only when there is somebody to
  // wait for.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  if (pid_t holder = LockHolder(fd); holder > 0) {
    std::fprintf(stderr, "waiting for the virtual readers, held by pid %d\n",
                 static_cast<int>(holder));
  } else {
    std::fprintf(stderr, "waiting for the virtual readers\n");
  }
  // A signal may interrupt the wait, which is then taken up again; other errors end the loop.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Written by the time-limit signal handler, which may not format.
char g_time_limit_message[128] = "";

// The time limit of a test program (OSTREL_TEST_TIME_LIMIT, in seconds, set
// by ostrel_integration_test) starts once the readers are ours, so waiting
// for another user of pcscd never counts against it.
void StartTimeLimit() {
  const char* limit = std::getenv("OSTREL_TEST_TIME_LIMIT");
  if (limit == nullptr) return;
  // atoi gives 0 for text that is no number, so "abc" sets no limit, just like "0".
  const int seconds = std::atoi(limit);
  if (seconds <= 0) return;
  // Formatted before the alarm is armed, so the text is complete whenever the handler runs.
  std::snprintf(g_time_limit_message, sizeof(g_time_limit_message),
                "virtual readers: the test ran past its time limit of %d s\n",
                seconds);
  alarm(static_cast<unsigned>(seconds));
}

// Uses write because stdio is not async-signal-safe, then stops pcscd and dies of SIGALRM as for
// any other fatal signal.
void OnTimeLimit(int signal_number) {
  ssize_t ignored = write(STDERR_FILENO, g_time_limit_message,
                          std::strlen(g_time_limit_message));
  (void)ignored;
  OnFatalSignal(signal_number);
}

void InstallCleanupOnce() {
  static std::once_flag once;
  // A failed start may be tried again and comes through here a second time; the flag keeps the
  // exit handler from being registered twice.
  std::call_once(once, [] {
    std::atexit([] { StopVirtualReaders(); });
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer report ends the process without SIGABRT.
    __sanitizer_set_death_callback(StopPcscdOnSanitizerDeath);
#endif
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGALRM}) {
      struct sigaction action {};
      action.sa_handler =
          signal_number == SIGALRM ? OnTimeLimit : OnFatalSignal;
      sigemptyset(&action.sa_mask);
      sigaction(signal_number, &action, nullptr);
    }
  });
}

class VirtualReadersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Status started = StartVirtualReaders();
    // A fatal failure in an environment's SetUp makes GoogleTest skip the tests, so none runs
    // without readers.
    if (!started) GTEST_FAIL() << started.error().message();
  }
  void TearDown() override { StopVirtualReaders(); }
};

// Initialised before main, so linking this in is enough to register it. GoogleTest owns the object
// and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new VirtualReadersEnvironment);

std::string PcscError(LONG rv) { return pcsc_stringify_error(rv); }

}  // namespace

// The enum value is the index, so the rows must stay in the order of VirtualReader: kOther is 3
// and gets port 35969. Ports are two apart because each reader's second slot takes the next one.
const VirtualReaderInfo& Info(VirtualReader reader) {
  static const VirtualReaderInfo kInfo[] = {
      {kAcr122uName, 35963, "acr122u"},
      {kAcr1252uName, 35965, "acr1252u"},
      {kAcr1255uName, 35967, "acr1255u"},
      {kOtherReaderName, 35969, "acr122u"},
  };
  return kInfo[static_cast<int>(reader)];
}

std::string EmulatorPath() { return OSTREL_EMULATOR_PATH; }
std::string VirtualReadersScript() { return OSTREL_VIRTUAL_READERS_PATH; }

Status StartVirtualReaders() {
  std::lock_guard lock(g_readers_mutex);
  if (g_readers_started) return Ok();
  // The order matters: the lock comes before anything touches pcscd, and the handlers before the
  // alarm, since a SIGALRM without its handler would end the program and leave pcscd running.
  LockMachine();
  InstallCleanupOnce();
  StartTimeLimit();
  // pcscd's debug log shows what reached it, for tests that look at it.
  ::setenv("OSTREL_PCSCD_DEBUG", "1", 0);
  auto run = RunScript("start");
  if (run.exit_code != 0) {
    return Fail("Could not start the virtual readers: {}", run.out);
  }
  // "started (pcscd pid N)" or "already running (pcscd pid N)".
  size_t at = run.out.rfind("pid ");
  if (at != std::string::npos) {
    // Skips the four characters of "pid ". For "started (pcscd pid 812)" atoi reads 812 and stops
    // at the bracket. If no pid is found the global stays as it was.
    g_pcscd_pid = std::atoi(run.out.c_str() + at + 4);
  }
  // Reached only on success, so a failed start can be repeated and a later stop does not run the
  // script.
  g_readers_started = true;
  return Ok();
}

std::string PcscdLog() {
  // "running (pcscd pid N, state in DIR)".
  auto run = RunScript("status");
  const std::string marker = "state in ";
  size_t at = run.out.find(marker);
  if (at == std::string::npos) return {};
  // For "running (pcscd pid 812, state in /tmp/x)" the path runs from here to the bracket, and the
  // log read is /tmp/x/pcscd.log.
  at += marker.size();
  const size_t end = run.out.find(')', at);
  if (end == std::string::npos) return {};
  std::ifstream in(run.out.substr(at, end - at) + "/pcscd.log",
                   std::ios::binary);
  // A file that did not open gives an empty string, as the iterator is at its end from the start.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void StopVirtualReaders() {
  std::lock_guard lock(g_readers_mutex);
  if (!g_readers_started) return;
  // Cleared before the script runs, so a stop that fails is not tried again at exit.
  g_readers_started = false;
  const char* keep = std::getenv("OSTREL_KEEP_VIRTUAL_READERS");
  if (keep != nullptr && std::strcmp(keep, "1") == 0) return;
  auto run = RunScript("stop");
  // Once pcscd is gone its pid may be given to another process, which a signal handler must not
  // hit.
  g_pcscd_pid = 0;
  if (run.exit_code != 0) {
    // Only printed, since this can run from the exit handler, when no test is left to fail.
    std::fprintf(stderr, "virtual readers: stop failed: %s\n", run.out.c_str());
  }
}

Result<std::unique_ptr<Emulator>> Emulator::Launch(EmulatorOptions options) {
  ::signal(SIGPIPE, SIG_IGN);  // a dead emulator must not kill the test
  const VirtualReaderInfo& info = Info(options.reader);
  std::vector<std::string> args = {
      EmulatorPath(),
      "--port",
      std::to_string(info.port),
      "--reader",
      options.framing.empty() ? info.framing : options.framing,
      "--tag",
      options.tag};
  if (!options.uid.empty()) args.insert(args.end(), {"--uid", options.uid});
  if (!options.image.empty()) {
    args.insert(args.end(), {"--image", options.image});
  }
  if (options.absent) args.push_back("--absent");
  if (options.latency_ms > 0) {
    args.insert(args.end(),
                {"--latency-ms", std::to_string(options.latency_ms)});
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  // These pointers lead into the strings of `args`, which must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int in[2];
  int out[2];
  // The ends that dup2 puts on the child's stdin and stdout lose the close-on-exec flag; the rest
  // close in the child. Otherwise a second emulator would inherit the write end of this one's
  // input, and closing it here would no longer give EOF.
  if (pipe2(in, O_CLOEXEC) != 0) return Fail("pipe: {}", std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return Fail("pipe: {}", std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies. If the write end of its output stayed open here, ReadLine would
  // never see the end of a dead emulator's output.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    // posix_spawn returns the error number instead of setting errno.
    return Fail("Could not run {}: {}", argv[0], std::strerror(spawned));
  }
  // From here on the object owns the process and both pipe ends, so the early returns below also
  // end the emulator.
  std::unique_ptr<Emulator> emulator(
      new Emulator(std::move(options), pid, in[1], out[0]));
  // This greeting must be taken off the pipe, or the first Command would read it as its own
  // answer.
  auto ready = emulator->ReadLine(milliseconds(10000));
  if (!ready) {
    return Fail("Emulator did not start. {}", ready.error().message());
  }
  if (*ready != "ok ready") {
    return Fail("Emulator did not start: {}", *ready);
  }
  return emulator;
}

Emulator::~Emulator() {
  if (in_ >= 0) close(in_);  // EOF: the emulator quits
  bool gone = false;
  // Up to 150 tries 20 ms apart, about 3 seconds. waitpid with WNOHANG returns 0 while the child
  // still runs.
  for (int i = 0; i < 150 && !gone; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      gone = true;
    } else {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  if (!gone) {
    kill(pid_, SIGKILL);
    // SIGKILL cannot be ignored, so this wait ends, and it reaps the child so that no zombie
    // remains.
    waitpid(pid_, nullptr, 0);
  }
  // Closed last, so whatever the emulator still writes while quitting does not meet a closed pipe.
  if (out_ >= 0) close(out_);
}

Result<std::string> Emulator::ReadLine(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    // One read may bring several lines. After "ok a\nok b\n" the first call returns "ok a" and the
    // next finds "ok b" here without touching the pipe. The buffer is looked at before the clock,
    // so a complete line is returned even when the time is up.
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Fail("No answer from the emulator");
    pollfd fd{out_, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // On a timeout the next round finds no time left and reports it.
    if (ready <= 0) continue;
    char chunk[256];
    ssize_t n = read(out_, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes is end of file: the emulator has closed its output.
    if (n <= 0) return Fail("The emulator has ended");
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

Result<std::string> Emulator::Command(std::string_view line,
                                      milliseconds timeout) {
  // The line must hold no newline of its own, because one answer is read per call.
  std::string text(line);
  text += '\n';
  // With SIGPIPE ignored since Launch, writing to a dead emulator fails here instead of ending the
  // test program.
  if (write(in_, text.data(), text.size()) !=
      static_cast<ssize_t>(text.size())) {
    return Fail("Could not send \"{}\" to the emulator", line);
  }
  auto answer = ReadLine(timeout);
  if (!answer) return answer;
  // Only the start is compared, so "ok" passes and so does "ok" followed by more text.
  if (answer->rfind("ok", 0) != 0) {
    return Fail("Emulator answered \"{}\" to \"{}\"", *answer, line);
  }
  return answer;
}

Status Emulator::Present() {
  auto answer = Command("present");
  if (!answer) return Fail(answer.error());
  return Ok();
}

Status Emulator::Remove() {
  auto answer = Command("remove");
  if (!answer) return Fail(answer.error());
  return Ok();
}

Status Emulator::Save(const std::string& path) {
  auto answer = Command("save " + path);
  if (!answer) return Fail(answer.error());
  return Ok();
}

// Only asks the emulator to go; the destructor still has to wait for the process and close the
// pipes.
Status Emulator::Quit() {
  auto answer = Command("quit");
  if (!answer) return Fail(answer.error());
  return Ok();
}

Status WaitForCard(std::string_view reader, bool present,
                   milliseconds timeout) {
  SCARDCONTEXT context;
  LONG rv =
      SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rv != SCARD_S_SUCCESS) {
    return Fail("SCardEstablishContext: {}", PcscError(rv));
  }
  // A string_view need not end in a null character, which PC/SC requires. The copy must outlive
  // `state`, which points into it.
  std::string name(reader);
  SCARD_READERSTATE state{};
  state.szReader = name.c_str();
  // With this state the first call returns at once with the current one, so a card already in
  // place is noticed without any change.
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  auto deadline = Clock::now() + timeout;
  Status result = Ok();
  while (true) {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // Past the deadline `left` can be negative, and -3 cast to DWORD would become a wait of weeks;
    // it is raised to 0 instead.
    rv = SCardGetStatusChange(
        context, static_cast<DWORD>(std::max<int64_t>(left.count(), 0)), &state,
        1);
    if (rv == SCARD_E_TIMEOUT) {
      result = Fail("Reader \"{}\" still {} after {} ms", reader,
                    present ? "empty" : "holds a card", timeout.count());
      // Failures leave the loop rather than the function, so that the context is released in one
      // place.
      break;
    }
    if (rv != SCARD_S_SUCCESS) {
      result = Fail("SCardGetStatusChange: {}", PcscError(rv));
      break;
    }
    bool matches = present ? (state.dwEventState & SCARD_STATE_PRESENT)
                           : (state.dwEventState & SCARD_STATE_EMPTY);
    if (matches) break;
    // Handing back the state just seen makes the next call block until it differs; with UNAWARE
    // again the loop would spin.
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
  }
  SCardReleaseContext(context);
  return result;
}

Result<std::unique_ptr<Emulator>> LaunchOnEmptyReader(EmulatorOptions options) {
  const std::string reader = Info(options.reader).name;
  // A card still present from an earlier emulator would satisfy the second wait before the new one
  // had arrived.
  if (auto absent = WaitForCard(reader, false); !absent) {
    return Fail(absent.error());
  }
  auto emulator = Emulator::Launch(std::move(options));
  if (!emulator) return Fail(emulator.error());
  if (auto present = WaitForCard(reader, true); !present) {
    // Returning here destroys `emulator`, so a tag that never showed up leaves no process behind.
    return Fail(present.error());
  }
  return emulator;
}

Result<Bytes> SaveImage(Emulator& emulator) {
  // The pid keeps test programs that run at the same time from sharing a file.
  const std::string path =
      "/tmp/ostrel-harness-" + std::to_string(getpid()) + "-image.bin";
  if (auto saved = emulator.Save(path); !saved) return Fail(saved.error());
  std::ifstream in(path, std::ios::binary);
  const std::string image(std::istreambuf_iterator<char>(in), {});
  std::remove(path.c_str());
  return Bytes(image.begin(), image.end());
}

Result<std::unique_ptr<PcscCard>> PcscCard::Connect(std::string_view reader) {
  SCARDCONTEXT context;
  LONG rv =
      SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rv != SCARD_S_SUCCESS) {
    return Fail("SCardEstablishContext: {}", PcscError(rv));
  }
  std::string name(reader);
  SCARDHANDLE card;
  DWORD protocol = 0;
  rv = SCardConnect(context, name.c_str(), SCARD_SHARE_SHARED,
                    SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
  if (rv != SCARD_S_SUCCESS) {
    // No PcscCard exists yet to release the context, so it is done here.
    SCardReleaseContext(context);
    return Fail("SCardConnect {}: {}", reader, PcscError(rv));
  }
  return std::unique_ptr<PcscCard>(new PcscCard(context, card, protocol));
}

PcscCard::~PcscCard() {
  // The reset gives the next connection a card without state left over from this one. The handle
  // belongs to the context, so it goes first.
  SCardDisconnect(card_, SCARD_RESET_CARD);
  SCardReleaseContext(context_);
}

Result<Bytes> PcscCard::Transmit(ByteView apdu) {
  Bytes response(MAX_BUFFER_SIZE_EXTENDED);
  // In and out: the room in the buffer before the call, the bytes received after it, to which the
  // response is then cut.
  DWORD length = static_cast<DWORD>(response.size());
  // The header has to match the protocol that SCardConnect settled on.
  const SCARD_IO_REQUEST* pci =
      protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  LONG rv =
      SCardTransmit(card_, pci, apdu.data(), static_cast<DWORD>(apdu.size()),
                    nullptr, response.data(), &length);
  if (rv != SCARD_S_SUCCESS) return Fail("SCardTransmit: {}", PcscError(rv));
  response.resize(length);
  return response;
}

Result<Bytes> PcscCard::Atr() {
  Bytes atr(MAX_ATR_SIZE);
  DWORD atr_length = static_cast<DWORD>(atr.size());
  DWORD state = 0;
  DWORD protocol = 0;
  // SCardStatus reports name, state and protocol as well; only the ATR is kept.
  char name[256];
  DWORD name_length = sizeof(name);
  LONG rv = SCardStatus(card_, name, &name_length, &state, &protocol,
                        atr.data(), &atr_length);
  if (rv != SCARD_S_SUCCESS) return Fail("SCardStatus: {}", PcscError(rv));
  atr.resize(atr_length);
  return atr;
}

Bytes Acr122Frame(ByteView tag_command) {
  // The length byte counts D4 42 and the command: 30 04 becomes FF 00 00 00 04 D4 42 30 04. It is
  // a single byte, so a command may have at most 253 bytes.
  Bytes frame = {
      0xFF, 0x00, 0x00, 0x00, static_cast<uint8_t>(tag_command.size() + 2),
      0xD4, 0x42};
  frame.insert(frame.end(), tag_command.begin(), tag_command.end());
  return frame;
}

Bytes TransparentExchangeFrame(ByteView tag_command) {
  // The length byte covers nine fixed bytes, from 5F to the command's own length, plus the
  // command. For 30 04 it is 0B and the frame ends in 95 02 30 04. The limit is 246 bytes, as 246
  // + 9 = 255.
  Bytes frame = {0xFF,
                 0xC2,
                 0x00,
                 0x01,
                 static_cast<uint8_t>(tag_command.size() + 9),
                 0x5F,
                 0x46,
                 0x04,
                 0x00,
                 0x80,
                 0x00,
                 0x00,
                 0x95,
                 static_cast<uint8_t>(tag_command.size())};
  frame.insert(frame.end(), tag_command.begin(), tag_command.end());
  return frame;
}

}  // namespace ostrel::test
