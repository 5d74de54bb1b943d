"""Tag visits on one reader alone, then on three side by side.

Run through bench/readers_side_by_side, which builds the programs and sets
OSTREL_DESKTOP, OSTREL_EMULATOR and OSTREL_VIRTUAL_READERS. It drives the
real service from outside with the end-to-end harness (tests/e2e/harness.py):
pcscd with the virtual readers, one ostrel-emulator per ACS reader playing an
NTAG215 at 8 ms per APDU, and ostrel-desktop under a repeat-0 job that writes
a web address on each reader.

A visit: "present", wait for the run's end event ("run_success" or
"run_error"), "remove", wait for "tag_release". A visit whose run does not
end within --miss-seconds is missed: the tag is taken away again and the
next visit starts. The APDUs of a visit are those the emulator logs from the
"present" to the "tag_release"; those logged after the end event arrived
are counted apart ("after end").

    /usr/bin/python3 -B bench/readers_side_by_side.py [MINUTES] [options]
"""

import argparse
import os
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

from harness import (READERS, Desktop, Emulator, EventStream,  # noqa: E402
                     HarnessError, VirtualReaders, Workdir, wait_until)

LATENCY_MS = 8
ADDRESS = "https://example.com/abcdefghijklmnopqrst"
END_EVENTS = ("run_success", "run_error")
KEPT_EVENTS = ("tag_discovery", "tag_release", "run_started") + END_EVENTS
# The readers in the order of the single phase, with their goals.
MODELS = {"acr122u": ("ACR122U", 16), "acr1252u": ("ACR1252U", 19),
          "acr1255u": ("ACR1255U-J1", 19)}


class ApduLog:
    """The emulator's --log file: counts its "> " lines as they come."""

    def __init__(self, path):
        self.path = Path(path)
        self.offset = 0
        self.count = 0
        self.partial = b""
        self.lock = threading.Lock()

    def apdus(self):
        with self.lock:
            try:
                with open(self.path, "rb") as log:
                    log.seek(self.offset)
                    chunk = log.read()
            except FileNotFoundError:
                return self.count
            self.offset += len(chunk)
            data = self.partial + chunk
            lines = data.split(b"\n")
            self.partial = lines.pop()
            self.count += sum(1 for line in lines if line.startswith(b"> "))
            return self.count


class Visits:
    """What the visits on one reader gave."""

    def __init__(self):
        self.success = 0
        self.errors = 0
        self.missed = 0
        self.releases_missed = 0
        self.apdus = []  # per visit with an end event
        self.after_end = 0  # APDUs logged after the end event arrived
        self.latency_ms = []  # present -> end event
        self.overhead_ms = []  # the same minus APDUs x 8 ms

    def add(self, other):
        self.success += other.success
        self.errors += other.errors
        self.missed += other.missed
        self.releases_missed += other.releases_missed
        self.apdus += other.apdus
        self.after_end += other.after_end
        self.latency_ms += other.latency_ms
        self.overhead_ms += other.overhead_ms


class Reader:

    def __init__(self, key, index, adapter_id, workdir, stream, miss_seconds):
        self.key = key
        self.adapter_id = adapter_id
        self.stream = stream
        self.miss_seconds = miss_seconds
        self.log = ApduLog(workdir / f"apdus-{key}.log")
        self.emulator = Emulator(key, tag="ntag215", uid=f"04A1B2C3D4E50{index}",
                                 absent=True, latency_ms=LATENCY_MS,
                                 log=self.log.path)

    def _wait(self, names, since, timeout):
        try:
            return self.stream.wait_for(
                lambda e: e["name"] in names and
                e["adapter_id"] == self.adapter_id,
                since, timeout, f"{'/'.join(names)} on {self.key}")
        except HarnessError:
            return None

    def visit(self, visits):
        mark = self.stream.mark()
        before = self.log.apdus()
        start = time.monotonic()
        self.emulator.present()
        end = self._wait(END_EVENTS, mark, self.miss_seconds)
        at_end = self.log.apdus()
        self.emulator.remove()
        if end is None:
            visits.missed += 1
            # A tag that was never seen is never released.
            self._wait(("tag_release",), mark, 2)
            return
        released = self._wait(("tag_release",), mark, 5)
        if released is None:
            visits.releases_missed += 1
        after = self.log.apdus()
        count = after - before
        if end["name"] == "run_success":
            visits.success += 1
        else:
            visits.errors += 1
        visits.apdus.append(count)
        visits.after_end += after - at_end
        latency = (end["_arrived"] - start) * 1000
        visits.latency_ms.append(latency)
        visits.overhead_ms.append(latency - count * LATENCY_MS)

    def cycle(self, until, visits, failures):
        try:
            while time.monotonic() < until:
                self.visit(visits)
        except Exception as error:  # the figures are void then
            failures.append(f"{self.key}: {error}")


def run_phase(readers, seconds):
    """Cycles tags on `readers` at once for `seconds`; the visits per key."""
    until = time.monotonic() + seconds
    visits = {r.key: Visits() for r in readers}
    failures = []
    threads = [threading.Thread(target=r.cycle,
                                args=(until, visits[r.key], failures))
               for r in readers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise HarnessError("; ".join(failures))
    return visits


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def report(single, single_seconds, three, three_seconds, resets):
    def total(visits):
        out = Visits()
        for v in visits.values():
            out.add(v)
        return out

    one, all3 = total(single), total(three)
    one_rate = one.success / (single_seconds / 60)
    three_rate = all3.success / (three_seconds / 60)
    ratio = three_rate / one_rate if one_rate else float("nan")
    print()
    print(f"{'phase':<14}{'minutes':>8}{'runs':>7}{'per min':>9}"
          f"{'errors':>8}{'missed':>8}{'no release':>12}")
    for name, v, seconds in (("one reader", one, single_seconds),
                             ("three readers", all3, three_seconds)):
        print(f"{name:<14}{seconds / 60:>8.1f}{v.success:>7}"
              f"{v.success / (seconds / 60):>9.1f}{v.errors:>8}{v.missed:>8}"
              f"{v.releases_missed:>12}")
    print(f"ratio of runs per minute, three readers to one: {ratio:.2f}"
          f"   (goal >= 2.8; missed goal 0)")
    print()
    print(f"{'reader':<13}{'phase':<7}{'runs':>6}{'APDUs/visit':>13}"
          f"{'goal':>6}{'after end':>11}{'present->end ms':>17}"
          f"{'minus APDUs x 8 ms':>20}")
    for key, (model, goal) in MODELS.items():
        for phase, visits in (("one", single), ("three", three)):
            v = visits.get(key)
            if v is None or not v.apdus:
                continue
            low, high = min(v.apdus), max(v.apdus)
            apdus = (f"{statistics.median(v.apdus):g}" if low == high else
                     f"{statistics.median(v.apdus):g} ({low}-{high})")
            print(f"{model:<13}{phase:<7}{v.success:>6}{apdus:>13}"
                  f"{goal:>6}{v.after_end:>11}"
                  f"{statistics.median(v.latency_ms):>8.0f} p95 "
                  f"{percentile(v.latency_ms, 0.95):>4.0f}"
                  f"{statistics.median(v.overhead_ms):>11.0f} p95 "
                  f"{percentile(v.overhead_ms, 0.95):>4.0f}")
    if resets is not None:
        print(f"\npcscd: {resets} failed card resets (\"Error resetting card.\")")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("minutes", nargs="?", type=float, default=1.0,
                        help="length of the three-reader phase")
    parser.add_argument("--single-minutes", type=float, default=1.0,
                        help="length of the single phase (each reader a third)")
    parser.add_argument("--miss-seconds", type=float, default=5.0,
                        help="a run that has not ended by then is a missed visit")
    parser.add_argument("--pcscd-debug", action="store_true",
                        help="run pcscd with -d and count its failed resets")
    parser.add_argument("--keep", action="store_true",
                        help="keep the work folder (logs of pcscd, the service "
                        "and the emulators)")
    args = parser.parse_args()

    work = Workdir("readers-bench")
    # pcscd's state, its log included, goes into the work folder.
    os.environ["OSTREL_VIRTUAL_READERS_DIR"] = str(work.path / "pcscd")
    if args.pcscd_debug:
        os.environ["OSTREL_PCSCD_DEBUG"] = "1"
    virtual = VirtualReaders()
    readers = []
    desktop = None
    try:
        virtual.start()  # takes the machine's lock first
        desktop = Desktop(work.path)
        api = desktop.api
        wait_until(lambda: all(api.adapter_id(r.name) for r in READERS.values()),
                   20, what="the three readers")

        def keep(event):
            # When the event arrived, for present -> end.
            event["_arrived"] = time.monotonic()
            return event["name"] in KEPT_EVENTS

        stream = EventStream(desktop.port, keep=keep)
        for index, key in enumerate(MODELS):
            adapter_id = api.adapter_id(READERS[key].name)
            api.post_job(adapter_id, [{"command": "write_ndef", "params": {
                "message": [{"type": "url", "data": {"url": ADDRESS}}]}}],
                f"bench {key}", repeat=0)
            readers.append(Reader(key, index, adapter_id, work.path, stream,
                                  args.miss_seconds))
        single_seconds = args.single_minutes * 60
        three_seconds = args.minutes * 60
        print(f"readers_side_by_side: NTAG215 at {LATENCY_MS} ms per APDU, "
              f"write_ndef {ADDRESS}; one reader at a time for "
              f"{args.single_minutes:g} min, then three for {args.minutes:g} min",
              flush=True)
        # A first visit on each reader, not counted: the service and pcscd
        # have settled before the clock runs.
        for reader in readers:
            reader.visit(Visits())
        single = {}
        for reader in readers:
            single.update(run_phase([reader], single_seconds / len(readers)))
        three = run_phase(readers, three_seconds)
        resets = None
        if args.pcscd_debug:
            log = work.path / "pcscd" / "pcscd.log"
            resets = log.read_bytes().count(b"Error resetting card.")
        report(single, single_seconds, three, three_seconds, resets)
        report_failure = desktop.sanitizer_report()
        if report_failure:
            raise HarnessError(f"sanitizer report:\n{report_failure}")
    finally:
        for reader in readers:
            reader.emulator.close()
        if desktop is not None:
            desktop.stop()
        virtual.stop()
        if args.keep:
            os.environ["KEEP_E2E_WORKDIR"] = "1"
        work.cleanup()


if __name__ == "__main__":
    main()
