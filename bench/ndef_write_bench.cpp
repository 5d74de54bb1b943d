// The work of `ostrel-nfc ndef write` of a 40-character URL without the
// process around it: scan the readers, find the card, connect, detect and
// write, disconnect. The wall time per write, at the latency of whatever
// plays the card.
//
// Needs a card in the reader named by OSTREL_BENCH_READER (by default the
// virtual ACR122U); bench/ndef_write_bench sets that up with the emulator
// and runs this at --latency-ms 0 and 8.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "ndef/record.h"
#include "nfc/core/adapter.h"
#include "nfc/pcsc/pcsc_driver.h"
#include "nfc/tags/ndef_tag.h"

namespace {

namespace nfc = ostrel::nfc;

constexpr char kDefaultReader[] = "ACS ACR122U PICC Interface 00 00";
// https://example.com/abcdefghijklmnopqrst: URI identifier code 04 is
// "https://".
constexpr char kUrlRest[] = "example.com/abcdefghijklmnopqrst";

ostrel::ndef::Message UrlMessage() {
  ostrel::Bytes payload = {0x04};
  payload.insert(payload.end(), kUrlRest, kUrlRest + sizeof(kUrlRest) - 1);
  ostrel::ndef::Message message;
  message.records.push_back(ostrel::ndef::NewRecord(
      ostrel::ndef::kTnfWellKnown, "U", "", std::move(payload)));
  return message;
}

ostrel::Status WriteOnce(const std::string& reader,
                         const ostrel::ndef::Message& message) {
  auto driver = nfc::NewAcsPcscDriver();
  auto adapters = driver->ScanAdapters();
  if (!adapters) return ostrel::Fail(adapters.error());
  for (const auto& adapter : *adapters) {
    if (adapter->Name() != reader) continue;
    if (auto scanned = driver->ScanTarget(adapter); !scanned) return scanned;
    nfc::NdefTagImpl tag(adapter->GetTarget());
    if (auto connected = tag.Connect(); !connected) return connected;
    auto written = tag.WriteNdefMessage(message);
    tag.Disconnect();
    return written;
  }
  return ostrel::Fail("Reader {} not found", reader);
}

void BM_NdefWriteFortyCharacterUrl(benchmark::State& state) {
  const char* named = std::getenv("OSTREL_BENCH_READER");
  const std::string reader = named != nullptr ? named : kDefaultReader;
  const auto message = UrlMessage();
  for (auto _ : state) {
    if (auto written = WriteOnce(reader, message); !written) {
      state.SkipWithError(written.error().message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_NdefWriteFortyCharacterUrl)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
