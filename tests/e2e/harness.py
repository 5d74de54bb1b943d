"""Drives Ostrel Desktop from outside, the way the browser console does.

The pieces are real: pcscd with the virtual readers (tools/virtual-readers),
one ostrel-emulator process per reader playing a tag, and ostrel-desktop
itself, reached over HTTP (http.client) and its WebSocket stream
(websockets). Nothing here links or imports our own code.

pcscd runs once per machine, so `machine_lock()` takes the lock that every
program starting pcscd holds first; it lasts as long as this process.
"""

import asyncio
import atexit
import dataclasses
import fcntl
import http.client
import json
import os
import queue
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import websockets

ROOT = Path(__file__).resolve().parents[2]
DESKTOP = os.environ.get("OSTREL_DESKTOP", str(ROOT / "build/bin/ostrel-desktop"))
EMULATOR = os.environ.get("OSTREL_EMULATOR", str(ROOT / "build/bin/ostrel-emulator"))
VIRTUAL_READERS = os.environ.get(
    "OSTREL_VIRTUAL_READERS", str(ROOT / "tools/virtual-readers"))
LOCK_PATH = "/tmp/ostrel-virtual-readers.lock"

# The service is configured with these origins; ORIGIN is the console's.
ORIGIN = "http://console.test"
ORIGINS = "http://console.test, https://console.test"
FOREIGN_ORIGIN = "http://elsewhere.test"


@dataclasses.dataclass(frozen=True)
class Reader:
    key: str  # ostrel-emulator --reader value
    name: str  # PC/SC name of the reader's first slot
    port: int  # vpcd port the emulator connects to


READERS = {
    r.key: r
    for r in (
        Reader("acr122u", "ACS ACR122U PICC Interface 00 00", 35963),
        Reader("acr1252u", "ACS ACR1252 1S CL Reader PICC 00 00", 35965),
        Reader("acr1255u", "ACS ACR1255U-J1 PICC 00 00", 35967),
    )
}
OTHER_READER_NAME = "Virtual PCD 00 00"


class HarnessError(Exception):
    pass


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    """Polls `predicate` until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


_lock_file = None


def machine_lock():
    """Waits for, then holds until exit, the one-pcscd-per-machine lock.

    The test runner (scripts/test) may hold it for the whole run already and
    says so with OSTREL_VIRTUAL_READERS_LOCKED=1."""
    global _lock_file
    if os.environ.get("OSTREL_VIRTUAL_READERS_LOCKED") == "1":
        return
    if _lock_file is None:
        _lock_file = open(LOCK_PATH, "a")
        fcntl.flock(_lock_file, fcntl.LOCK_EX)


def _exit_on_signal(signum, _frame):
    # Turns SIGTERM (a test timeout) into a normal exit, so atexit stops
    # pcscd and the processes we started.
    raise SystemExit(128 + signum)


signal.signal(signal.SIGTERM, _exit_on_signal)
signal.signal(signal.SIGHUP, _exit_on_signal)


class VirtualReaders:
    """pcscd with the four virtual readers, started by tools/virtual-readers."""

    def __init__(self):
        self.running = False
        atexit.register(self.stop)

    def _run(self, command):
        done = subprocess.run([VIRTUAL_READERS, command], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise HarnessError(
                f"virtual-readers {command}: {done.stdout}{done.stderr}")
        return done.stdout

    def start(self):
        machine_lock()
        self._run("start")
        self.running = True

    def stop(self):
        if self.running:
            self.running = False
            self._run("stop")


class Emulator:
    """One ostrel-emulator process: one reader, one tag, commands on stdin."""

    def __init__(self, reader="acr122u", tag="ntag213", image=None, uid=None,
                 absent=True, latency_ms=0, log=None, extra_args=()):
        self.reader = READERS[reader]
        args = [EMULATOR, "--port", str(self.reader.port), "--reader", reader,
                "--tag", tag]
        if image:
            args += ["--image", str(image)]
        if uid:
            args += ["--uid", uid]
        if absent:
            args.append("--absent")
        if latency_ms:
            args += ["--latency-ms", str(latency_ms)]
        if log:
            args += ["--log", str(log)]
        args += list(extra_args)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True,
                                     bufsize=1)
        self._answers = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        atexit.register(self.kill)
        self._expect("ok ready", "start")

    def _pump(self):
        for line in self.proc.stdout:
            self._answers.put(line.rstrip("\n"))
        self._answers.put(None)

    def _expect(self, prefix, what, timeout=10):
        try:
            answer = self._answers.get(timeout=timeout)
        except queue.Empty:
            raise HarnessError(f"emulator: no answer to {what}") from None
        if answer is None or not answer.startswith(prefix):
            raise HarnessError(f"emulator: {what} answered {answer!r}")
        return answer

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self._expect("ok", line)

    def present(self):
        self.command("present")

    def remove(self):
        self.command("remove")

    def fresh(self, uid):
        """A new blank tag with that UID in place of the one out of the
        field."""
        self.command(f"fresh {uid}")

    def remove_after(self, apdus):
        """The tag leaves the field once it has answered `apdus` more APDUs."""
        self.command(f"remove-after {apdus}")

    def memory(self):
        """The tag's whole memory as the emulator holds it now."""
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "memory.bin"
            self.command(f"save {path}")
            return path.read_bytes()

    def kill(self):
        """Ends the emulator at once, as a crash would."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.kill()


@dataclasses.dataclass
class Response:
    status: int
    headers: dict
    body: bytes

    def json(self):
        return json.loads(self.body)

    @property
    def text(self):
        return self.body.decode()


class Api:
    """The HTTP API as the console calls it: every request carries Origin."""

    def __init__(self, port, host="127.0.0.1"):
        self.host = host
        self.port = port

    def request(self, method, path, body=None, headers=None, origin=ORIGIN,
                timeout=10):
        all_headers = {}
        if origin is not None:
            all_headers["Origin"] = origin
        if body is not None:
            if not isinstance(body, (bytes, str)):
                body = json.dumps(body)
            all_headers["Content-Type"] = "application/json"
        all_headers.update(headers or {})
        connection = http.client.HTTPConnection(self.host, self.port,
                                                timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=all_headers)
            answer = connection.getresponse()
            return Response(answer.status,
                            {k.lower(): v for k, v in answer.getheaders()},
                            answer.read())
        finally:
            connection.close()

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def post(self, path, body=None, **kwargs):
        return self.request("POST", path, body=body, **kwargs)

    def delete(self, path, **kwargs):
        return self.request("DELETE", path, **kwargs)

    def ok_json(self, method, path, body=None, **kwargs):
        answer = self.request(method, path, body=body, **kwargs)
        if answer.status != 200:
            raise HarnessError(f"{method} {path}: {answer.status} {answer.body!r}")
        return answer.json()

    # Shortcuts for the calls most tests make.
    # The plain list resources may come as null when empty.
    def adapters(self):
        return self.ok_json("GET", "/adapters") or []

    def adapter_id(self, reader_name):
        for adapter in self.adapters():
            if adapter["name"] == reader_name:
                return adapter["adapter_id"]
        return None

    def post_job(self, adapter_id, steps, name="job", repeat=0):
        return self.ok_json("POST", f"/adapters/{adapter_id}/jobs", {
            "job_name": name, "repeat": repeat, "expire_after": 3600,
            "steps": steps})

    def jobs(self, adapter_id, status=""):
        query = f"?status={status}" if status else ""
        return self.ok_json("GET", f"/adapters/{adapter_id}/jobs{query}")

    def job(self, adapter_id, job_id):
        return self.ok_json("GET", f"/adapters/{adapter_id}/jobs/{job_id}")

    def runs(self, adapter_id, query=""):
        return self.ok_json("GET", f"/adapters/{adapter_id}/runs{query}")

    def tags(self, adapter_id):
        return self.ok_json("GET", f"/adapters/{adapter_id}/tags") or []

    def all_events(self, name):
        """Every stored event of that name, oldest first."""
        items, offset = [], 0
        while True:
            page = self.ok_json(
                "GET", f"/events?name={name}&limit=50&offset={offset}"
                f"&sortdir=desc&sortby=created_at")
            items += page["Items"]
            offset += page["Length"]
            if page["Length"] == 0 or offset >= page["Total"]:
                return items


SANITIZER_REPORT = re.compile(
    rb"ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|runtime error:")


class Desktop:
    """ostrel-desktop --headless on a free loopback port of its own."""

    def __init__(self, workdir, mock=False, origins=ORIGINS, fd_limit=None,
                 pavix_settings=""):
        """`fd_limit` lowers the descriptors the process may hold open;
        `pavix_settings` are more YAML lines of the service's settings,
        indented as its keys."""
        self.workdir = Path(workdir)
        self.port = free_port()
        # The console on a free port too, so that another instance (a test
        # beside this one, or the user's) keeps its own.
        self.console_port = free_port()
        config_home = self.workdir / "config"
        (config_home / "ostrel").mkdir(parents=True, exist_ok=True)
        self.settings = config_home / "ostrel" / "settings.yaml"
        self.settings.write_text(
            "app:\n"
            "  console:\n"
            "    host: 127.0.0.1\n"
            f"    port: {self.console_port}\n"
            "plugins:\n"
            "  - name: Pavix\n"
            "    enabled: true\n"
            "    config:\n"
            f"      host: 127.0.0.1\n"
            f"      port: {self.port}\n"
            f"      origins: \"{origins}\"\n" + pavix_settings)
        self.log_path = self.workdir / "desktop.log"
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = str(config_home)
        # The history database goes beside the settings, never into the
        # user's own data folder.
        env["XDG_DATA_HOME"] = str(self.workdir / "data")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        args = [DESKTOP, "--headless", "--config", str(self.settings)]
        if mock:
            args.append("--mock")

        def limit_descriptors():
            _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (fd_limit, hard))

        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                args, stdout=log, stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL, env=env,
                preexec_fn=limit_descriptors if fd_limit else None)
        atexit.register(self._kill)
        self.api = Api(self.port)
        try:
            wait_until(self._answers, 60, 0.1, "the API to answer")
        except HarnessError:
            self._kill()
            raise HarnessError("ostrel-desktop did not come up:\n" + self.log_tail())

    def _answers(self):
        if self.proc.poll() is not None:
            raise HarnessError(
                f"ostrel-desktop ended with {self.proc.returncode}:\n"
                + self.log_tail())
        try:
            answer = self.api.get("/about", timeout=2)
        except OSError:
            return False
        return answer.status == 200 and answer.body

    def log(self):
        return self.log_path.read_bytes()

    def log_tail(self, lines=40):
        text = self.log().decode(errors="replace").splitlines()
        return "\n".join(text[-lines:])

    def sanitizer_report(self):
        """The sanitizer's report in the log, or None."""
        log = self.log()
        found = SANITIZER_REPORT.search(log)
        if not found:
            return None
        return log[max(0, found.start() - 200):found.start() + 3000].decode(
            errors="replace")

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self, timeout=20):
        """Asks the service to quit as Ctrl-C does; gives its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self._kill()
                raise HarnessError(
                    f"ostrel-desktop did not stop within {timeout} s:\n"
                    + self.log_tail())
        return self.proc.returncode

    def _kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class EventStream:
    """The console's WebSocket connection; collects the events it gets
    (those that `keep` accepts, when given; `received` counts them all)."""

    def __init__(self, port, origin=ORIGIN, host="127.0.0.1", keep=None):
        self.events = []
        self.received = 0
        self.closed = False
        self._keep = keep
        self._cond = threading.Condition()
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever,
                                        daemon=True)
        self._thread.start()
        try:
            self._ws = self._call(self._open(
                f"ws://{host}:{port}/ws", origin))
        except BaseException:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(timeout=5)
            raise
        self._reader = asyncio.run_coroutine_threadsafe(self._read(),
                                                        self._loop)

    @staticmethod
    async def _open(url, origin):
        return await websockets.connect(url, origin=origin, max_size=None,
                                        max_queue=None, ping_interval=None,
                                        open_timeout=10)

    def _call(self, coroutine, timeout=10):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(
            timeout)

    async def _read(self):
        try:
            async for message in self._ws:
                event = json.loads(message)
                with self._cond:
                    self.received += 1
                    if self._keep is None or self._keep(event):
                        self.events.append(event)
                        self._cond.notify_all()
        except websockets.ConnectionClosed:
            pass
        finally:
            with self._cond:
                self.closed = True
                self._cond.notify_all()

    def send(self, value):
        self._call(self._ws.send(json.dumps(value)))

    def sync(self):
        """Returns once the service has read every message sent before."""

        async def ping():
            pong = await self._ws.ping()
            await pong

        self._call(ping())

    def set_locale(self, locale):
        self.send({"command": "set_locale", "params": {"locale": locale}})
        self.sync()

    def mark(self):
        with self._cond:
            return len(self.events)

    def since(self, mark, *names):
        with self._cond:
            return [e for e in self.events[mark:]
                    if not names or e["name"] in names]

    def wait_for(self, predicate, since=0, timeout=15, what="an event"):
        """The first event from index `since` on that satisfies predicate."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for event in self.events[since:]:
                    if predicate(event):
                        return event
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    seen = [e["name"] for e in self.events[since:]]
                    raise HarnessError(
                        f"no {what} within {timeout} s"
                        f"{' (connection closed)' if self.closed else ''};"
                        f" events seen: {seen}")
                self._cond.wait(left)

    def wait_event(self, name, adapter_id=None, since=0, timeout=15):
        return self.wait_for(
            lambda e: e["name"] == name and
            (adapter_id is None or e["adapter_id"] == adapter_id),
            since, timeout, f"{name!r} event")

    def close(self):
        try:
            self._call(self._ws.close(), timeout=5)
        except Exception:  # already gone: nothing to close
            pass
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(timeout=5)


class Workdir:
    """A scratch folder kept when KEEP_E2E_WORKDIR=1, for post-mortems."""

    def __init__(self, prefix):
        self.path = Path(tempfile.mkdtemp(prefix=f"ostrel-{prefix}-"))

    def cleanup(self):
        if os.environ.get("KEEP_E2E_WORKDIR") == "1":
            print(f"kept {self.path}")
        else:
            shutil.rmtree(self.path, ignore_errors=True)


def tear_down(desktop=None, readers=None, work=None, closing=()):
    """Ends what a test module started, in order: the clients and emulators
    in `closing` (anything with close()), the desktop, the virtual readers,
    the work folder. Raises with every problem found: the desktop's exit
    status other than 0, or a sanitizer report."""
    problems = []
    for thing in closing:
        if thing:
            thing.close()
    if desktop:
        status = desktop.stop()
        if status != 0:
            problems.append(f"ostrel-desktop ended with status {status}")
        report = desktop.sanitizer_report()
        if report:
            problems.append(report)
    if readers:
        readers.stop()
    if work:
        work.cleanup()
    if problems:
        raise AssertionError("\n".join(problems))
