"""Soak of the whole service under load, for minutes (scripts/soak runs it).

Over pcscd with the virtual readers, one ostrel-desktop serves at once:
- 200 HTTP connections from wrk (tests/e2e/soak.lua): event pages, run
  lists, posted events;
- a repeat-0 job on each ACS reader, and tags cycling on all three (some
  taken away at a random point of their visit);
- a job creator/deleter per reader: post a job, make it active, delete it,
  so the repeat-0 job becomes active again;
- the console's WebSocket client.

It fails on any 5xx answer or dropped connection, on an adapter seen with
more than one active job (sampled every second), on a run event in the
event store that the WebSocket client did not get, on a run left started,
on memory at the end above what the bounded event store, the stored runs
and a fixed allowance explain, and on an unclean exit of the service. It
prints the figures.

    /usr/bin/python3 tests/e2e/soak.py [MINUTES]
"""

import os
import random
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

import type2
from harness import (ORIGIN, READERS, Desktop, Emulator, EventStream,
                     HarnessError, VirtualReaders, Workdir, wait_until)

HERE = Path(__file__).resolve().parent
RUN_EVENTS = ("run_started", "run_success", "run_error")
CONNECTIONS = 200
# What memory the service may hold at the end: its event store is full at
# most (the service keeps MAX_EVENTS events, its default, and an event is
# meant to take at most 1 KiB), the runs it stores, and a fixed allowance for
# the program itself, the allocator's arenas, thread stacks and caches.
MAX_EVENTS = 100000
EVENT_BUDGET = 1024
RUN_BUDGET = 4096
FIXED_SLACK = 64 * 1024 * 1024


def url_job(address):
    return [{"command": "write_ndef", "params": {"message": [
        {"type": "url", "data": {"url": address}}]}},
        {"command": "read_ndef", "params": {}}]


class Soak:

    def __init__(self, minutes):
        self.minutes = minutes
        self.stop = threading.Event()
        self.failures = []
        self.lock = threading.Lock()
        self.churn_ops = 0
        self.tag_visits = 0
        self.samples = 0
        self.rss_peak = 0

    def fail(self, text):
        with self.lock:
            if len(self.failures) < 50:
                self.failures.append(text)
        print(f"soak: FAILURE {text}", flush=True)

    def loop(self, body, name):
        """Runs body() until the soak stops; an exception is a failure."""

        def run():
            while not self.stop.is_set():
                try:
                    body()
                except Exception as error:  # any breakage is a finding
                    self.fail(f"{name}: {error}")
                    self.stop.wait(1)

        thread = threading.Thread(target=run, name=name, daemon=True)
        thread.start()
        return thread

    def checked(self, answer, what):
        if answer.status != 200:
            raise HarnessError(f"{what}: {answer.status} {answer.body[:200]!r}")
        return answer

    def cycle_tags(self, emulator):
        rng = random.Random(emulator.reader.port)

        def visit():
            if rng.random() < 0.25:
                emulator.remove_after(rng.randint(1, 60))
            emulator.present()
            self.stop.wait(rng.uniform(0.5, 1.5))
            emulator.remove()
            self.stop.wait(rng.uniform(0.2, 0.6))
            with self.lock:
                self.tag_visits += 1

        return visit

    def churn_jobs(self, adapter):
        jobs = f"/adapters/{adapter}/jobs"

        def churn():
            job = self.checked(self.api.post(jobs, {
                "job_name": "churn", "repeat": 0, "expire_after": 60,
                "steps": [{"command": "get_tags", "params": {}}]}),
                "post a job").json()
            self.stop.wait(0.1)
            self.checked(self.api.post(f"{jobs}/{job['job_id']}/activate"),
                         "activate a job")
            self.stop.wait(0.3)
            self.checked(self.api.delete(f"{jobs}/{job['job_id']}"),
                         "delete a job")
            self.stop.wait(0.2)
            with self.lock:
                self.churn_ops += 3

        return churn

    def sample(self):
        for adapter in self.adapters:
            active = self.checked(self.api.get(
                f"/adapters/{adapter}/jobs?status=active"), "sample").json()
            if active["Total"] > 1:
                self.fail(f"adapter {adapter} has {active['Total']} active "
                          f"jobs: {[j['job_id'] for j in active['Items']]}")
        self.rss_peak = max(self.rss_peak, self.desktop.rss_kib())
        self.samples += 1
        self.stop.wait(1)

    def totals(self):
        events = self.api.ok_json("GET", "/events?limit=1")["Total"]
        runs = sum(self.api.runs(a, "?limit=1")["Total"] for a in self.adapters)
        return events, runs

    def run(self):
        work = Workdir("soak")
        readers = VirtualReaders()
        readers.start()
        emulators = []
        try:
            self.desktop = Desktop(work.path)
            self.api = self.desktop.api
            wait_until(lambda: all(self.api.adapter_id(r.name)
                                   for r in READERS.values()),
                       10, what="the three readers")
            self.adapters = [self.api.adapter_id(r.name)
                             for r in READERS.values()]
            stream = EventStream(self.desktop.port,
                                 keep=lambda e: e["name"] in RUN_EVENTS)
            for i, (key, adapter) in enumerate(zip(READERS, self.adapters)):
                self.api.post_job(adapter,
                                  url_job(f"https://ostrel.test/soak/{key}"),
                                  f"soak {key}", repeat=0)
                emulators.append(Emulator(key, tag="ntag215",
                                          uid=f"04500A4B00000{i}"))
            time.sleep(1)
            start_rss = self.desktop.rss_kib()
            start_events, _ = self.totals()
            print(f"soak: {self.minutes} min against {self.api.host}:"
                  f"{self.api.port}, RSS {start_rss} KiB", flush=True)

            threads = [self.loop(self.cycle_tags(e), f"tags {e.reader.key}")
                       for e in emulators]
            threads += [self.loop(self.churn_jobs(a), f"jobs {a}")
                        for a in self.adapters]
            threads.append(self.loop(self.sample, "sampler"))

            seconds = max(1, int(self.minutes * 60))
            env = dict(os.environ, SOAK_ORIGIN=ORIGIN,
                       SOAK_ADAPTERS=",".join(self.adapters))
            wrk = subprocess.run(
                ["wrk", "-t2", f"-c{CONNECTIONS}", f"-d{seconds}s",
                 "--timeout", "10s", "-s", str(HERE / "soak.lua"),
                 f"http://{self.api.host}:{self.api.port}"],
                capture_output=True, text=True, env=env)
            self.stop.set()
            for thread in threads:
                thread.join(timeout=30)
            for emulator in emulators:
                emulator.remove()
            print(wrk.stdout, flush=True)
            result = re.search(r"^soak-result (.*)$", wrk.stdout, re.M)
            if wrk.returncode != 0 or not result:
                raise HarnessError(f"wrk failed: {wrk.stdout}{wrk.stderr}")
            figures = {k: int(v) for k, v in
                       (item.split("=") for item in result.group(1).split())}

            # Let the last visits end, then compare the store with what the
            # console was sent.
            time.sleep(3)
            for adapter in self.adapters:
                left = self.api.runs(adapter, "?status=started&limit=50")
                for run in left["Items"]:
                    self.fail(f"run {run['run_id']} on {adapter} stays started")
            stored = {}
            for name in RUN_EVENTS:
                stored[name] = self.api.all_events(name)
            sent = {e["event_id"] for e in stream.since(0)}
            for name, events in stored.items():
                missing = [e["event_id"] for e in events
                           if e["event_id"] not in sent]
                if missing:
                    self.fail(f"the console missed {len(missing)} of "
                              f"{len(events)} {name} events, e.g. {missing[:3]}")
            for emulator in emulators:
                try:
                    type2.read_message(emulator.memory())
                except type2.Garbage as garbage:
                    self.fail(f"tag on {emulator.reader.key}: {garbage}")

            end_rss = self.desktop.rss_kib()
            end_events, end_runs = self.totals()
            if end_events > MAX_EVENTS:
                self.fail(f"{end_events} events stored, more than the "
                          f"{MAX_EVENTS} kept")
            allowed = (MAX_EVENTS * EVENT_BUDGET + end_runs * RUN_BUDGET +
                       FIXED_SLACK)
            if end_rss * 1024 > allowed:
                self.fail(f"memory at the end is {end_rss >> 10} MiB, more "
                          f"than the {allowed >> 20} MiB the stores explain")
            if figures["server_errors"]:
                self.fail(f"{figures['server_errors']} answers were 5xx")
            if figures["not_ok"]:
                self.fail(f"{figures['not_ok']} answers were not 200")
            dropped = sum(figures[k] for k in ("connect", "read", "write",
                                               "timeout"))
            if dropped:
                self.fail(f"{dropped} connections dropped or timed out "
                          f"(connect {figures['connect']}, read "
                          f"{figures['read']}, write {figures['write']}, "
                          f"timeout {figures['timeout']})")
            stream.close()

            run_ends = len(stored["run_success"]) + len(stored["run_error"])
            duration = figures["duration_us"] / 1e6
            print("soak figures:")
            print(f"  requests/s          {figures['requests'] / duration:.0f}"
                  f" ({figures['requests']} in {duration:.0f} s, "
                  f"{CONNECTIONS} connections)")
            print(f"  latency p50 / p99   {figures['p50_us'] / 1000:.1f} ms / "
                  f"{figures['p99_us'] / 1000:.1f} ms "
                  f"(max {figures['max_us'] / 1000:.0f} ms)")
            print(f"  run events/min      {run_ends / (duration / 60):.0f} "
                  f"finished runs ({len(stored['run_success'])} success, "
                  f"{len(stored['run_error'])} error)")
            print(f"  events stored       {end_events} at the end "
                  f"({end_events - start_events} more than at the start)")
            print(f"  runs stored         {end_runs}")
            print(f"  memory (RSS)        {start_rss >> 10} MiB at start, "
                  f"{end_rss >> 10} MiB at end, peak {self.rss_peak >> 10} MiB")
            print(f"  tag visits          {self.tag_visits}")
            print(f"  job changes         {self.churn_ops}")
            print(f"  active-job samples  {self.samples}")
            print(f"  WebSocket messages  {stream.received}")
        finally:
            self.stop.set()
            for emulator in emulators:
                emulator.close()
            if getattr(self, "desktop", None):
                status = self.desktop.stop(timeout=60)
                if status != 0:
                    self.fail(f"ostrel-desktop ended with status {status}:\n"
                              + self.desktop.log_tail())
            readers.stop()
            work.cleanup()
        if self.failures:
            print("soak: FAILED")
            for failure in self.failures:
                print(f"  {failure}")
            return 1
        print("soak: passed")
        return 0


if __name__ == "__main__":
    sys.exit(Soak(float(sys.argv[1]) if len(sys.argv) > 1 else 10).run())
