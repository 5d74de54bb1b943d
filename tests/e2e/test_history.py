"""The history database across a crash: ostrel-desktop killed with SIGKILL
in the middle of a batch on emulated tags, and started again on the same
database. Every run whose end the console saw is still there, the reader
keeps its adapter ID, and the job is back in the reader's queue with its
counters, ready for the next tag."""

import unittest

from harness import (READERS, Desktop, Emulator, EventStream, VirtualReaders,
                     Workdir, tear_down, wait_until)

RUN_ENDS = ("run_success", "run_error")

work = readers = None


def setUpModule():
    global work, readers
    work = Workdir("history")
    readers = VirtualReaders()
    readers.start()


def tearDownModule():
    tear_down(None, readers, work)


def write_step(address):
    return {"command": "write_ndef", "params": {"message": [
        {"type": "url", "data": {"url": address}}]}}


class History(unittest.TestCase):

    def start_desktop(self):
        desktop = Desktop(work.path, pavix_settings=(
            "      history:\n"
            f"        path: \"{work.path / 'history.db'}\"\n"))
        reader = READERS["acr122u"]
        wait_until(lambda: desktop.api.adapter_id(reader.name), 10,
                   what="the reader in GET /adapters")
        return desktop, desktop.api.adapter_id(reader.name)

    def run_ids(self, api, adapter, job_id):
        ids, offset = set(), 0
        while True:
            page = api.runs(adapter, f"?job_id={job_id}&limit=50&offset={offset}")
            ids |= {run["run_id"] for run in page["Items"]}
            offset += len(page["Items"])
            if not page["Items"] or offset >= page["Total"]:
                return ids

    def test_a_killed_service_keeps_every_run_it_published(self):
        reader = READERS["acr122u"]
        desktop, adapter = self.start_desktop()
        stream = EventStream(desktop.port)
        emulator = Emulator(reader.key, tag="ntag213", uid="04A1B2C3000001",
                            latency_ms=20)
        try:
            job = desktop.api.post_job(
                adapter, [write_step("https://ostrel.test/batch")], "batch", 8)
            seen = {}
            for i in range(3):
                mark = stream.mark()
                if i:
                    emulator.fresh(f"04A1B2C300000{i + 1}")
                emulator.present()
                ended = stream.wait_for(
                    lambda e: e["name"] in RUN_ENDS and
                    e["adapter_id"] == adapter, mark, what="the end of a run")
                seen[ended["data"]["run_id"]] = ended["name"]
                emulator.remove()
                stream.wait_event("tag_release", adapter, mark)
            self.assertEqual(set(seen.values()), {"run_success"})

            # The fourth tag of the batch: the service dies during its run.
            mark = stream.mark()
            emulator.fresh("04A1B2C3000004")
            emulator.present()
            stream.wait_event("run_started", adapter, mark)
            desktop.proc.kill()
            desktop.proc.wait()
            stream.close()
            for e in stream.since(mark, *RUN_ENDS):
                seen[e["data"]["run_id"]] = e["name"]
            emulator.remove()
        except BaseException:
            emulator.close()
            desktop.stop()
            raise

        desktop, adapter_again = self.start_desktop()
        try:
            api = desktop.api
            self.assertEqual(adapter_again, adapter)
            self.assertLessEqual(set(seen), self.run_ids(api, adapter,
                                                         job["job_id"]))
            queued = {j["job_id"]: j for j in api.jobs(adapter)["Items"]}
            self.assertIn(job["job_id"], queued)
            back = api.job(adapter, job["job_id"])
            self.assertIn(back["status"], ("pending", "active"))
            successes = sum(1 for name in seen.values() if name == "run_success")
            self.assertGreaterEqual(back["success_runs"], successes)
            self.assertLessEqual(back["success_runs"], successes + 1)

            # The batch goes on with the next tag.
            stream = EventStream(desktop.port)
            mark = stream.mark()
            emulator.fresh("04A1B2C3000005")
            emulator.present()
            ended = stream.wait_for(
                lambda e: e["name"] in RUN_ENDS and e["adapter_id"] == adapter,
                mark, what="a run after the restart")
            self.assertEqual(ended["name"], "run_success")
            self.assertEqual(ended["data"]["job_id"], job["job_id"])
            self.assertEqual(api.job(adapter, job["job_id"])["success_runs"],
                             back["success_runs"] + 1)
            emulator.remove()
            stream.wait_event("tag_release", adapter, mark)
        finally:
            emulator.close()
            tear_down(desktop, None, None, closing=[stream])


if __name__ == "__main__":
    unittest.main()
