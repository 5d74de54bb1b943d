"""The encoding station through pcscd and the emulator, driven over the API:
templates with data rows, verify after write, the originality check, reader
feedback, and steps run at once on a tag in the field.

One pcscd with the virtual readers, one emulator per reader (each logging
what it answered, LED and buzzer included) and one ostrel-desktop that
trusts the emulator's test signing key."""

import threading
import time
import unittest

import type2
from harness import (READERS, Desktop, Emulator, EventStream, VirtualReaders,
                     Workdir, wait_until)
from harness import tear_down

# The public key of the emulator's test signing key.
TEST_KEY = "04DCBAD9D4BF75037736ABDB86CC12AF7993A1347865AF1369CA7EBB0D8CB46A5B"
PAVIX_SETTINGS = (
    "      trusted_keys:\n"
    "        - name: emulator test key\n"
    f"          public_key: {TEST_KEY}\n")

work = readers = desktop = api = stream = None
emulators = {}
logs = {}


def setUpModule():
    global work, readers, desktop, api, stream
    work = Workdir("station")
    readers = VirtualReaders()
    readers.start()
    for reader, tag in (("acr122u", "ntag215"), ("acr1252u", "ntag213"),
                        ("acr1255u", "ntag216")):
        logs[reader] = work.path / f"{reader}.log"
        emulators[reader] = Emulator(reader, tag=tag, log=logs[reader])
    desktop = Desktop(work.path, pavix_settings=PAVIX_SETTINGS)
    api = desktop.api
    wait_until(lambda: all(api.adapter_id(r.name) for r in READERS.values()),
               10, what="the three readers in GET /adapters")
    stream = EventStream(desktop.port)


def tearDownModule():
    tear_down(desktop, readers, work,
              closing=[stream, *emulators.values()])


def adapter_of(reader):
    return api.adapter_id(READERS[reader].name)


def url_write(url, template=False, verify=True):
    params = {"message": [{"type": "url", "data": {"url": url}}],
              "verify": verify}
    if template:
        params["template"] = True
    return {"command": "write_ndef", "params": params}


def post_job(adapter, steps, name="station", repeat=0, **extra):
    body = {"job_name": name, "repeat": repeat, "expire_after": 3600,
            "steps": steps, **extra}
    return api.post(f"/adapters/{adapter}/jobs", body)


def tag_url(memory):
    """The URL of the one URI record in a memory image."""
    records = type2.parse_message(type2.read_message(memory))
    if len(records) != 1 or records[0][1] != b"U":
        raise AssertionError(f"not one URI record: {records}")
    payload = records[0][3]
    prefixes = {0: "", 1: "http://www.", 2: "https://www.", 3: "http://",
                4: "https://"}
    return prefixes[payload[0]] + payload[1:].decode()


def run_end(adapter, mark, timeout=20):
    return stream.wait_for(
        lambda e: e["name"] in ("run_success", "run_error") and
        e["adapter_id"] == adapter, mark, timeout=timeout,
        what="the run's end")


def lift(emulator, adapter, since=None):
    """The tag out of the field, as an operator lifts it: the next one comes
    once the service has seen it go (its release from index `since` on, or
    from now). pcscd looks at a virtual reader a few times a second: a tag
    swapped faster than that is never seen to change."""
    if since is None:
        since = stream.mark()
    emulator.remove()
    stream.wait_event("tag_release", adapter, since)


def present_one(emulator, adapter, uid=None, timeout=20):
    """A tag (a fresh one when `uid` is given) through the field: its run's
    end event."""
    if uid:
        emulator.fresh(uid)
    mark = stream.mark()
    emulator.present()
    end = run_end(adapter, mark, timeout)
    lift(emulator, adapter, mark)
    return end


def log_text(reader):
    return logs[reader].read_text() if logs[reader].exists() else ""


def uid_of(index, reader_byte=0x10):
    return f"04{reader_byte:02X}{index:04X}AABBCC"[:14]


def clear_readers():
    """No job left, no tag in any field."""
    for reader in READERS:
        api.delete(f"/adapters/{adapter_of(reader)}/jobs")
        emulators[reader].remove()


class Templates(unittest.TestCase):

    def tearDown(self):
        clear_readers()

    def test_rows_counter_uid_and_a_failed_run_keeps_its_row(self):
        reader, emulator = "acr122u", emulators["acr122u"]
        adapter = adapter_of(reader)
        template = "https://ostrel.test/p/{row.sku}/{counter:04}?t={uid}"
        rows = [{"sku": "A1"}, {"sku": "B2"}, {"sku": "C3"}]
        answer = post_job(adapter, [url_write(template, template=True)],
                          rows=rows, feedback=True)
        self.assertEqual(answer.status, 200, answer.text)
        job = answer.json()
        self.assertEqual(job["row_count"], 3)
        self.assertTrue(job["feedback"])
        self.assertTrue(job["steps"][0]["params"]["template"])
        self.assertNotIn("rows", job)

        uids = ["04A1000000A001", "04A1000000A002", "04A1000000A003"]
        urls = []
        mark = stream.mark()
        apdus = 0
        for index, uid in enumerate(uids):
            if index == 1:
                # This tag leaves in the middle of the write: the run fails
                # and the same row and counter go to the next tag.
                emulator.fresh(uid)
                end_mark = stream.mark()
                emulator.command(f"present-for {apdus - 6}")
                end = run_end(adapter, end_mark)
                self.assertEqual(end["name"], "run_error", end)
                lift(emulator, adapter, end_mark)
            before = log_text(reader).count("\n> ")
            end = present_one(emulator, adapter, uid)
            self.assertEqual(end["name"], "run_success", end)
            urls.append(tag_url(emulator.memory()))
            if index == 0:
                apdus = log_text(reader).count("\n> ") - before
        self.assertEqual(urls, [
            f"https://ostrel.test/p/A1/0001?t={uids[0]}",
            f"https://ostrel.test/p/B2/0002?t={uids[1]}",
            f"https://ostrel.test/p/C3/0003?t={uids[2]}"])
        # The rows ran out: the job is finished though its repeat is 0.
        finished = stream.wait_event("job_finished", adapter, mark)
        self.assertEqual(finished["data"]["job_id"], job["job_id"])
        self.assertEqual(finished["data"]["success_runs"], 3)

        # Feedback: green and one beep for each success. (The failed run's
        # tag had left: vpcd carries nothing to a reader without a card.)
        text = log_text(reader)
        self.assertEqual(text.count("= led green\n= buzzer 1 x 100 ms\n"), 3)

    def test_unknown_column_is_refused_before_any_tag(self):
        adapter = adapter_of("acr122u")
        answer = post_job(adapter, [url_write("https://x.test/{row.nope}",
                                              template=True)],
                          rows=[{"sku": "A1"}])
        self.assertEqual(answer.status, 400)
        self.assertIn("nope", answer.text)
        answer = post_job(adapter, [url_write("https://x.test/{row.sku}",
                                              template=True)],
                          rows=[{"sku": "A1"}, "not an object"])
        self.assertEqual(answer.status, 400)
        answer = post_job(adapter, [url_write("https://x.test/{uid}",
                                              template=True)],
                          rows=[{"a": 1}] * 10001)
        self.assertEqual(answer.status, 400)
        self.assertIn("10000", answer.text)
        # Without "template", braces are text like any other.
        answer = post_job(adapter, [url_write("https://x.test/{uid}")],
                          repeat=1)
        self.assertEqual(answer.status, 200, answer.text)
        end = present_one(emulators["acr122u"], adapter, "04A1000000B001")
        self.assertEqual(end["name"], "run_success")
        self.assertEqual(tag_url(emulators["acr122u"].memory()),
                         "https://x.test/{uid}")

    def test_record_too_large_fails_before_any_byte_is_written(self):
        reader, emulator = "acr1252u", emulators["acr1252u"]
        adapter = adapter_of(reader)
        answer = post_job(adapter, [url_write("https://x.test/{row.big}",
                                              template=True)],
                          rows=[{"big": "b" * 400}, {"big": "small"}])
        self.assertEqual(answer.status, 200, answer.text)
        job = answer.json()
        emulator.fresh("04B2000000C001")
        before = emulator.memory()
        end = present_one(emulator, adapter)
        self.assertEqual(end["name"], "run_error")
        result = end["data"]["results"][0]
        self.assertEqual(result["status"], "error")
        self.assertIn("too large", result["error"])
        self.assertEqual(emulator.memory(), before)
        # The row was not used up.
        self.assertEqual(api.job(adapter, job["job_id"])["success_runs"], 0)


class Verify(unittest.TestCase):

    def tearDown(self):
        clear_readers()

    def test_a_worn_page_fails_the_step_with_its_page(self):
        worn = Emulator("acr1255u", tag="ntag213", log=work.path / "worn.log",
                        extra_args=["--weak-page", "6"])
        try:
            emulators["acr1255u"].close()
            adapter = adapter_of("acr1255u")
            post_job(adapter, [url_write("https://ostrel.test/verify/a/long/"
                                         "enough/url")], feedback=True)
            end = present_one(worn, adapter, "04C3000000D001")
            self.assertEqual(end["name"], "run_error")
            result = end["data"]["results"][0]
            self.assertIn("Page 6", result["error"])
            # Red and two beeps on the ACR1255U-J1.
            text = (work.path / "worn.log").read_text()
            self.assertIn("= led red", text)
            self.assertEqual(text.count("= buzzer 1 x 100 ms"), 2)
            # Without verify the same write passes.
            api.delete(f"/adapters/{adapter}/jobs")
            post_job(adapter, [url_write("https://ostrel.test/verify/a/long/"
                                         "enough/url", verify=False)])
            end = present_one(worn, adapter, "04C3000000D002")
            self.assertEqual(end["name"], "run_success")
        finally:
            worn.close()
            emulators["acr1255u"] = Emulator(
                "acr1255u", tag="ntag216", log=logs["acr1255u"])


class Signature(unittest.TestCase):

    def tearDown(self):
        clear_readers()

    def test_genuine_passes_and_a_counterfeit_is_refused_before_writing(self):
        adapter = adapter_of("acr1252u")
        steps = [{"command": "check_signature", "params": {}},
                 url_write("https://ostrel.test/genuine")]
        post_job(adapter, steps, feedback=True)
        end = present_one(emulators["acr1252u"], adapter, "04D4000000E001")
        self.assertEqual(end["name"], "run_success", end)
        output = end["data"]["results"][0]["output"]
        self.assertTrue(output["valid"])
        self.assertEqual(len(output["signature"]), 44)  # 32 bytes, Base64

        counterfeit = Emulator("acr1252u", tag="ntag213",
                               log=work.path / "counterfeit.log",
                               extra_args=["--signature", "55" * 32])
        emulators["acr1252u"].close()
        try:
            counterfeit.fresh("04D4000000E002")
            before = counterfeit.memory()
            end = present_one(counterfeit, adapter)
            self.assertEqual(end["name"], "run_error")
            first, second = end["data"]["results"]
            self.assertEqual(first["status"], "error")
            self.assertEqual(first["output"]["valid"], False)
            self.assertIn("not valid", first["error"])
            self.assertNotEqual(second["status"], "success")
            self.assertEqual(counterfeit.memory(), before)
            # The escape commands reached the ACR1252U (as APDUs over vpcd).
            wait_until(lambda: "= led red" in (work.path /
                                               "counterfeit.log").read_text(),
                       5, what="the red LED")
        finally:
            counterfeit.close()
            emulators["acr1252u"] = Emulator(
                "acr1252u", tag="ntag213", log=logs["acr1252u"])


    def test_an_ultralight_ev1_is_checked_as_well(self):
        adapter = adapter_of("acr122u")
        post_job(adapter, [{"command": "check_signature", "params": {}}])
        ev1 = Emulator("acr122u", tag="ultralight-ev1",
                       log=work.path / "ev1.log")
        emulators["acr122u"].close()
        try:
            end = present_one(ev1, adapter, "04C1000000E101")
            self.assertEqual(end["name"], "run_success", end)
            self.assertTrue(end["data"]["results"][0]["output"]["valid"])
        finally:
            ev1.close()
            emulators["acr122u"] = Emulator("acr122u", tag="ntag215",
                                            log=logs["acr122u"])


class ActOnTheTagInTheField(unittest.TestCase):

    def tearDown(self):
        clear_readers()

    def test_run_now_answers_the_run_and_is_refused_while_the_job_runs(self):
        emulator = emulators["acr1255u"]
        adapter = adapter_of("acr1255u")
        emulator.fresh("04E5000000F001")
        emulator.present()
        wait_until(lambda: api.tags(adapter), 10, what="the tag stored")
        tag = api.tags(adapter)[0]
        path = f"/adapters/{adapter}/tags/{tag['tag_id']}/run"

        mark = stream.mark()
        answer = api.post(path, {"steps": [
            {"command": "write_ndef", "params": {
                "message": [{"type": "url",
                             "data": {"url": "https://ostrel.test/now"}}],
                "verify": True}},
            {"command": "check_signature", "params": {}},
            {"command": "read_ndef", "params": {}}]})
        self.assertEqual(answer.status, 200, answer.text)
        run = answer.json()
        self.assertEqual(run["status"], "success")
        self.assertEqual(run["job_id"], "")
        self.assertTrue(run["results"][1]["output"]["valid"])
        self.assertEqual(run["results"][2]["output"]["ndef"]["message"],
                         [{"type": "url",
                           "data": {"url": "https://ostrel.test/now"}}])
        published = stream.wait_event("run_success", adapter, mark)
        self.assertEqual(published["data"]["run_id"], run["run_id"])
        self.assertEqual(tag_url(emulator.memory()), "https://ostrel.test/now")

        # Bad requests.
        self.assertEqual(api.post(path, {"steps": []}).status, 400)
        self.assertEqual(api.post(path, {"steps": [{"command": "nope",
                                                    "params": {}}]}).status,
                         400)
        self.assertEqual(api.post(f"/adapters/{adapter}/tags/nope/run",
                                  {"steps": [{"command": "read_ndef",
                                              "params": {}}]}).status, 404)
        lift(emulator, adapter)

        # A slow job on the same tag: the run now is refused while it runs.
        slow = Emulator("acr1255u", tag="ntag216", latency_ms=40,
                        log=logs["acr1255u"])
        emulator.close()
        emulators["acr1255u"] = slow
        try:
            post_job(adapter, [{"command": "get_dump", "params": {}}] * 4)
            mark = stream.mark()
            slow.present()
            started = stream.wait_event("run_started", adapter, mark)
            tag_id = started["data"]["tag"]["tag_id"]
            path = f"/adapters/{adapter}/tags/{tag_id}/run"
            read = {"steps": [{"command": "read_ndef", "params": {}}]}
            answer = api.post(path, read)
            self.assertEqual(answer.status, 409, answer.text)
            self.assertIn("active job is running", answer.text)
            run_end(adapter, mark, timeout=60)
            api.delete(f"/adapters/{adapter}/jobs")
            answer = api.post(path, read)
            self.assertEqual(answer.status, 200, answer.text)
        finally:
            slow.close()
            emulators["acr1255u"] = Emulator(
                "acr1255u", tag="ntag216", log=logs["acr1255u"])


class FeedbackRefused(unittest.TestCase):

    def tearDown(self):
        clear_readers()

    def test_a_reader_that_refuses_fails_nothing_and_is_logged_once(self):
        refusing = Emulator("acr1255u", tag="ntag213",
                            log=work.path / "refusing.log",
                            extra_args=["--refuse-feedback"])
        emulators["acr1255u"].close()
        emulators["acr1255u"] = refusing
        adapter = adapter_of("acr1255u")
        post_job(adapter, [url_write("https://ostrel.test/refused")],
                 feedback=True)
        for index in range(2):
            end = present_one(refusing, adapter, f"04F600000010{index:02X}")
            self.assertEqual(end["name"], "run_success", end)
        log = desktop.log().decode(errors="replace")
        self.assertEqual(log.count("refused its LED and buzzer commands"), 1,
                         log[-3000:])


class Batch(unittest.TestCase):
    """50 tags a reader with {counter:04} and verify on, three readers side
    by side."""

    def tearDown(self):
        clear_readers()

    def test_three_readers_fifty_tags_each(self):
        count = 50
        template = "https://ostrel.test/{row.r}/{counter:04}"
        jobs, urls, failures = {}, {}, []
        for index, reader in enumerate(READERS):
            adapter = adapter_of(reader)
            answer = post_job(adapter, [url_write(template, template=True)],
                              repeat=count, rows=[{"r": reader}] * count)
            self.assertEqual(answer.status, 200, answer.text)
            jobs[reader] = answer.json()["job_id"]
            urls[reader] = []

        def feed(reader, reader_byte):
            try:
                emulator = emulators[reader]
                adapter = adapter_of(reader)
                for index in range(count):
                    uid = f"04{reader_byte:02X}{index:02X}00112233"
                    emulator.fresh(uid)
                    mark = stream.mark()
                    emulator.present()
                    end = run_end(adapter, mark, timeout=60)
                    lift(emulator, adapter, mark)
                    if end["name"] != "run_success":
                        failures.append((reader, index, end["data"]))
                        return
                    urls[reader].append(tag_url(emulator.memory()))
            except Exception as error:  # reported below
                failures.append((reader, repr(error)))

        threads = [threading.Thread(target=feed, args=(reader, 0x20 + i))
                   for i, reader in enumerate(READERS)]
        started = time.monotonic()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(f"\n{3 * count} tags in {time.monotonic() - started:.1f} s")
        self.assertEqual(failures, [])
        for reader in READERS:
            self.assertEqual(urls[reader], [
                f"https://ostrel.test/{reader}/{n:04}"
                for n in range(1, count + 1)])
