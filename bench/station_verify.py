"""What verify after write costs a tag: APDUs and time, with and without.

Drives the real service from outside with the end-to-end harness
(tests/e2e/harness.py): pcscd with the virtual readers, one ostrel-emulator
per model playing a fresh NTAG215 for each tag at 8 ms per APDU, and
ostrel-desktop under a repeat-0 job that writes one web address (a template
with the counter), with "verify" off, then on, then on with reader feedback.

For each tag: "fresh UID", "present", wait for the run's end event,
"remove". The APDUs of a tag are the "> " lines the emulator logs from the
"present" to the end event; the time is the present -> end event time seen
by the client.

    OSTREL_DESKTOP=build/bin/ostrel-desktop \\
    OSTREL_EMULATOR=build/bin/ostrel-emulator \\
    OSTREL_VIRTUAL_READERS=tools/virtual-readers \\
    /usr/bin/python3 -B bench/station_verify.py [TAGS]
"""

import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

from harness import (READERS, Desktop, Emulator, EventStream,  # noqa: E402
                     VirtualReaders, Workdir, wait_until)

LATENCY_MS = 8
TEMPLATE = "https://example.com/batch/{counter:04}"
END_EVENTS = ("run_success", "run_error")


def apdus(log):
    return log.read_text().count("\n> ") if log.exists() else 0


def main():
    tags = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    work = Workdir("station-bench")
    readers = VirtualReaders()
    readers.start()
    desktop = stream = None
    emulators = []
    try:
        logs = {}
        for reader in READERS:
            logs[reader] = work.path / f"{reader}.log"
            emulators.append(Emulator(reader, tag="ntag215",
                                      latency_ms=LATENCY_MS, log=logs[reader]))
        desktop = Desktop(work.path)
        api = desktop.api
        wait_until(lambda: all(api.adapter_id(r.name)
                               for r in READERS.values()), 10,
                   what="the readers")
        stream = EventStream(desktop.port)
        print(f"{tags} tags a case, NTAG215, {LATENCY_MS} ms per APDU")
        print(f"{'reader':9} {'case':16} {'APDUs':>6} {'ms/tag':>8} "
              f"{'ms - APDUs x 8':>15}")
        for emulator, reader in zip(emulators, READERS):
            adapter = api.adapter_id(READERS[reader].name)
            for case, verify, feedback in (("write", False, False),
                                           ("write+verify", True, False),
                                           ("+verify+feedback", True, True)):
                api.delete(f"/adapters/{adapter}/jobs")
                api.ok_json("POST", f"/adapters/{adapter}/jobs", {
                    "job_name": case, "repeat": 0, "expire_after": 3600,
                    "feedback": feedback,
                    "steps": [{"command": "write_ndef", "params": {
                        "template": True, "verify": verify,
                        "message": [{"type": "url",
                                     "data": {"url": TEMPLATE}}]}}]})
                counts, times = [], []
                for index in range(tags):
                    emulator.fresh(f"04{index:02X}{len(counts):02X}0055AA77")
                    before = apdus(logs[reader])
                    mark = stream.mark()
                    started = time.monotonic()
                    emulator.present()
                    end = stream.wait_for(
                        lambda e: e["name"] in END_EVENTS and
                        e["adapter_id"] == adapter, mark, timeout=30)
                    elapsed = time.monotonic() - started
                    # Feedback goes out before the end event.
                    counts.append(apdus(logs[reader]) - before)
                    times.append(elapsed * 1000)
                    emulator.remove()
                    if end["name"] != "run_success":
                        raise SystemExit(f"{reader} {case}: run failed: {end}")
                mean_apdus = statistics.mean(counts)
                mean_ms = statistics.mean(times)
                print(f"{reader:9} {case:16} {mean_apdus:6.1f} {mean_ms:8.0f} "
                      f"{mean_ms - mean_apdus * LATENCY_MS:15.0f}")
            api.delete(f"/adapters/{adapter}/jobs")
    finally:
        if stream:
            stream.close()
        for emulator in emulators:
            emulator.close()
        if desktop:
            desktop.stop()
        readers.stop()
        work.cleanup()


if __name__ == "__main__":
    main()
