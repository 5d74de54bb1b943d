// Test harness for integration tests against a real pcscd with virtual
// readers (tools/virtual-readers) and emulated tags (ostrel-emulator).
//
// Linking it into a GoogleTest program registers an environment that starts
// the virtual readers before the first test and stops them after the last,
// also when tests fail, when the program calls exit() and on SIGINT, SIGTERM,
// SIGHUP and SIGABRT. Set OSTREL_KEEP_VIRTUAL_READERS=1 to leave them
// running. Register such programs with ostrel_integration_test() (see
// harness.cmake): pcscd is one per machine, so they run one at a time.
//
// Before starting pcscd the harness takes the machine's virtual-readers lock
// (/tmp/ostrel-virtual-readers.lock), saying "waiting for the virtual
// readers, held by pid N" while another user holds it, unless
// OSTREL_VIRTUAL_READERS_LOCKED=1 says that the runner (scripts/test) holds
// it already. OSTREL_TEST_TIME_LIMIT=S ends the program S seconds after the
// lock is taken, so the wait is not part of a test's time limit.
//
//   auto emulator = ostrel::test::Emulator::Launch({.tag = "ntag215"});
//   ASSERT_TRUE(emulator) << emulator.error().message();
//   ASSERT_TRUE(ostrel::test::WaitForCard(kAcr122uName, true));
//   ... (*emulator)->Remove() ...
#ifndef OSTREL_TESTS_SUPPORT_HARNESS_HARNESS_H_
#define OSTREL_TESTS_SUPPORT_HARNESS_HARNESS_H_

#include <PCSC/winscard.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace ostrel::test {

using std::chrono::milliseconds;

// The four readers of tools/virtual-readers. The names are those of slot
// 00 00; vpcd adds a second slot (" 00 01") on the next port.
enum class VirtualReader { kAcr122u, kAcr1252u, kAcr1255u, kOther };

struct VirtualReaderInfo {
  const char* name;     // PC/SC reader name
  int port;             // vpcd port of the emulator
  const char* framing;  // ostrel-emulator --reader value it answers with
};

inline constexpr char kAcr122uName[] = "ACS ACR122U PICC Interface 00 00";
inline constexpr char kAcr1252uName[] = "ACS ACR1252 1S CL Reader PICC 00 00";
inline constexpr char kAcr1255uName[] = "ACS ACR1255U-J1 PICC 00 00";
inline constexpr char kOtherReaderName[] = "Virtual PCD 00 00";

const VirtualReaderInfo& Info(VirtualReader reader);

// Paths fixed at build time.
std::string EmulatorPath();
std::string VirtualReadersScript();

// Starts the virtual readers once per process (idempotent); the registered
// environment calls it. Fails with the script's output.
Status StartVirtualReaders();
// Stops them (the registered environment and exit handlers call it).
void StopVirtualReaders();
// What pcscd has logged since it started, its debug lines included when it
// was started by StartVirtualReaders (OSTREL_PCSCD_DEBUG, unless set
// otherwise); empty when it cannot be read.
std::string PcscdLog();

struct EmulatorOptions {
  VirtualReader reader = VirtualReader::kAcr122u;
  std::string tag = "ntag213";
  std::string uid{};      // 7 bytes of hexadecimal; empty: the default UID
  std::string image{};    // memory image file; empty: factory state
  std::string framing{};  // empty: the reader's own (acr122u for kOther)
  bool absent = false;
  int latency_ms = 0;
  std::vector<std::string> extra_args{};  // e.g. "--stay-active-after-nak"
};

// One ostrel-emulator process. Its standard input is a pipe of this
// object: when the test program dies, the emulator sees EOF and quits.
class Emulator {
 public:
  static Result<std::unique_ptr<Emulator>> Launch(EmulatorOptions options);
  ~Emulator();  // quits the emulator, killing it if it does not go
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Each sends its command line and waits for the acknowledgement.
  Status Present();
  Status Remove();
  Status Save(const std::string& path);
  Status Quit();
  // Sends one line; returns the answer line, which must start with "ok".
  Result<std::string> Command(std::string_view line,
                              milliseconds timeout = milliseconds(10000));

  const EmulatorOptions& options() const { return options_; }
  const char* reader_name() const { return Info(options_.reader).name; }
  pid_t pid() const { return pid_; }

 private:
  Emulator(EmulatorOptions options, pid_t pid, int in, int out)
      : options_(std::move(options)), pid_(pid), in_(in), out_(out) {}
  Result<std::string> ReadLine(milliseconds timeout);

  EmulatorOptions options_;
  pid_t pid_;
  int in_;   // emulator's standard input
  int out_;  // emulator's standard output
  std::string buffer_;
};

// Waits until pcscd reports a card present (or absent) in `reader`.
Status WaitForCard(std::string_view reader, bool present,
                   milliseconds timeout = milliseconds(5000));

// Waits until the card of an earlier test has left the reader, launches the
// emulator and waits until its card is present.
Result<std::unique_ptr<Emulator>> LaunchOnEmptyReader(EmulatorOptions options);

// The tag's memory as the emulator holds it.
Result<Bytes> SaveImage(Emulator& emulator);

// A plain PC/SC connection (shared, T=0 or T=1) to the card in a reader.
class PcscCard {
 public:
  static Result<std::unique_ptr<PcscCard>> Connect(std::string_view reader);
  ~PcscCard();  // disconnects with reset, releases the context
  PcscCard(const PcscCard&) = delete;
  PcscCard& operator=(const PcscCard&) = delete;

  // The response APDU, status word included.
  Result<Bytes> Transmit(ByteView apdu);
  Result<Bytes> Atr();

 private:
  PcscCard(SCARDCONTEXT context, SCARDHANDLE card, DWORD protocol)
      : context_(context), card_(card), protocol_(protocol) {}
  SCARDCONTEXT context_;
  SCARDHANDLE card_;
  DWORD protocol_;
};

// ACR122U InCommunicateThru around a tag command: FF 00 00 00 Lc D4 42 cmd.
Bytes Acr122Frame(ByteView tag_command);
// ACR1252U/ACR1255U-J1 transparent exchange around a tag command.
Bytes TransparentExchangeFrame(ByteView tag_command);

}  // namespace ostrel::test

#endif  // OSTREL_TESTS_SUPPORT_HARNESS_HARNESS_H_
