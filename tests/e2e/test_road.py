"""The road of one tag through the service, and the errors a browser meets.

One pcscd with the virtual readers, one ostrel-desktop and one console
WebSocket serve the whole module."""

import re
import unittest
import uuid

import websockets

import type2
from harness import (FOREIGN_ORIGIN, ORIGIN, OTHER_READER_NAME, READERS, Desktop,
                     Emulator, EventStream, VirtualReaders, Workdir,
                     wait_until)
from harness import tear_down

ACR122U = READERS["acr122u"].name
CYRILLIC = re.compile("[\u0400-\u04FF]")
RUSSIAN = "ru-RU,ru;q=0.9,en;q=0.8"

work = readers = emulator = desktop = api = stream = None


def setUpModule():
    global work, readers, emulator, desktop, api, stream
    work = Workdir("road")
    readers = VirtualReaders()
    readers.start()
    emulator = Emulator("acr122u", tag="ntag215")
    desktop = Desktop(work.path)
    api = desktop.api
    wait_until(lambda: all(api.adapter_id(r.name) for r in READERS.values()),
               10, what="the three readers in GET /adapters")
    stream = EventStream(desktop.port)


def tearDownModule():
    tear_down(desktop, readers, work, closing=[stream, emulator])


def write_then_read(url):
    return [{"command": "write_ndef",
             "params": {"message": [{"type": "url", "data": {"url": url}}]}},
            {"command": "read_ndef", "params": {}}]


def names(events):
    return [e["name"] for e in events]


class RoadOfOneTag(unittest.TestCase):

    def test_road_of_one_tag(self):
        first_url = "https://ostrel.test/road/first"
        second_url = "https://ostrel.test/road/second"

        adapters = api.adapters()
        listed = {a["name"] for a in adapters}
        for reader in READERS.values():
            self.assertIn(reader.name, listed)
        self.assertNotIn(OTHER_READER_NAME, listed)
        self.assertTrue(all(a["type"] == "nfc" for a in adapters))
        adapter = api.adapter_id(ACR122U)

        # Two jobs: the first becomes active at once, the second waits.
        mark = stream.mark()
        first = api.post_job(adapter, write_then_read(first_url), "first", 1)
        self.assertEqual(first["status"], "pending")
        submitted = stream.wait_event("job_submited", adapter, mark)
        activated = stream.wait_event("job_activated", adapter, mark)
        self.assertEqual(submitted["data"]["job_id"], first["job_id"])
        self.assertEqual(activated["data"]["job_id"], first["job_id"])
        self.assertEqual(activated["data"]["status"], "active")
        self.assertLess(stream.events.index(submitted),
                        stream.events.index(activated))
        second = api.post_job(adapter, write_then_read(second_url), "second", 1)
        stream.wait_for(lambda e: e["name"] == "job_submited" and
                        e["data"]["job_id"] == second["job_id"], mark)

        # The tag arrives: it is stored, the active job runs on it.
        mark = stream.mark()
        emulator.present()
        success = stream.wait_event("run_success", adapter, mark)
        events = [e for e in stream.since(mark) if e["adapter_id"] == adapter]
        self.assertEqual(
            [n for n in names(events)
             if n in ("tag_discovery", "run_started", "run_success")],
            ["tag_discovery", "run_started", "run_success"])
        discovery = events[names(events).index("tag_discovery")]["data"]
        started = events[names(events).index("run_started")]["data"]
        self.assertEqual(discovery["adapter_name"], ACR122U)
        self.assertEqual(discovery["product"], "NTAG215")
        self.assertEqual(started["status"], "started")
        self.assertEqual(started["tag"]["uid"], discovery["uid"])
        run = success["data"]
        self.assertEqual(run["job_id"], first["job_id"])
        self.assertEqual(run["status"], "success")
        self.assertEqual([r["message"] for r in run["results"]],
                         ["NDEF write success", "NDEF read success"])
        self.assertEqual(run["results"][1]["output"]["ndef"]["message"],
                         [{"type": "url", "data": {"url": first_url}}])

        # Repeat 1: the first job is finished and the second takes its place.
        finished = stream.wait_event("job_finished", adapter, mark)
        self.assertEqual(finished["data"]["job_id"], first["job_id"])
        promoted = stream.wait_for(
            lambda e: e["name"] == "job_activated" and
            e["data"]["job_id"] == second["job_id"], mark)
        self.assertLess(stream.events.index(finished),
                        stream.events.index(promoted))
        jobs = api.jobs(adapter)
        self.assertEqual([(j["job_id"], j["status"]) for j in jobs["Items"]],
                         [(second["job_id"], "active")])
        self.assertEqual(
            api.get(f"/adapters/{adapter}/jobs/{first['job_id']}").status, 404)

        runs = api.runs(adapter)
        self.assertEqual(runs["Total"], 1)
        self.assertEqual(runs["Items"][0]["run_id"], run["run_id"])
        self.assertEqual(runs["Items"][0]["status"], "success")
        self.assertEqual(runs["Items"][0]["results"], run["results"])

        # The tag holds exactly the message written, nothing around it.
        self.assertEqual(type2.read_message(emulator.memory()),
                         type2.url_message(first_url))
        self.assertEqual(api.tags(adapter)[0]["uid"], discovery["uid"])
        mark = stream.mark()
        emulator.remove()
        released = stream.wait_event("tag_release", adapter, mark)
        self.assertEqual(released["data"]["uid"], discovery["uid"])
        self.assertEqual(api.tags(adapter), [])

        # After set_locale "ru" the step messages arrive in Russian; stored
        # runs are still translated per request.
        try:
            stream.set_locale("ru")
            mark = stream.mark()
            emulator.present()
            success = stream.wait_event("run_success", adapter, mark)
        finally:
            stream.set_locale("en")
        messages = [r["message"] for r in success["data"]["results"]]
        self.assertEqual(success["data"]["job_id"], second["job_id"])
        for message, english in zip(messages,
                                    ["NDEF write success", "NDEF read success"]):
            self.assertRegex(message, CYRILLIC)
            self.assertNotEqual(message, english)
        href = success["data"]["href"]
        self.assertEqual(
            [r["message"] for r in api.ok_json(
                "GET", href, headers={"Accept-Language": RUSSIAN})["results"]],
            messages)
        self.assertEqual([r["message"] for r in api.ok_json("GET", href)["results"]],
                         ["NDEF write success", "NDEF read success"])

        stream.wait_for(lambda e: e["name"] == "job_finished" and
                        e["data"]["job_id"] == second["job_id"], mark)
        self.assertEqual(api.jobs(adapter)["Total"], 0)
        self.assertEqual(api.runs(adapter)["Total"], 2)
        self.assertEqual(type2.read_message(emulator.memory()),
                         type2.url_message(second_url))
        mark = stream.mark()
        emulator.remove()
        stream.wait_event("tag_release", adapter, mark)


def error_body(message, info):
    return f'{{"error_message": "{message}", "error_info": "{info}"}}'.encode()


class ErrorsAsABrowserMeetsThem(unittest.TestCase):

    def setUp(self):
        self.adapter = api.adapter_id(ACR122U)

    def test_error_answers(self):
        missing = str(uuid.uuid4())
        jobs = f"/adapters/{self.adapter}/jobs"
        cases = [
            # what, method, path, body, status, error_message, error_info
            ("unknown adapter", "GET", f"/adapters/{missing}", None, 404,
             "Could not find adapter", f"Adapter with id {missing} not exist"),
            ("job for an unknown adapter", "POST", f"/adapters/{missing}/jobs",
             {"job_name": "j", "expire_after": 1, "steps": []}, 404,
             "Could not find adapter", f"Adapter with id {missing} not exist"),
            ("job body not JSON", "POST", jobs, "{", 400,
             "Wrong data format", None),
            ("job without expiry", "POST", jobs,
             {"job_name": "j", "expire_after": 0, "steps": []}, 400,
             "Wrong data format", None),
            ("job step with an unknown command", "POST", jobs,
             {"job_name": "j", "expire_after": 1,
              "steps": [{"command": "WRITE_NDEF", "params": {}}]}, 400,
             "Wrong data format", "Job step have not valid command name"),
            ("transmit bytes not Base64", "POST", jobs,
             {"job_name": "j", "expire_after": 1,
              "steps": [{"command": "transmit_tag",
                         "params": {"tx_bytes": "not base64!"}}]}, 400,
             "Job resource have wrong format",
             "Could not decode tx_bytes. It should be base64 encoded"),
        ]
        for what, method, path, body, status, message, info in cases:
            with self.subTest(what):
                answer = api.request(method, path, body=body)
                self.assertEqual(answer.status, status, answer.body)
                self.assertEqual(answer.headers["content-type"],
                                 "application/json; charset=utf-8")
                if info is not None:
                    self.assertEqual(answer.body, error_body(message, info))
                else:
                    self.assertEqual(answer.json()["error_message"], message)
                    self.assertTrue(answer.json()["error_info"])
        self.assertEqual(api.jobs(self.adapter)["Total"], 0)

    def test_russian_error_text(self):
        missing = str(uuid.uuid4())
        english = api.get(f"/adapters/{missing}").json()
        russian = api.get(f"/adapters/{missing}",
                          headers={"Accept-Language": RUSSIAN})
        self.assertEqual(russian.status, 404)
        self.assertRegex(russian.json()["error_message"], CYRILLIC)
        self.assertNotEqual(russian.json()["error_message"],
                            english["error_message"])
        self.assertEqual(russian.json()["error_info"], english["error_info"])
        # The Russian catalogue has no text for this one: the key shows.
        unknown_status = api.get(f"/adapters/{self.adapter}/runs?status=done",
                                 headers={"Accept-Language": "ru"})
        self.assertEqual(unknown_status.status, 400)
        self.assertEqual(unknown_status.json()["error_message"],
                         "E_NOT_VALID_JOB_RUN_STATUS")

    def test_foreign_origin_gets_nothing(self):
        jobs = f"/adapters/{self.adapter}/jobs"
        kept = api.post_job(self.adapter, [], "kept")
        job = {"job_name": "j", "expire_after": 1, "steps": []}
        for what, origin in (("foreign origin", FOREIGN_ORIGIN),
                             ("origin with a trailing slash", ORIGIN + "/"),
                             ("no origin", None)):
            for method, path, body in (
                    ("GET", "/adapters", None), ("POST", jobs, job),
                    ("DELETE", f"{jobs}/{kept['job_id']}", None)):
                with self.subTest(what, method=method):
                    answer = api.request(method, path, body=body, origin=origin)
                    self.assertEqual((answer.status, answer.body), (200, b""))
        self.assertEqual([j["job_id"] for j in api.jobs(self.adapter)["Items"]],
                         [kept["job_id"]])
        self.assertEqual(api.delete(f"{jobs}/{kept['job_id']}").status, 200)

    def test_preflight_of_the_console(self):
        answer = api.request(
            "OPTIONS", f"/adapters/{self.adapter}/jobs",
            headers={"Access-Control-Request-Method": "POST",
                     "Access-Control-Request-Headers": "content-type"})
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.headers["access-control-allow-origin"], ORIGIN)
        self.assertIn("POST", answer.headers["access-control-allow-methods"])
        self.assertEqual(answer.headers["access-control-allow-credentials"],
                         "true")

    def test_foreign_page_cannot_take_the_event_stream(self):
        with self.assertRaises(websockets.InvalidHandshake):
            EventStream(desktop.port, origin=FOREIGN_ORIGIN)
        # The console keeps its stream: a client event still reaches it.
        mark = stream.mark()
        created = api.ok_json("POST", "/events",
                              {"name": "server_started", "data": {"probe": 1}})
        echoed = stream.wait_for(lambda e: e["event_id"] == created["event_id"],
                                 mark, what="the console's own event")
        self.assertEqual(echoed["data"], {"probe": 1})


if __name__ == "__main__":
    unittest.main()
