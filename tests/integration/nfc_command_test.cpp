// The ostrel-nfc subcommands that work on the card on a reader (ndef,
// password, transmit), run as a program against emulated tags behind a real
// pcscd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "tests/support/harness/harness.h"
#include "tests/support/platform/command.h"

namespace ostrel {
namespace {

using Json = nlohmann::ordered_json;
using test::Emulator;
using test::EmulatorOptions;
using test::LaunchOnEmptyReader;
using test::SaveImage;
using test::VirtualReader;
using ::testing::HasSubstr;
using ::testing::Not;

// Starts the ostrel-nfc program as a separate process against an emulated tag and compares its
// exit code, its output and the tag's memory with what is expected. A test first lays a tag on a
// virtual reader with LaunchOnEmptyReader and keeps the returned handle, then runs subcommands
// through RunNfc or WriteNdef, and reads the memory with SaveImage, which does not depend on the
// program under test. NfcProcess separates starting from waiting for a test that must act in the
// middle of a command. In these tests exit code 2 stands for a wrong command line and 1 for a
// command that failed at its work. Files passed to a process get names made from the process id.
std::string TempPath(const std::string& name) {
  return "/tmp/ostrel-nfc-command-test-" + std::to_string(getpid()) + "-" +
         name;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing file shows up in the
  // caller's comparison and not as an error here.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
  // The stream is a temporary, closed at the end of this statement, so the content is on its way
  // to the file system before a program that reads it is started. Binary mode keeps tag images
  // byte for byte.
  std::ofstream(path, std::ios::binary) << text;
}

std::string Quote(const std::string& text) {
  // Inside single quotes the shell interprets nothing, but a single quote cannot be escaped there.
  // It is written by closing the string, adding an escaped quote and opening the string again:
  // it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct CommandRun : platform::testing::CommandRun {
  // With exceptions turned off, output that is not JSON gives a discarded value. It compares
  // unequal to the expected document, so the test reports a mismatch instead of ending in an
  // exception.
  Json OutJson() const { return Json::parse(out, nullptr, false); }
};

// ostrel-nfc started with `args` (quoted for the shell); `input`, when not
// empty, is piped to its standard input.
class NfcProcess {
 public:
  // The arguments are pasted into a shell command as they are, so a caller with blanks or quotes
  // in a value has to pass it through Quote first. Empty input means that no input is piped at
  // all, so a command given an empty standard input cannot be expressed this way.
  NfcProcess(const std::string& args, const std::string& input = "",
             const std::string& environment = "")
      : command_(environment + (environment.empty() ? "" : " ") +
                     OSTREL_NFC_PATH + (" " + args),
                 {.input = input.empty() ? std::nullopt
                                         : std::optional<std::string>(input)}) {
  }

  // The braces build the derived struct around the result of the base type, which adds OutJson
  // without copying the fields by name.
  CommandRun Wait() { return {command_.Wait()}; }

 private:
  platform::testing::Command command_;
};

// `environment`: assignments put before the program, NAME=VALUE.
CommandRun RunNfc(const std::string& args, const std::string& input = "",
                  const std::string& environment = "") {
  return NfcProcess(args, input, environment).Wait();
}

// `ndef write` of a message given as JSON text, through a file.
CommandRun WriteNdef(const std::string& message_json) {
  // The name is the same for each call within the process, so two of these writes must not
  // overlap. The file may be removed as soon as RunNfc returns, because the program has exited by
  // then.
  const std::string path = TempPath("message.json");
  WriteFile(path, message_json);
  CommandRun run = RunNfc("ndef write " + Quote(path));
  std::remove(path.c_str());
  return run;
}

Bytes Slice(const Bytes& bytes, size_t offset, size_t count) {
  // A range that passes the end gives an empty result, not a shortened one. A comparison with the
  // expected bytes then fails cleanly, and no byte outside the image is read.
  if (offset + count > bytes.size()) return {};
  return Bytes(bytes.begin() + static_cast<long>(offset),
               bytes.begin() + static_cast<long>(offset + count));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The record an empty NDEF TLV reads as.
const Json kEmptyRecord = Json::parse(
    R"({"type":"raw","data":{"tnf":0,"type":"","id":"","payload":""}})");

// Two texts are needed because reading does not always return the form that was written: a record
// is stored as bytes, and the program describes those bytes in its own preferred way.
struct KindCase {
  const char* name;
  const char* written;    // the record resource written
  const char* read_back;  // the record resource read back
};

// The rows where the two forms differ show the rules. A "uri" that begins with http comes back as
// "url", while "mailto:" stays "uri". A vcard comes back with its unused fields present and empty.
// Mime content written as "ascii" comes back as "hex". The order matters as well: the test below
// picks out entry 2, the text record, by its index.
const KindCase kKinds[] = {
    {"raw",
     R"({"type":"raw","data":{"tnf":4,"type":"example.com:t","id":"r1","payload":"AQI="}})",
     R"({"type":"raw","data":{"tnf":4,"type":"example.com:t","id":"r1","payload":"AQI="}})"},
    {"url", R"({"type":"url","data":{"url":"https://example.com/a?b=1"}})",
     R"({"type":"url","data":{"url":"https://example.com/a?b=1"}})"},
    {"text",
     R"({"type":"text","data":{"text":"first line\nsecond","lang":"Russian"}})",
     R"({"type":"text","data":{"text":"first line\nsecond","lang":"Russian"}})"},
    {"uri with http", R"({"type":"uri","data":{"uri":"http://example.org"}})",
     R"({"type":"url","data":{"url":"http://example.org"}})"},
    {"uri", R"({"type":"uri","data":{"uri":"mailto:info@example.org"}})",
     R"({"type":"uri","data":{"uri":"mailto:info@example.org"}})"},
    {"vcard",
     R"({"type":"vcard","data":{"first_name":"Ada","last_name":"Lovelace","organization":"Engines","email":"ada@example.org","phone_cell":"+44 1234","address_city":"London","address_country":"UK","site":"https://example.org/ada"}})",
     R"({"type":"vcard","data":{"address_city":"London","address_country":"UK","address_postal_code":"","address_region":"","address_street":"","email":"ada@example.org","first_name":"Ada","last_name":"Lovelace","organization":"Engines","phone_cell":"+44 1234","phone_home":"","phone_work":"","title":"","site":"https://example.org/ada"}})"},
    {"mime ascii",
     R"({"type":"mime","data":{"type":"text/plain","format":"ascii","content":"hi\nthere"}})",
     R"({"type":"mime","data":{"type":"text/plain","format":"hex","content":"aGkNCnRoZXJl"}})"},
    {"mime hex",
     R"({"type":"mime","data":{"type":"application/octet-stream","format":"hex","content":"AAEC/w=="}})",
     R"({"type":"mime","data":{"type":"application/octet-stream","format":"hex","content":"AAEC/w=="}})"},
    {"phone", R"({"type":"phone","data":{"phone_number":"+15551234"}})",
     R"({"type":"phone","data":{"phone_number":"+15551234"}})"},
    {"geo", R"({"type":"geo","data":{"latitude":"52.52","longitude":"13.40"}})",
     R"({"type":"geo","data":{"latitude":"52.52","longitude":"13.40"}})"},
    {"aar", R"({"type":"aar","data":{"package_name":"com.example.app"}})",
     R"({"type":"aar","data":{"package_name":"com.example.app"}})"},
    {"poster",
     R"({"type":"poster","data":{"title":"Ostrel","uri":"https://example.com"}})",
     R"({"type":"poster","data":{"title":"Ostrel","uri":"https://example.com"}})"},
};

TEST(NdefCommandTest, EveryKindWrittenAndReadBack) {
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1252u, .tag = "ntag215"});
  ASSERT_TRUE(emulator) << emulator.error().message();

  {  // The factory tag holds an empty NDEF TLV.
    CommandRun read = RunNfc("ndef read");
    // A failed run stops the test here with the program's own error text; otherwise the comparison
    // below would complain about missing JSON and hide the cause.
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.OutJson(),
              Json({{"read_only", false}, {"message", {kEmptyRecord}}}));
  }

  // All ten kinds in one message, in order, from the standard input.
  Json written = Json::array();
  // The records go into one message, so the test also covers how they are joined: the begin and
  // end flags and the boundaries between records of different length.
  for (const KindCase& c : kKinds) written.push_back(Json::parse(c.written));
  CommandRun write = RunNfc("ndef write -", written.dump());
  ASSERT_EQ(write.exit_code, 0) << write.err;
  CommandRun read =
      RunNfc(std::string("ndef read --reader ") + Quote(test::kAcr1252uName));
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const Json ndef = read.OutJson();
  EXPECT_EQ(ndef["read_only"], false);
  // Checked with ASSERT because the loop below indexes into the array. The access is to a const
  // value, where an index past the end is not allowed.
  ASSERT_EQ(ndef["message"].size(), std::size(kKinds)) << read.out;
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    SCOPED_TRACE(kKinds[i].name);
    EXPECT_EQ(ndef["message"][i], Json::parse(kKinds[i].read_back));
  }
  // The write prints what it wrote, the way a read shows it.
  EXPECT_EQ(write.OutJson(), ndef);

  // What `ndef read` prints can be written back as it is; a one-record
  // message from a file.
  CommandRun again = RunNfc("ndef write -", read.out);
  // The input here is the whole object that a read prints, with "read_only" and "message", where
  // the first write took a bare array. Both forms are accepted, which allows a tag to be copied by
  // piping one command into another.
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.OutJson(), ndef);
  // A single record after a message with many: the old records must not show through, although the
  // short write leaves their bytes further back on the tag.
  CommandRun one = WriteNdef(Json::array({written[2]}).dump());
  ASSERT_EQ(one.exit_code, 0) << one.err;
  read = RunNfc("ndef read");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.OutJson(),
            Json({{"read_only", false},
                  {"message", {Json::parse(kKinds[2].read_back)}}}));
}

TEST(NdefCommandTest, BytesOnTheTagAreTheTlvAroundTheCanonicalMessage) {
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr122u, .tag = "ntag215"});
  ASSERT_TRUE(emulator) << emulator.error().message();

  struct BytesCase {
    const char* message;
    Bytes tlv;  // from byte 16 on
  };
  // The second byte of each row is the length of the message. For the URL, the identifier byte and
  // 11 characters make a payload of 12 (0C); with 4 header bytes the message is 16 long (10). For
  // the text, 1 + 2 + 4 = 7 bytes of payload and 4 of header make 11 (0B). The two records take 6
  // and 19 bytes, together 25 (19). The empty language is stored as "en".
  const BytesCase cases[] = {
      // URI record, identifier code 04 for "https://".
      {R"([{"type":"url","data":{"url":"https://example.com"}}])",
       Concat({{0x03, 0x10, 0xD1, 0x01, 0x0C, 0x55, 0x04},
               Ascii("example.com"),
               {0xFE}})},
      // Text record: status byte 02 (UTF-8, two-letter code), "en", "\r\n".
      {R"([{"type":"text","data":{"text":"a\nb","lang":""}}])",
       {0x03, 0x0B, 0xD1, 0x01, 0x07, 0x54, 0x02, 'e', 'n', 'a', '\r', '\n',
        'b', 0xFE}},
      // Two records: MB on the first, ME on the second.
      {R"([{"type":"phone","data":{"phone_number":"1"}},
           {"type":"aar","data":{"package_name":"p"}}])",
       Concat(
           {{0x03, 0x19, 0x91, 0x01, 0x02, 0x55, 0x05, '1', 0x54, 0x0F, 0x01},
            Ascii("android.com:pkgp"),
            {0xFE}})},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.message);
    CommandRun write = WriteNdef(c.message);
    ASSERT_EQ(write.exit_code, 0) << write.err;
    auto image = SaveImage(**emulator);
    ASSERT_TRUE(image) << image.error().message();
    // An NTAG215 has 135 pages of 4 bytes. The size is checked first because the offsets used
    // below, and in the other tests, count from the start of a full image.
    ASSERT_EQ(image->size(), 135u * 4);
    // Only as many bytes as the expected TLV has are compared, since older content may follow the
    // terminator. Both sides are turned into hexadecimal text so that a failure prints something
    // readable.
    EXPECT_EQ(HexSpacedUpper(Slice(*image, 16, c.tlv.size())),
              HexSpacedUpper(c.tlv));
    // The capability container is untouched.
    EXPECT_EQ(Slice(*image, 12, 4), (Bytes{0xE1, 0x10, 0x3E, 0x00}));
  }

  // GET_VERSION of an NTAG215, sent raw.
  CommandRun version = RunNfc("transmit 60");
  ASSERT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, "00 04 04 02 01 00 11 03\n");
  // READ of page 3 answers four pages.
  CommandRun read = RunNfc("transmit '30 03'");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // The answer starts with the four bytes of page 3 and goes on into page 4, whose first byte 03
  // opens the NDEF TLV written before.
  EXPECT_THAT(read.out, ::testing::StartsWith("E1 10 3E 00 03 "));
  // An odd number of digits, characters that are not hexadecimal, and an empty argument, which the
  // shell passes on because of the quotes. They count as wrong command lines, hence exit code 2
  // and nothing on standard output.
  for (const char* bad : {"6", "zz", "''"}) {
    SCOPED_TRACE(bad);
    CommandRun run = RunNfc(std::string("transmit ") + bad);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST(NdefCommandTest, InvalidMessagesAndTooLargeOnesWriteNothing) {
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1252u, .tag = "ntag213"});
  ASSERT_TRUE(emulator) << emulator.error().message();
  // The tag gets a known message before the failing attempts. On a factory tag a write that
  // wrongly emptied it would be hard to tell from one that did nothing.
  CommandRun first =
      WriteNdef(R"([{"type":"url","data":{"url":"https://a.b"}}])");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto before = SaveImage(**emulator);
  ASSERT_TRUE(before) << before.error().message();

  // The payload holds a status byte, two letters of language and the text. With 150 characters
  // that is 153 bytes and 4 of header: 157. With 300 it is 303, which no longer fits a one-byte
  // payload length, so the header grows to 7 bytes and the message to 310.
  const std::string long_text(150, 'x');    // 157-byte message
  const std::string longer_text(300, 'x');  // 310 bytes: three-byte length
  struct BadCase {
    std::string message;
    std::string error;
  };
  // An NTAG213 has 144 bytes for the TLV. A one-byte length leaves 144 - 2 = 142 for the message
  // and a three-byte length leaves 144 - 4 = 140, which is why the two last errors name different
  // limits. Type and format names are case-sensitive, so "URL" and "HEX" are refused. In the
  // fourth row the first record is valid: one bad record refuses the whole message.
  const BadCase cases[] = {
      {R"([{"data":{}}])", "Ndef record should have 'type' field"},
      {R"([{"type":"URL","data":{}}])", "Ndef record have not valid type"},
      {R"([{"type":"text"}])", "Ndef record  should have 'data' field"},
      {R"([{"type":"url","data":{"url":"https://a.b"}},{"type":"url","data":null}])",
       "Url field of Url type record should be not empty"},
      {R"([{"type":"mime","data":{"type":"a/b","format":"HEX"}}])",
       "Format field of Mime type record has invalid value"},
      {R"([{"type":"raw","data":{"tnf":1,"payload":"%%%"}}])",
       "Could not decode payload. It should be base64 encoded"},
      {R"({"type":"url","data":{"url":"https://a.b"}})",
       "The message should be a JSON array of NDEF records"},
      {"[{", "parse error"},
      {"[]", "NDEF message marshal to bytes error. "},
      {R"([{"type":"text","data":{"text":")" + long_text + R"("}}])",
       "Message is too large. Max size is 142"},
      {R"([{"type":"text","data":{"text":")" + longer_text + R"("}}])",
       "Message is too large. Max size is 140"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.message);
    CommandRun write = WriteNdef(c.message);
    EXPECT_EQ(write.exit_code, 1);
    // A successful write prints the message with its "read_only" field, so the absence of that
    // word shows that no result was reported beside the error.
    EXPECT_THAT(write.out, Not(HasSubstr("read_only")));
    EXPECT_THAT(write.err, HasSubstr(c.error));
  }

  auto after = SaveImage(**emulator);
  ASSERT_TRUE(after) << after.error().message();
  // Compared once after the whole series, so no attempt may have changed a single byte, not even
  // the length that a real write sets to 0 first.
  EXPECT_EQ(HexSpacedUpper(*after), HexSpacedUpper(*before));
}

TEST(NdefCommandTest, FormatThenLockForGood) {
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1255u, .tag = "ntag213"});
  ASSERT_TRUE(emulator) << emulator.error().message();
  const std::string message =
      R"([{"type":"text","data":{"text":"hello","lang":"English"}}])";
  ASSERT_EQ(WriteNdef(message).exit_code, 0);

  CommandRun format = RunNfc("ndef format");
  ASSERT_EQ(format.exit_code, 0) << format.err;
  CommandRun read = RunNfc("ndef read");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.OutJson(),
            Json({{"read_only", false}, {"message", {kEmptyRecord}}}));
  auto image = SaveImage(**emulator);
  ASSERT_TRUE(image) << image.error().message();
  // Formatting leaves a TLV of length 0 and a terminator. Three bytes are enough to make the tag
  // read as empty; the rest of the old message does not have to be erased for that.
  EXPECT_EQ(Slice(*image, 16, 3), (Bytes{0x03, 0x00, 0xFE}));

  // Without --yes nothing happens.
  ASSERT_EQ(WriteNdef(message).exit_code, 0);
  // Taken after the message was written again, so it is the reference for the refused lock.
  // Locking cannot be undone on a real tag, and so the refusal must come before the first byte is
  // written.
  auto unlocked = SaveImage(**emulator);
  ASSERT_TRUE(unlocked);
  CommandRun refused = RunNfc("ndef lock");
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_THAT(refused.err, HasSubstr("--yes"));
  auto still = SaveImage(**emulator);
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, *unlocked);

  CommandRun lock = RunNfc("ndef lock --yes");
  ASSERT_EQ(lock.exit_code, 0) << lock.err;
  auto locked = SaveImage(**emulator);
  ASSERT_TRUE(locked);
  // Byte 15 is the last byte of the capability container, where 0F tells readers that writing is
  // not permitted. The lock bits make the chip refuse it as well: bytes 10 and 11 cover the first
  // pages and page 40 covers the rest.
  EXPECT_EQ((*locked)[15], 0x0F);                         // CC access
  EXPECT_EQ(Slice(*locked, 10, 2), (Bytes{0xFF, 0xFF}));  // static lock
  EXPECT_EQ(Slice(*locked, 40 * 4, 3), (Bytes{0xFF, 0x0F, 0x00}));  // dynamic

  read = RunNfc("ndef read");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.OutJson()["read_only"], true);
  EXPECT_EQ(read.OutJson()["message"][0]["data"]["text"], "hello");
  // These commands would each change the tag, and they have to recognise the lock before they try.
  // The message is piped to them all for simplicity, although only the write takes one.
  for (const std::string& args :
       {std::string("ndef write -"), std::string("ndef format"),
        std::string("ndef lock --yes")}) {
    SCOPED_TRACE(args);
    CommandRun run = RunNfc(args, message);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr("Tag is read only"));
  }
  auto after = SaveImage(**emulator);
  ASSERT_TRUE(after);
  // Compared with the image taken right after locking, so the refused commands left nothing
  // behind.
  EXPECT_EQ(*after, *locked);
}

TEST(PasswordCommandTest, SetAuthRemoveOnNtag215) {
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1252u, .tag = "ntag215"});
  ASSERT_TRUE(emulator) << emulator.error().message();
  const std::string message =
      R"([{"type":"url","data":{"url":"https://example.com"}}])";
  std::vector<CommandRun> runs;  // every run, to check no password shows
  // Keeps a record of each run for the check at the end and returns a copy. A reference into the
  // vector would become invalid as soon as a later run makes it grow.
  auto run = [&](const std::string& args, const std::string& input = "") {
    runs.push_back(RunNfc(args, input));
    return runs.back();
  };

  CommandRun bad = run("password set 1122");
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_THAT(bad.err, HasSubstr("4 bytes of hexadecimal"));

  CommandRun set = run("password set 11223344");
  ASSERT_EQ(set.exit_code, 0) << set.err;
  auto image = SaveImage(**emulator);
  ASSERT_TRUE(image);
  // The last pages of an NTAG215 hold its settings: page 131 ends with AUTH0, page 133 holds the
  // password and page 134 begins with the PACK. A real tag answers reads of the password with
  // zeros; the image shows the emulator's stored bytes, so the value can be compared here.
  EXPECT_EQ(Slice(*image, 133 * 4, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  // AUTH0 is the first page that needs the password. The value 0 protects the tag from its first
  // page on, which is why the write below fails.
  EXPECT_EQ((*image)[131 * 4 + 3], 0x00);                     // AUTH0
  EXPECT_EQ(Slice(*image, 134 * 4, 2), (Bytes{0x00, 0x00}));  // PACK

  // Protected: an unauthenticated write fails and changes nothing.
  CommandRun write = run("ndef write -", message);
  EXPECT_EQ(write.exit_code, 1);
  EXPECT_NE(write.err, "");
  auto unchanged = SaveImage(**emulator);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, *image);

  CommandRun wrong = run("password auth 01020304");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_THAT(wrong.err, HasSubstr("Tag auth error: "));
  CommandRun auth = run("password auth 11223344");
  ASSERT_EQ(auth.exit_code, 0) << auth.err;
  // The output is the PACK, the tag's two-byte reply to the right password. It matches the zeros
  // stored in page 134 by the set command.
  EXPECT_EQ(auth.out, "00 00\n");
  // A dash takes the password from standard input, which keeps it out of the process list and the
  // shell history. Blanks between the bytes and the final line end are accepted.
  CommandRun from_stdin = run("password auth -", "11 22 33 44\n");
  ASSERT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, "00 00\n");

  // Removing needs the password while the tag is protected.
  CommandRun refused = run("password remove");
  EXPECT_EQ(refused.exit_code, 1);
  // AUTH0 lies in a protected page itself, so clearing it without authentication fails at that
  // write. The error also points to the option that would supply the password.
  EXPECT_THAT(refused.err, HasSubstr("Auth0 write error: "));
  EXPECT_THAT(refused.err, HasSubstr("--password"));
  CommandRun wrong_remove = run("password remove --password 01020304");
  EXPECT_EQ(wrong_remove.exit_code, 1);
  CommandRun remove = run("password remove --password -", "11223344\n");
  ASSERT_EQ(remove.exit_code, 0) << remove.err;
  image = SaveImage(**emulator);
  ASSERT_TRUE(image);
  // FF lies beyond the last page, so no page needs the password any more. That is how protection
  // is switched off without touching the password.
  EXPECT_EQ((*image)[131 * 4 + 3], 0xFF);
  // The password stays stored.
  EXPECT_EQ(Slice(*image, 133 * 4, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));

  write = run("ndef write -", message);
  EXPECT_EQ(write.exit_code, 0) << write.err;

  // A new password over the old one needs the old one.
  CommandRun change = run("password set aabbccdd --password 11223344");
  ASSERT_EQ(change.exit_code, 0) << change.err;
  ASSERT_EQ(run("password remove --password aabbccdd").exit_code, 0);

  // Runs that failed are included, since an error text is a likely place for an argument to be
  // repeated. Each password is looked for in several spellings, because the program prints bytes
  // in upper case and with blanks between them.
  for (const CommandRun& r : runs) {
    for (const char* secret : {"11223344", "11 22 33 44", "AABBCCDD",
                               "AA BB CC DD", "aabbccdd", "01020304"}) {
      EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
    }
  }
}

TEST(NdefCommandTest, TagTakenAwayDuringAWriteReadsAsEmpty) {
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1252u, .tag = "ntag215", .latency_ms = 40});
  ASSERT_TRUE(emulator) << emulator.error().message();
  ASSERT_EQ(
      WriteNdef(R"([{"type":"url","data":{"url":"https://a.b"}}])").exit_code,
      0);

  // About 110 pages to write, 40 ms each at least.
  const std::string text(430, 'w');
  const std::string message =
      R"([{"type":"text","data":{"text":")" + text + R"("}}])";
  // Starts the program and returns at once, so the loop below can watch the tag while the write is
  // under way. The latency of 40 ms per command stretches the write to several seconds, which
  // leaves time to catch it in the middle.
  NfcProcess write("ndef write -", message);
  // Taken away once the length is 0 and the first pages of the message
  // are on the tag.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto image = SaveImage(**emulator);
    ASSERT_TRUE(image) << image.error().message();
    // Byte 17 is the length in the TLV, set to 0 before the message is written. Byte 40 lies
    // within the text and was not touched by the short URL before, so a 'w' there means that the
    // new message has got at least that far. Both together place the removal inside the write.
    if ((*image)[17] == 0x00 && (*image)[40] == 'w') break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The emulator process goes on running without the card on the reader, so its memory can still
  // be saved below.
  ASSERT_TRUE((*emulator)->Remove());
  CommandRun interrupted = write.Wait();
  EXPECT_EQ(interrupted.exit_code, 1);
  EXPECT_NE(interrupted.err, "");

  // The tag comes back: its memory as the write left it, laid on another
  // reader (vpcd does not take the same card back after a link broken in
  // the middle of a command).
  auto image = SaveImage(**emulator);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(Slice(*image, 16, 2), (Bytes{0x03, 0x00}));  // length set to 0
  EXPECT_EQ((*image)[40], 'w');  // part of the message had reached the tag
  // The old emulator is ended before the next one starts, so that one tag alone is on a reader and
  // the read without --reader has no choice to make.
  emulator->reset();
  const std::string path = TempPath("interrupted.bin");
  WriteFile(path, std::string(image->begin(), image->end()));
  auto back = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr122u, .tag = "ntag215", .image = path});
  // The launch has returned, so the image is no longer needed. Removing it before the ASSERT means
  // that a failed launch leaves no file behind.
  std::remove(path.c_str());
  ASSERT_TRUE(back) << back.error().message();
  CommandRun read = RunNfc("ndef read");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // The length of 0 hides the partial text. A reader sees an empty message, not a broken one or a
  // mixture of the old and the new, and that is the reason for writing the length last.
  EXPECT_EQ(read.OutJson(),
            Json({{"read_only", false}, {"message", {kEmptyRecord}}}));
}

// A 40-character URL: a 37-byte message, whose TLV with its terminator fills
// pages 4 to 13 of a factory NTAG215.
constexpr char kFortyCharacterUrl[] =
    "https://example.com/abcdefghijklmnopqrst";

std::string UrlMessage(const std::string& url) {
  // The address is put between the quotes without escaping, so it must not contain a quote or a
  // backslash.
  return R"([{"type":"url","data":{"url":")" + url + R"("}}])";
}

// The APDUs in an emulator's --log file.
int ApdusIn(const std::string& log) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    // Lines that begin with "> " are counted and the others are skipped. A log that does not exist
    // yet counts as 0.
    if (line.starts_with("> ")) ++count;
  }
  return count;
}

TEST(NdefCommandTest, WritingAFortyCharacterUrlTakesThirteenApdus) {
  const std::string log = TempPath("apdus.log");
  auto emulator = LaunchOnEmptyReader({.reader = VirtualReader::kAcr122u,
                                       .tag = "ntag215",
                                       .extra_args = {"--log", log}});
  ASSERT_TRUE(emulator) << emulator.error().message();
  // Commands logged while the card was being laid on the reader do not belong to the write, so
  // they are counted first and subtracted below.
  const int before = ApdusIn(log);
  CommandRun write = WriteNdef(UrlMessage(kFortyCharacterUrl));
  ASSERT_EQ(write.exit_code, 0) << write.err;
  // Finding the card (a GET UID, on the connection the write then uses),
  // the capability container and TLV header (one READ), and one WRITE per
  // page of the TLV with page 4 written again last.
  const std::string apdus = ReadFile(log);
  // 1 GET UID, 1 READ, 10 WRITEs for pages 4 to 13 and 1 more for page 4 make 13. Page 4 is
  // written first with length 0 and last with the real length. A higher count means extra time for
  // which the card has to stay on the reader.
  EXPECT_EQ(ApdusIn(log) - before, 13) << apdus;
  // If the first and the last place of the command are the same, it was not sent twice, so the
  // card was not looked up a second time for the write.
  EXPECT_EQ(apdus.find("> ff ca"), apdus.rfind("> ff ca")) << apdus;
  std::remove(log.c_str());

  auto image = SaveImage(**emulator);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(HexSpacedUpper(Slice(*image, 16, 40)),
            HexSpacedUpper(Concat({{0x03, 0x25, 0xD1, 0x01, 0x21, 0x55, 0x04},
                                   Ascii(kFortyCharacterUrl + 8),
                                   {0xFE}})));
  CommandRun read = RunNfc("ndef read");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.OutJson()["message"][0]["data"]["url"], kFortyCharacterUrl);
}

TEST(NdefCommandTest, ShortMessageWithTheThreeByteLengthReads) {
  auto factory = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1255u, .tag = "ntag215"});
  ASSERT_TRUE(factory) << factory.error().message();
  auto image = SaveImage(**factory);
  ASSERT_TRUE(image) << image.error().message();
  // Frees the virtual reader, as the second emulator in this test is laid on one of the same kind.
  factory->reset();
  // 03 FF 00 10: the NDEF TLV with a three-byte length of 16, a URI record
  // of https://example.com, the terminator.
  const Bytes tlv =
      Concat({{0x03, 0xFF, 0x00, 0x10, 0xD1, 0x01, 0x0C, 0x55, 0x04},
              Ascii("example.com"),
              {0xFE}});
  // Byte 16 is the start of page 4, where the data area begins. The rest of the image stays as the
  // factory tag had it, so the length format is the one unusual thing about this tag.
  std::copy(tlv.begin(), tlv.end(), image->begin() + 16);
  const std::string path = TempPath("three-byte-length.bin");
  WriteFile(path, std::string(image->begin(), image->end()));
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1255u, .tag = "ntag215", .image = path});
  std::remove(path.c_str());
  ASSERT_TRUE(emulator) << emulator.error().message();

  CommandRun read = RunNfc("ndef read");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // A length of FF announces that two more bytes hold the real one. It is needed from 255 bytes on
  // but permitted for less, and other writers do use it, so the reader must not assume a short
  // form for a short message.
  EXPECT_EQ(
      read.OutJson(),
      Json({{"read_only", false},
            {"message",
             {Json::parse(
                 R"({"type":"url","data":{"url":"https://example.com"}})")}}}));
}

TEST(NdefCommandTest, TagThatLeavesAfterTheFirstWritesReadsAsEmpty) {
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr122u, .tag = "ntag215"});
  ASSERT_TRUE(emulator) << emulator.error().message();
  ASSERT_EQ(WriteNdef(UrlMessage("https://a.b")).exit_code, 0);
  auto before = SaveImage(**emulator);
  ASSERT_TRUE(before) << before.error().message();
  // The GET UID, the READ, the WRITE of page 4 with length 0 and the first
  // page of the message: then the tag is gone.
  ASSERT_TRUE((*emulator)->Command("remove-after 4"));
  CommandRun write = WriteNdef(UrlMessage(kFortyCharacterUrl));
  EXPECT_EQ(write.exit_code, 1);
  EXPECT_THAT(write.err, HasSubstr("Could not write NDEF message. "));
  // Removal reaches the card service with a delay. Waiting until it reports the reader empty keeps
  // the steps below from meeting a card that is about to vanish.
  ASSERT_TRUE(test::WaitForCard(test::kAcr122uName, false));
  auto image = SaveImage(**emulator);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(Slice(*image, 16, 2), (Bytes{0x03, 0x00}));
  // Page 5, the first of the message alone, was written; page 6 was not.
  EXPECT_EQ(Slice(*image, 20, 4), (Bytes{0x21, 0x55, 0x04, 'e'}));
  // Page 6 still holds the end of the old message: the characters ".b" and its terminator.
  // Comparing with the earlier image shows that the write stopped exactly after page 5 and that
  // the order of the pages is ascending.
  EXPECT_EQ(Slice(*image, 24, 4), Slice(*before, 24, 4));

  // Laid on another reader (vpcd may not take the same card back once the
  // link broke with the next command on its way), it reads as an empty
  // message.
  emulator->reset();
  const std::string path = TempPath("left.bin");
  WriteFile(path, std::string(image->begin(), image->end()));
  auto back = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1255u, .tag = "ntag215", .image = path});
  std::remove(path.c_str());
  ASSERT_TRUE(back) << back.error().message();
  CommandRun read = RunNfc("ndef read");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.OutJson(),
            Json({{"read_only", false}, {"message", {kEmptyRecord}}}));
}

TEST(CommandLineTest, WrongCommandLinesExitTwoAndSayWhy) {
  struct Case {
    std::string args;
    int exit_code;
    std::string error;
  };
  // The last row has a well-formed command line whose file does not exist, so it ends with 1,
  // while the mistakes in the command line itself end with 2. No tag is laid on a reader in this
  // test; these errors have to be found without one.
  const Case cases[] = {
      {"frobnicate", 2,
       "Unknown subcommand of ostrel-nfc: frobnicate. The subcommands are: "
       "readers, dump, watch, ndef, password, transmit"},
      {"ndef frob", 2, "Unknown subcommand of ostrel-nfc ndef: frob. "},
      {"ndef read --frob", 2, "--frob"},
      {"password set 1122", 2, "4 bytes of hexadecimal"},
      {"transmit zz", 2, ""},
      {"ndef lock", 2, "--yes"},
      {"ndef write /nonexistent/message.json", 1,
       "Could not open /nonexistent/message.json: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CommandRun run = RunNfc(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Errors belong on standard error. A script that reads the output of the program must not
    // receive the explanation as data.
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(c.error));
  }
}

TEST(CommandLineTest, ReaderByTheStartOfItsName) {
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1252u, .tag = "ntag213"});
  ASSERT_TRUE(emulator) << emulator.error().message();
  // The names the README lists, without the slot.
  CommandRun read =
      RunNfc("ndef read --reader 'ACS ACR1252 1S CL Reader PICC'");
  EXPECT_EQ(read.exit_code, 0) << read.err;

  // "ACS" fits every reader: the one with the card answers.
  EXPECT_EQ(RunNfc("ndef read --reader ACS").exit_code, 0);
  auto second = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1255u, .tag = "ntag213"});
  ASSERT_TRUE(second) << second.error().message();
  // Two readers now match and both hold a card. The program refuses to pick one and lists them,
  // since a write to the wrong tag could not be taken back.
  CommandRun several = RunNfc("ndef read --reader ACS");
  EXPECT_EQ(several.exit_code, 1);
  EXPECT_THAT(several.err, HasSubstr("several readers"));
  EXPECT_THAT(several.err, HasSubstr(test::kAcr1252uName));
  EXPECT_THAT(several.err, HasSubstr(test::kAcr1255uName));
  CommandRun empty = RunNfc("ndef read --reader 'ACS ACR122U'");
  // The name matches a reader that exists but has no card, which is reported differently from
  // "Nope" below, where no reader matches. The first calls for laying a card down, the second for
  // correcting the name.
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_THAT(empty.err, HasSubstr("No card on the readers whose names begin "
                                   "with ACS ACR122U:"));
  CommandRun none = RunNfc("ndef read --reader Nope");
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_THAT(none.err,
              HasSubstr("Reader Nope not found. The ACS readers are:"));
  EXPECT_THAT(none.err, HasSubstr(test::kAcr1255uName));
}

TEST(CommandLineTest, WithoutTheSmartCardServiceSaysHowToStartIt) {
  // pcsc-lite finds its service through this socket.
  CommandRun run = RunNfc("ndef read", "", "PCSCLITE_CSOCK_NAME=/nonexistent");
  EXPECT_EQ(run.exit_code, 1);
  // The variable points the library to a socket that does not exist, so the failure can be tested
  // while the real service is running. The error also names the command that starts the service.
  EXPECT_THAT(run.err, HasSubstr("Service not available."));
  EXPECT_THAT(run.err, HasSubstr("tools/virtual-readers start"));
}

TEST(CardCommandTest, NoCardAndUnsupportedCards) {
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr122u, .tag = "ultralight"});
  ASSERT_TRUE(emulator) << emulator.error().message();
  // An Ultralight has the NDEF layout but no NTAG21x password.
  CommandRun read = RunNfc("ndef read");
  EXPECT_EQ(read.exit_code, 0) << read.err;
  CommandRun set = RunNfc("password set 11223344");
  EXPECT_EQ(set.exit_code, 1);
  // The refusal names the missing feature. Without that check the password would go to pages that
  // mean something else on this tag, or do not exist.
  EXPECT_THAT(set.err, HasSubstr("Set password error. Tech NTAG21x not found"));
  // Other readers are empty or missing.
  for (const std::string& reader :
       {std::string(test::kAcr1255uName), std::string("No such reader")}) {
    SCOPED_TRACE(reader);
    for (const std::string& command :
         {std::string("ndef read"), std::string("transmit 60"),
          std::string("password auth 11223344")}) {
      // Two readers and three commands give six runs. A tag does lie on another reader at the
      // time, so this also shows that a named reader is taken literally and the program does not
      // fall back to the one that has a card.
      CommandRun run = RunNfc(command + " --reader " + Quote(reader));
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err, "");
    }
  }
}

}  // namespace
}  // namespace ostrel
