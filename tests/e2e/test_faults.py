"""Faults on the road of a tag, met by the running service: a tag taken away
at every point of an NDEF write, an emulator killed in the middle of a job,
and pcscd stopped and started again.

One pcscd, one ostrel-desktop and one console WebSocket serve the module;
the tests run in their numbered order, the pcscd restart last."""

import re
import time
import unittest

import type2
from harness import (READERS, Desktop, Emulator, EventStream, HarnessError,
                     VirtualReaders, Workdir, wait_until)
from harness import tear_down

RUN_ENDS = ("run_success", "run_error")

work = readers = desktop = api = stream = None


def setUpModule():
    global work, readers, desktop, api, stream
    work = Workdir("faults")
    readers = VirtualReaders()
    readers.start()
    desktop = Desktop(work.path)
    api = desktop.api
    wait_until(lambda: all(api.adapter_id(r.name) for r in READERS.values()),
               10, what="the three readers in GET /adapters")
    stream = EventStream(desktop.port)


def tearDownModule():
    tear_down(desktop, readers, work, closing=[stream])


def write_step(*records):
    return {"command": "write_ndef", "params": {"message": list(records)}}


def url(address):
    return {"type": "url", "data": {"url": address}}


def text(words):
    return {"type": "text", "data": {"text": words, "lang": "English"}}


def apdus_in(log_path):
    """How many APDUs the emulator has answered, from its --log file."""
    try:
        return sum(line.startswith("> ")
                   for line in log_path.read_text().splitlines())
    except FileNotFoundError:
        return 0


def job_of(adapter_id, job_id):
    return api.job(adapter_id, job_id)


class Faults(unittest.TestCase):

    def settle(self, adapter_id, mark, quiet=0.4, timeout=20):
        """Waits until the episode that began at `mark` is over on the
        adapter: every stored tag released, every started run ended, and no
        new event for `quiet` seconds. Gives the episode's event names."""
        deadline = time.monotonic() + timeout
        last_count, last_change = -1, time.monotonic()
        while True:
            events = [e["name"] for e in stream.since(mark)
                      if e["adapter_id"] == adapter_id]
            if len(events) != last_count:
                last_count, last_change = len(events), time.monotonic()
            balanced = (events.count("tag_discovery") == events.count("tag_release")
                        and events.count("run_started") ==
                        sum(events.count(n) for n in RUN_ENDS))
            if balanced and time.monotonic() - last_change >= quiet:
                return events
            if time.monotonic() > deadline:
                raise HarnessError(f"episode did not settle: {events}")
            time.sleep(0.05)

    def assertCountersAddUp(self, adapter, job_id):
        """The job's counters match the runs recorded for it.

        A run whose tag could not even be connected ran no step: it is
        recorded as an error run but not counted on the job."""
        counters = job_of(adapter, job_id)
        recorded = {status: api.runs(adapter, f"?job_id={job_id}&status={status}")
                    ["Total"] for status in ("started", "success", "error")}
        error_runs = []
        while len(error_runs) < recorded["error"]:
            page = api.runs(adapter, f"?job_id={job_id}&status=error"
                            f"&limit=50&offset={len(error_runs)}")["Items"]
            if not page:
                break
            error_runs += page
        self.assertEqual(len(error_runs), recorded["error"])
        counted_errors = sum(
            1 for run in error_runs
            if any(step.get("status") == "error"
                   for step in run.get("results") or []))
        self.assertEqual(recorded["started"], 0)
        self.assertEqual(
            (counters["success_runs"], counters["error_runs"],
             counters["total_runs"]),
            (recorded["success"], counted_errors,
             recorded["success"] + counted_errors))

    def test_1_tag_taken_away_at_every_point_of_a_write(self):
        reader = READERS["acr122u"]
        adapter = api.adapter_id(reader.name)
        old = [url("https://ostrel.test/old")]
        new = [url("https://ostrel.test/faults/a-longer-address-for-more-pages"),
               text("Written by the removal test, page after page.")]

        # The tag starts each time from the same memory holding the old
        # message, written by the service itself.
        image = work.path / "old.bin"
        emulator = Emulator(reader.key, tag="ntag213")
        job = api.post_job(adapter, [write_step(*old)], "old", repeat=1)
        mark = stream.mark()
        emulator.present()
        self.assertEqual(stream.wait_event("run_success", adapter, mark)
                         ["data"]["job_id"], job["job_id"])
        image.write_bytes(emulator.memory())
        emulator.remove()
        emulator.close()
        stream.wait_event("tag_release", adapter, mark)
        old_message = type2.read_message(image.read_bytes())

        # One whole episode without removal counts the APDUs of a tag's
        # visit: identification, connect, re-detection and the writes.
        job = api.post_job(adapter, [write_step(*new)], "new", repeat=0)
        log = work.path / "calibration.log"
        emulator = Emulator(reader.key, tag="ntag213", image=image, log=log)
        mark = stream.mark()
        emulator.present()
        stream.wait_event("run_success", adapter, mark)
        new_message = type2.read_message(emulator.memory())
        total = apdus_in(log)
        emulator.remove()
        emulator.close()
        self.settle(adapter, mark)
        self.assertNotEqual(old_message, new_message)
        self.assertGreater(total, 10)

        outcomes, failures = {}, []
        runs = f"?job_id={job['job_id']}"
        runs_seen = api.runs(adapter, runs)["Total"]
        for apdus in range(1, total + 1):
            log = work.path / f"removal-{apdus}.log"
            emulator = Emulator(reader.key, tag="ntag213", image=image, log=log)
            try:
                mark = stream.mark()
                # Presenting cancels a pending removal, so the count is set
                # right after; the log tells the point the tag really left.
                emulator.present()
                emulator.remove_after(apdus)
                wait_until(lambda: apdus_in(log) >= apdus, 15,
                           what=f"{apdus} APDUs")
                events = self.settle(adapter, mark, timeout=8)
                memory = emulator.memory()
                point = apdus_in(log)
                ends = [n for n in events if n in RUN_ENDS]
                runs_seen += events.count("run_started")
                try:
                    message = type2.read_message(memory)
                    state = {old_message: "old", b"": "empty",
                             new_message: "new"}.get(message, "other message")
                except type2.Garbage as garbage:
                    state = f"garbage ({garbage})"
                run = ends[0] if ends else "no run"
                outcomes[point] = (run, state)
                self.assertIn(state, ("old", "empty", "new"))
                self.assertLessEqual(len(ends), 1)
                if run == "run_success":
                    self.assertEqual(state, "new")
                self.assertCountersAddUp(adapter, job["job_id"])
                self.assertEqual(api.runs(adapter, runs)["Total"], runs_seen)
                self.assertEqual(api.tags(adapter), [])
            except AssertionError as failure:
                failures.append(f"removed after {apdus} APDUs: {failure}")
            except HarnessError as failure:
                # An episode that does not end leaves the reader unusable.
                failures.append(f"removed after {apdus} APDUs: {failure}")
                break
            finally:
                emulator.close()

        tally = {}
        for outcome in outcomes.values():
            tally[outcome] = tally.get(outcome, 0) + 1
        print(f"\nremoval points tried: {len(outcomes)} of {total} APDUs"
              f" ({sorted(outcomes)})")
        for (run, state), count in sorted(tally.items()):
            print(f"  {count:3d} x {run}, tag reads {state}")
        self.assertEqual(failures, [])
        # The last APDU of the visit ends it: the write went through.
        self.assertEqual(outcomes[total], ("run_success", "new"))
        api.delete(f"/adapters/{adapter}/jobs/{job['job_id']}")

    def test_2_emulator_killed_in_the_middle_of_a_job(self):
        reader = READERS["acr1255u"]
        adapter = api.adapter_id(reader.name)
        job = api.post_job(adapter, [write_step(
            url("https://ostrel.test/killed/" + "x" * 60))], "killed", 0)
        log = work.path / "killed.log"
        emulator = Emulator(reader.key, tag="ntag216", latency_ms=40, log=log)
        mark = stream.mark()
        emulator.present()
        started = stream.wait_event("run_started", adapter, mark)
        # Once the run writes to the tag, the emulator dies.
        wait_until(lambda: log.exists() and re.search(
            r"^> .* 95 [0-9a-f]{2} a2 ", log.read_text(), re.M), 15,
            what="the run's first WRITE")
        emulator.kill()

        ended = stream.wait_for(lambda e: e["name"] in RUN_ENDS and
                                e["adapter_id"] == adapter, mark,
                                what="the end of the run")
        self.assertEqual(ended["name"], "run_error")
        self.assertEqual(ended["data"]["run_id"], started["data"]["run_id"])
        stream.wait_event("tag_release", adapter, mark)
        self.assertEqual(api.tags(adapter), [])

        # Nothing stays locked: the adapter's queue takes changes at once.
        other = api.post_job(adapter, [], "other", 0)
        self.assertEqual(api.post(
            f"/adapters/{adapter}/jobs/{other['job_id']}/activate",
            timeout=5).status, 200)
        self.assertEqual(api.delete(
            f"/adapters/{adapter}/jobs/{other['job_id']}", timeout=5).status, 200)
        self.assertEqual(api.jobs(adapter, "active")["Items"][0]["job_id"],
                         job["job_id"])

        # The next tag on the reader runs the job again.
        emulator = Emulator(reader.key, tag="ntag216", uid="04C0FFEE000001")
        try:
            mark = stream.mark()
            emulator.present()
            self.assertEqual(
                stream.wait_event("run_success", adapter, mark)["data"]["job_id"],
                job["job_id"])
            emulator.remove()
            stream.wait_event("tag_release", adapter, mark)
        finally:
            emulator.close()
        self.assertEqual(api.runs(adapter, f"?job_id={job['job_id']}")["Total"],
                         2)
        self.assertCountersAddUp(adapter, job["job_id"])
        api.delete(f"/adapters/{adapter}/jobs/{job['job_id']}")

    def test_3_pcscd_stopped_and_started_again(self):
        reader = READERS["acr1252u"]
        adapter = api.adapter_id(reader.name)
        emulator = Emulator(reader.key, tag="ntag213", uid="04ABCDEF000002")
        try:
            mark = stream.mark()
            emulator.present()
            uid = stream.wait_event("tag_discovery", adapter, mark)["data"]["uid"]
            self.assertEqual(len(api.tags(adapter)), 1)

            mark = stream.mark()
            readers.stop()
            released = stream.wait_event("tag_release", adapter, mark)
            self.assertEqual(released["data"]["uid"], uid)
            for r in READERS.values():
                stream.wait_for(lambda e, name=r.name: e["name"] == "adapter_release"
                                and e["adapter_name"] == name, mark,
                                what=f"adapter_release of {r.name}")
            self.assertEqual(api.adapters(), [])
            # The tag leaves while pcscd is away.
            emulator.remove()

            mark = stream.mark()
            readers.start()
            back = time.monotonic()
            wait_until(lambda: all(api.adapter_id(r.name)
                                   for r in READERS.values()),
                       10, 0.02, "the readers to be listed again")
            elapsed = time.monotonic() - back
            print(f"\nreaders listed again {elapsed:.2f} s after pcscd's return")
            self.assertLess(elapsed, 2.0)
            for r in READERS.values():
                stream.wait_for(lambda e, name=r.name: e["name"] == "adapter_discovery"
                                and e["adapter_name"] == name, mark,
                                what=f"adapter_discovery of {r.name}")
            adapter = api.adapter_id(reader.name)
            self.assertEqual(api.tags(adapter), [])

            # Nothing stale stands in the way of the same tag coming back.
            mark = stream.mark()
            emulator.present()
            again = stream.wait_event("tag_discovery", adapter, mark)
            self.assertEqual(again["data"]["uid"], uid)
            self.assertEqual([t["uid"] for t in api.tags(adapter)], [uid])
            emulator.remove()
            stream.wait_event("tag_release", adapter, mark)
        finally:
            emulator.close()


if __name__ == "__main__":
    unittest.main()
