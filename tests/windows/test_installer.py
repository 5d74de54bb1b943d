"""The Windows installer under Wine: installed silently (/S) into a Wine prefix
of its own, the installed ostrel-desktop.exe started and asked for /about,
then uninstalled, leaving nothing but the user's settings."""

import getpass
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

INSTALLER = os.environ.get("OSTREL_INSTALLER", "")
APP = "Ostrel Desktop"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OstrelDesktop"
ORIGIN = "http://console.test"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class InstallerUnderWine(unittest.TestCase):

    def setUp(self):
        if not INSTALLER or not Path(INSTALLER).exists():
            self.skipTest("no installer: scripts/build-windows makes it")
        self.work = Path(tempfile.mkdtemp(prefix="ostrel-installer-"))
        self.env = dict(os.environ,
                        WINEPREFIX=str(self.work / "prefix"),
                        WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.drive_c = self.work / "prefix" / "drive_c"
        self.program = None

    def tearDown(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        subprocess.run(["wineserver", "-k"], env=self.env,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.work, ignore_errors=True)

    def wine(self, *args, timeout=180):
        result = subprocess.run(["wine", *args], env=self.env, timeout=timeout,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # NSIS and the uninstaller's copy of itself end on their own time.
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=timeout)
        return result

    def reg_value(self, key, name):
        result = subprocess.run(["wine", "reg", "query", key, "/v", name],
                                env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=60)
        return result.stdout.decode(errors="replace") if result.returncode == 0 else None

    def about(self, port):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
        try:
            connection.request("GET", "/about", headers={"Origin": ORIGIN})
            answer = connection.getresponse()
            return answer.status, answer.read()
        finally:
            connection.close()

    def test_install_run_uninstall(self):
        installed = self.drive_c / "Program Files" / APP
        shortcuts = (self.drive_c / "ProgramData" / "Microsoft" / "Windows" /
                     "Start Menu" / "Programs" / APP)
        settings = (self.drive_c / "users" / getpass.getuser() / "AppData" /
                    "Roaming" / "Ostrel" / "settings.yaml")

        self.wine(INSTALLER, "/S")
        for name in ("ostrel-desktop.exe", "ostrel-nfc.exe", "uninstall.exe"):
            self.assertTrue((installed / name).is_file(), name)
        self.assertTrue((shortcuts / f"{APP}.lnk").is_file())
        run = self.reg_value(RUN_KEY, APP)
        self.assertIsNotNone(run, "no start at log-on")
        self.assertIn("ostrel-desktop.exe", run)
        self.assertIsNotNone(self.reg_value(UNINSTALL_KEY, "UninstallString"))
        self.assertTrue(settings.is_file(), "no settings file in %APPDATA%")
        self.assertIn("Pavix", settings.read_text())

        # The installed program reads its settings from %APPDATA%: free
        # ports for this run.
        api_port, console_port = free_port(), free_port()
        settings.write_text(
            "app:\n"
            f"  console: {{host: 127.0.0.1, port: {console_port}}}\n"
            "plugins:\n"
            "  - name: Pavix\n"
            "    enabled: true\n"
            f"    config: {{host: 127.0.0.1, port: {api_port}, "
            f"origins: \"{ORIGIN}\"}}\n")
        log = open(self.work / "desktop.log", "wb")
        self.program = subprocess.Popen(
            ["wine", str(installed / "ostrel-desktop.exe"), "--headless", "--mock"],
            env=self.env, stdout=log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 90
        answer = None
        while time.monotonic() < deadline and self.program.poll() is None:
            try:
                answer = self.about(api_port)
                if answer[0] == 200 and answer[1]:
                    break
            except OSError:
                pass
            time.sleep(0.2)
        log.close()
        self.assertIsNotNone(answer, (self.work / "desktop.log").read_text(errors="replace"))
        self.assertEqual(answer[0], 200)
        about = json.loads(answer[1])
        self.assertEqual(about["name"], APP)
        self.assertEqual(about["platform"], "windows")
        self.program.send_signal(signal.SIGINT)
        try:
            self.program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.program.kill()
            self.program.wait()

        self.wine(str(installed / "uninstall.exe"), "/S")
        self.assertFalse(installed.exists(),
                         list(installed.iterdir()) if installed.exists() else None)
        self.assertFalse(shortcuts.exists())
        self.assertIsNone(self.reg_value(RUN_KEY, APP))
        self.assertIsNone(self.reg_value(UNINSTALL_KEY, "UninstallString"))
        # The user's settings stay.
        self.assertTrue(settings.is_file())
        self.assertIn(str(api_port), settings.read_text())


if __name__ == "__main__":
    unittest.main()
