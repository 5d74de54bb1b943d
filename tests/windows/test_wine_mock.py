"""ostrel-desktop.exe under Wine, driven from outside by the end-to-end client.

The Windows build runs headless over its simulated readers (--mock: a card
comes and goes on "ACR1252U-M1 PICC 1" every few seconds) and serves the API
on loopback to Linux's own Python, exactly as the Linux build does in
tests/e2e: the road of one simulated tag, the error bodies a browser meets,
and the WebSocket stream. At the end it is asked to close as another
Windows program asks it (taskkill without /F, a WM_CLOSE to its window): Wine
does not turn SIGINT into a console event for a program without a console,
and real Windows has no SIGINT to send.
"""

import os
import subprocess
import sys
import unittest
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

import websockets  # noqa: E402

from harness import (FOREIGN_ORIGIN, ORIGIN, Desktop, EventStream,  # noqa: E402
                     Workdir, wait_until)

READER = "ACR1252U-M1 PICC 1"
RUSSIAN = "ru-RU,ru;q=0.9,en;q=0.8"

work = desktop = api = None


def setUpModule():
    global work, desktop, api
    work = Workdir("wine")
    desktop = Desktop(work.path, mock=True)
    api = desktop.api
    wait_until(lambda: api.adapter_id(READER), 30,
               what="the simulated reader in GET /adapters")


def tearDownModule():
    problems = []
    if desktop:
        status = stop(desktop)
        if status != 0:
            problems.append(f"ostrel-desktop.exe ended with status {status}:\n"
                            + desktop.log_tail())
    if work:
        work.cleanup()
    if problems:
        raise AssertionError("\n".join(problems))


def stop(desktop, timeout=30):
    """Asks the program to close as `taskkill` does; gives its exit status.
    The test's Wine prefix runs no other ostrel-desktop.exe."""
    if desktop.proc.poll() is None:
        subprocess.run([os.environ["OSTREL_WINE_RUN"], "taskkill", "/im",
                        "ostrel-desktop.exe"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=timeout)
        try:
            desktop.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            desktop._kill()
            return f"none: it did not close within {timeout} s"
    return desktop.proc.returncode


class RoadOfOneSimulatedTag(unittest.TestCase):

    def test_road_of_one_tag(self):
        about = api.ok_json("GET", "/about")
        self.assertEqual(about["platform"], "windows")
        adapter = api.adapter_id(READER)
        # The simulated tag carries a sample message and takes no writes.
        steps = [{"command": "read_ndef", "params": {}}]
        job = api.post_job(adapter, steps, "wine", 1)
        self.assertEqual(job["status"], "pending")

        # The next simulated card runs the job once: it is then finished.
        wait_until(lambda: api.runs(adapter)["Total"] >= 1, 30,
                   what="a run of the job")
        run = api.runs(adapter)["Items"][0]
        self.assertEqual(run["job_id"], job["job_id"])
        self.assertEqual(run["status"], "success", run)
        self.assertEqual([r["message"] for r in run["results"]],
                         ["NDEF read success"])
        wait_until(lambda: api.jobs(adapter)["Total"] == 0, 10,
                   what="the job finished")
        names = [e["name"] for e in api.ok_json(
            "GET", "/events?limit=50")["Items"]]
        for name in ("job_submited", "job_activated", "tag_discovery",
                     "run_started", "run_success", "job_finished"):
            self.assertIn(name, names)

        runs = api.runs(adapter)
        self.assertEqual(runs["Total"], 1)
        self.assertEqual(runs["Items"][0]["run_id"], run["run_id"])
        self.assertEqual(api.jobs(adapter)["Total"], 0)
        russian = api.ok_json("GET", f"/adapters/{adapter}/runs/{run['run_id']}",
                              headers={"Accept-Language": RUSSIAN})
        self.assertNotEqual([r["message"] for r in russian["results"]],
                            ["NDEF read success"])


class ErrorsAsABrowserMeetsThem(unittest.TestCase):

    def test_error_answers(self):
        adapter = api.adapter_id(READER)
        missing = str(uuid.uuid4())
        answer = api.get(f"/adapters/{missing}")
        self.assertEqual(answer.status, 404)
        self.assertEqual(answer.headers["content-type"],
                         "application/json; charset=utf-8")
        self.assertEqual(answer.json(), {
            "error_message": "Could not find adapter",
            "error_info": f"Adapter with id {missing} not exist"})
        bad = api.request("POST", f"/adapters/{adapter}/jobs", body="{")
        self.assertEqual(bad.status, 400)
        self.assertEqual(bad.json()["error_message"], "Wrong data format")
        russian = api.get(f"/adapters/{missing}",
                          headers={"Accept-Language": RUSSIAN})
        self.assertNotEqual(russian.json()["error_message"],
                            "Could not find adapter")
        # A page of another origin gets nothing.
        foreign = api.request("GET", "/adapters", origin=FOREIGN_ORIGIN)
        self.assertEqual((foreign.status, foreign.body), (200, b""))

    def test_event_stream(self):
        with self.assertRaises(websockets.InvalidHandshake):
            EventStream(desktop.port, origin=FOREIGN_ORIGIN)
        stream = EventStream(desktop.port)
        self.addCleanup(stream.close)
        mark = stream.mark()
        created = api.ok_json("POST", "/events",
                              {"name": "server_started", "data": {"probe": 1}})
        echoed = stream.wait_for(lambda e: e["event_id"] == created["event_id"],
                                 mark, what="the console's own event")
        self.assertEqual(echoed["data"], {"probe": 1})


if __name__ == "__main__":
    unittest.main()
