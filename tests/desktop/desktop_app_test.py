#!/usr/bin/env python3
"""End-to-end tests of ostrel-desktop: the program is started headless with
the simulated reader, and a plain HTTP client (not our code) talks to it."""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

# The API serves the web console, which sends its origin with each request.
CONSOLE_ORIGIN = "http://localhost:3012"

BINARY = None
START_LIMIT = 60  # seconds; the sanitizer build starts slowly on a busy host


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class App:
    """One ostrel-desktop process with its own settings folder."""

    def __init__(self, settings=None, extra_args=(), env=None):
        self.dir = tempfile.TemporaryDirectory(prefix="ostrel-desktop-")
        self.config = os.path.join(self.dir.name, "settings.yaml")
        if settings is not None:
            with open(self.config, "w", encoding="utf-8") as f:
                f.write(settings)
        environment = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            environment.pop(name, None)
        environment["XDG_CONFIG_HOME"] = self.dir.name
        environment["XDG_DATA_HOME"] = self.dir.name
        environment["LANG"] = "C"
        environment.update(env or {})
        self.stderr_path = os.path.join(self.dir.name, "stderr.txt")
        self.stdout_path = os.path.join(self.dir.name, "stdout.txt")
        with open(self.stdout_path, "wb") as out, \
                open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                [BINARY, "--mock", "--config", self.config, *extra_args],
                stdout=out, stderr=err, env=environment)

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for(self, text, stream="stderr"):
        deadline = time.monotonic() + START_LIMIT
        while time.monotonic() < deadline:
            if text in getattr(self, stream)():
                return
            if self.proc.poll() is not None:
                raise AssertionError(f"exited with {self.proc.returncode}: "
                                     f"{self.stderr()}")
            time.sleep(0.05)
        raise AssertionError(f"no {text!r} in {stream}: {self.stderr()}")

    def get_about(self, port, origin=CONSOLE_ORIGIN):
        """The status and body of GET /about; the body is None when the API
        refuses the origin (200 with an empty body)."""
        deadline = time.monotonic() + START_LIMIT
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(urllib.request.Request(
                        f"http://127.0.0.1:{port}/about",
                        headers={"Origin": origin}), timeout=5) as r:
                    body = r.read()
                    return r.status, json.loads(body) if body else None
            except (urllib.error.URLError, ConnectionError):
                if self.proc.poll() is not None:
                    raise AssertionError(f"exited: {self.stderr()}")
                time.sleep(0.05)
        raise AssertionError("the API never answered")

    def quit(self, sig):
        self.proc.send_signal(sig)
        return self.proc.wait(timeout=30)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dir.cleanup()


class DesktopAppTest(unittest.TestCase):
    def start(self, **kwargs):
        app = App(**kwargs)
        self.addCleanup(app.close)
        return app

    def test_serves_the_api_on_the_configured_port_and_quits_on_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                port = free_port()
                app = self.start(settings=(
                    "plugins:\n"
                    "  - name: Pavix\n"
                    f"    config: {{port: {port}, colour: blue}}\n"))
                status, about = app.get_about(port)
                self.assertEqual(status, 200)
                self.assertEqual(about["name"], "Ostrel Desktop")
                self.assertEqual(app.quit(sig), 0)
                self.assertIn("[NFC-log] [NfcManager stop event]",
                              app.stderr())
                self.assertIn(f"Loaded settings", app.stdout())
                self.assertIn("plugin Pavix in manager, plugin state true",
                              app.stdout())

    def test_the_command_line_port_wins_over_the_settings_file(self):
        file_port, port = free_port(), free_port()
        app = self.start(
            settings=f"plugins:\n  - {{name: Pavix, config: {{port: {file_port}}}}}\n",
            extra_args=("--port", str(port)))
        status, _ = app.get_about(port)
        self.assertEqual(status, 200)
        self.assertEqual(app.quit(signal.SIGTERM), 0)

    def test_a_disabled_server_plugin_serves_nothing(self):
        port = free_port()
        app = self.start(settings=(
            "plugins:\n"
            "  - name: Pavix\n"
            "    enabled: false\n"
            f"    config: {{port: {port}}}\n"))
        app.wait_for("[NFC-log] [NfcManager start event]")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        self.assertEqual(app.quit(signal.SIGTERM), 0)

    def test_serves_the_console_and_runs_on_when_its_port_is_taken(self):
        api_port, console_port = free_port(), free_port()
        settings = (f"app:\n  console: {{host: 127.0.0.1, port: {console_port}}}\n"
                    f"plugins:\n  - {{name: Pavix, config: {{port: {api_port}}}}}\n")
        app = self.start(settings=settings)
        app.wait_for(f"Console at http://localhost:{console_port}/")
        with urllib.request.urlopen(
                f"http://127.0.0.1:{console_port}/js/config.js",
                timeout=5) as r:
            self.assertEqual(r.status, 200)
            self.assertIn(f"http://127.0.0.1:{api_port}", r.read().decode())
        self.assertEqual(app.quit(signal.SIGTERM), 0)

        with socket.socket() as taken:
            # The port may still have connections in TIME_WAIT from the
            # first run; a listening socket keeps it taken all the same.
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("127.0.0.1", console_port))
            taken.listen()
            app = self.start(settings=settings)
            status, about = app.get_about(
                api_port, origin=f"http://localhost:{console_port}")
            self.assertEqual(status, 200)
            self.assertIsNotNone(about)
            self.assertEqual(app.quit(signal.SIGTERM), 0)
        self.assertEqual(
            app.stderr().count("The web console is not served: listen tcp "
                               f"127.0.0.1:{console_port}: "), 1)
        self.assertNotIn("Console at", app.stderr())

    def test_the_logged_console_address_is_an_allowed_origin(self):
        # The console on a port of the settings file's, the API's origins
        # left to their defaults: the address in the log, and the console's
        # origin under both loopback names, are admitted; the build's
        # default console address is not, since nothing serves it.
        api_port, console_port = free_port(), free_port()
        app = self.start(settings=(
            f"app:\n  console: {{port: {console_port}}}\n"
            f"plugins:\n  - {{name: Pavix, config: {{port: {api_port}}}}}\n"))
        app.wait_for("Console at ")
        logged = app.stderr().split("Console at ", 1)[1].split()[0]
        self.assertEqual(logged, f"http://localhost:{console_port}/")
        for origin in (logged.rstrip("/"), f"http://localhost:{console_port}",
                       f"http://127.0.0.1:{console_port}"):
            with self.subTest(origin=origin):
                status, about = app.get_about(api_port, origin=origin)
                self.assertEqual(status, 200)
                self.assertIsNotNone(about)
        self.assertEqual(app.get_about(api_port, origin=CONSOLE_ORIGIN),
                         (200, None))
        # The page itself is there.
        with urllib.request.urlopen(logged, timeout=5) as r:
            self.assertEqual(r.status, 200)
        self.assertEqual(app.quit(signal.SIGTERM), 0)

    def test_an_override_never_enables_a_disabled_server(self):
        file_port, port = free_port(), free_port()
        app = self.start(settings=(
            "plugins:\n"
            "  - name: Pavix\n"
            "    enabled: false\n"
            f"    config: {{port: {file_port}}}\n"),
            extra_args=("--port", str(port), "--origins", "*"))
        app.wait_for("[NFC-log] [NfcManager start event]")
        for closed in (port, file_port):
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", closed),
                                         timeout=5).close()
        self.assertEqual(app.quit(signal.SIGTERM), 0)
        self.assertIn("plugin Pavix in manager, plugin state false",
                      app.stdout())

    def test_an_unreadable_settings_file_is_logged_and_kept(self):
        broken = "plugins: [\n"
        app = self.start(settings=broken)
        app.wait_for("[NFC-log] [NfcManager start event]")
        self.assertEqual(app.quit(signal.SIGTERM), 0)
        self.assertEqual(app.stderr().count("Could not read the settings file"),
                         1)
        with open(app.config, encoding="utf-8") as f:
            self.assertEqual(f.read(), broken)

    def test_language_without_a_locale_falls_back_to_english(self):
        app = self.start(settings="")
        app.wait_for("[NFC-log] [NfcManager start event]")
        self.assertEqual(app.quit(signal.SIGTERM), 0)
        self.assertIn('using the language "en"', app.stderr())

    def test_help_names_headless_mode_and_signals(self):
        result = subprocess.run([BINARY, "--help"], capture_output=True,
                                text=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        for text in ("--headless", "--config", "SIGINT", "SIGTERM"):
            self.assertIn(text, result.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args, rest = parser.parse_known_args()
    BINARY = args.binary
    unittest.main(argv=[sys.argv[0], *rest])
