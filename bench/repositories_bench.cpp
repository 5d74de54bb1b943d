// Costs of the event store: one page of a list query against stores of 10^3
// to 10^6 events, adding an event to a full store (which drops its oldest),
// and the memory each stored tag-discovery event holds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/live_heap.h"
#include "service/models/event.h"
#include "service/models/tag.h"
#include "service/models/uuid.h"
#include "service/repositories/event_repository.h"

namespace ostrel::service {
namespace {

constexpr int kAdapters = 4;

std::vector<std::string> AdapterIds() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kAdapters; ++i) v.push_back(NewUuid());
    return v;
  }();
  return ids;
}

// A tag-discovery event as the discovery handler records it.
Event TagDiscoveryEvent(const std::string& adapter_id) {
  Tag tag;
  tag.tag_id = NewUuid();
  tag.type = TagType::kNfc;
  tag.adapter_id = adapter_id;
  tag.adapter_name = "ACS ACR122U PICC Interface 00 00";
  tag.uid = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x5E, 0x80};
  tag.atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
             0x03, 0x06, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x68};
  tag.product = "NTAG213";
  tag.vendor = "NXP";
  NewEvent new_event{.name = "tag_discovery",
                     .adapter_id = adapter_id,
                     .data = EventData(tag.ToResource())};
  return new_event.ToEvent(tag.adapter_name);
}

// Event names cycle through the discovery and run events.
Event StoredEvent(int64_t i) {
  const std::vector<std::string> adapters = AdapterIds();
  Event event = TagDiscoveryEvent(adapters[static_cast<size_t>(i % kAdapters)]);
  event.name = static_cast<EventName>(1 + (i / kAdapters) % 12);
  return event;
}

// Stores filled once per size and kept for the whole run.
EventRepository& FilledStore(int64_t count) {
  static std::map<int64_t, std::shared_ptr<EventRepository>> stores;
  auto& store = stores[count];
  if (!store) {
    store = NewEventRepository(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      if (!store->Add(StoredEvent(i))) std::abort();
    }
  }
  return *store;
}

// The console's list: one adapter's events, newest first, 20 per page.
void BM_EventPage(benchmark::State& state) {
  EventRepository& store = FilledStore(state.range(0));
  const std::string adapter = AdapterIds()[1];
  for (auto _ : state) {
    Result<Page<Event>> page = store.GetByFilters(adapter, EventName::kUnknown,
                                                  20, 0, "", "created_at");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_EventPage)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);

// An adapter and a name, oldest first, a page further on.
void BM_EventPageByNameOldestFirst(benchmark::State& state) {
  EventRepository& store = FilledStore(state.range(0));
  const std::string adapter = AdapterIds()[2];
  for (auto _ : state) {
    Result<Page<Event>> page = store.GetByFilters(
        adapter, EventName::kTagDiscovery, 20, 40, "desc", "created_at");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_EventPageByNameOldestFirst)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000);

// Adding one event to a store that holds 10^5 already, as many as it keeps:
// each addition drops the oldest event (the events are made outside the
// timing).
void BM_EventAdd(benchmark::State& state) {
  auto store = NewEventRepository(100000);
  for (int64_t i = 0; i < 100000; ++i) (void)store->Add(StoredEvent(i));
  int64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Event event = StoredEvent(i++);
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->Add(event));
  }
}
BENCHMARK(BM_EventAdd);

// Heap bytes held per stored tag-discovery event: the event, its tag resource
// and its places in the store's lists.
void BM_EventMemoryPerTagDiscovery(benchmark::State& state) {
  constexpr int64_t kCount = 100000;
  double per_event = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t before = bench::LiveHeapBytes();
    auto store = NewEventRepository(static_cast<size_t>(kCount));
    for (int64_t i = 0; i < kCount; ++i) {
      (void)store->Add(TagDiscoveryEvent(AdapterIds()[i % kAdapters]));
    }
    per_event = static_cast<double>(bench::LiveHeapBytes() - before) / kCount;
    store.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_event"] = per_event;
}
BENCHMARK(BM_EventMemoryPerTagDiscovery)->Iterations(1);

}  // namespace
}  // namespace ostrel::service

BENCHMARK_MAIN();
