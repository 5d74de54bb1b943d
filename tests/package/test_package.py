#!/usr/bin/env python3
"""The Debian package as a user installs it.

Checks the .deb with lintian and by its contents, installs it with dpkg -i
(as root; otherwise it is only extracted with dpkg-deb -x), runs the
installed programs, renders the manual pages, verifies the systemd user unit
and the desktop entries, and removes the package again. Every check runs and
reports; the exit status is 1 when one failed.

    test_package.py PACKAGE.deb [--source DIR] [--extract]
"""
import argparse
import fcntl
import io
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import traceback
import urllib.error
import urllib.request
from pathlib import Path

# The API admits the console's origin by default.
START_LIMIT = 60  # seconds for the installed program to answer
# Serialises runs of this test on one machine: they install the same package.
LOCK_FILE = "/tmp/ostrel-package-test.lock"

# Every file the package installs, relative to the root.
EXPECTED_FILES = {
    "etc/xdg/autostart/ostrel-desktop.desktop",
    "usr/bin/ostrel-desktop",
    "usr/bin/ostrel-nfc",
    "usr/lib/systemd/user/ostrel-desktop.service",
    "usr/share/applications/ostrel-desktop.desktop",
    "usr/share/doc/ostrel-desktop/changelog.gz",
    "usr/share/doc/ostrel-desktop/copyright",
    "usr/share/icons/hicolor/16x16/apps/ostrel-desktop.png",
    "usr/share/icons/hicolor/32x32/apps/ostrel-desktop.png",
    "usr/share/icons/hicolor/48x48/apps/ostrel-desktop.png",
    "usr/share/man/man1/ostrel-desktop.1.gz",
    "usr/share/man/man1/ostrel-nfc.1.gz",
}
MAN_PAGES = {
    "ostrel-desktop": "usr/share/man/man1/ostrel-desktop.1.gz",
    "ostrel-nfc": "usr/share/man/man1/ostrel-nfc.1.gz",
}
UNIT = "usr/lib/systemd/user/ostrel-desktop.service"
AUTOSTART = "etc/xdg/autostart/ostrel-desktop.desktop"
MENU_ENTRY = "usr/share/applications/ostrel-desktop.desktop"
VERSION_LINE = re.compile(
    r"^Ostrel Desktop (?P<version>\S+) \(commit (?P<commit>\S+), "
    r"built (?P<built>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)\)$")


class CheckFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


def run(args, check=True, **kwargs):
    """Runs a command and gives its result, text out and err captured."""
    result = subprocess.run(args, capture_output=True, text=True,
                            errors="replace", **kwargs)
    if check and result.returncode != 0:
        raise CheckFailed(f"{' '.join(map(str, args))} ended with "
                          f"{result.returncode}:\n{result.stdout}"
                          f"{result.stderr}")
    return result


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def installed_state(package):
    result = run(["dpkg-query", "-W", "-f=${Status}", package], check=False)
    return result.stdout.strip() if result.returncode == 0 else ""


class PackageTest:
    def __init__(self, deb, source, extract):
        self.deb = Path(deb).resolve()
        self.source = Path(source).resolve()
        self.extract = extract
        self.root = Path("/")
        self.workdir = Path(tempfile.mkdtemp(prefix="ostrel-package-"))
        self.fields = {}
        self.failures = []
        self.installed = False

    def path(self, relative):
        return self.root / relative

    def check(self, name, function):
        print(f"--- {name}", flush=True)
        try:
            function()
        except CheckFailed as failure:
            print(f"FAILED: {failure}", flush=True)
            self.failures.append(name)
        except Exception:  # a fault of the test itself counts as a failure
            traceback.print_exc()
            self.failures.append(name)
        else:
            print("ok", flush=True)

    # The package file itself.

    def control(self):
        for field in ("Package", "Version", "Architecture", "Depends",
                      "Recommends", "Installed-Size", "Maintainer"):
            self.fields[field] = run(
                ["dpkg-deb", "-f", str(self.deb), field]).stdout.strip()
        print(json.dumps(self.fields, indent=2))
        print(f"size: {self.deb.stat().st_size} bytes")
        expect(self.fields["Package"] == "ostrel-desktop",
               f"Package is {self.fields['Package']}")
        expect(self.deb.name == "ostrel-desktop_{Version}_{Architecture}.deb"
               .format(**self.fields), f"file name {self.deb.name}")
        depends = [d.strip().split()[0]
                   for d in self.fields["Depends"].split(",") if d.strip()]
        # Computed from the programs' shared libraries.
        for library in ("libc6", "libpcsclite1", "libqt6widgets6"):
            expect(library in depends,
                   f"{library} missing from Depends: {self.fields['Depends']}")
        expect("pcscd" in self.fields["Recommends"],
               f"Recommends is {self.fields['Recommends']!r}")
        project = re.search(r"project\(\S+\s+VERSION\s+(\S+)",
                            (self.source / "CMakeLists.txt").read_text())
        expect(project and project.group(1) == self.fields["Version"],
               f"Version {self.fields['Version']} is not the project's")

    def contents(self):
        listing = run(["dpkg-deb", "-c", str(self.deb)]).stdout.splitlines()
        files = set()
        for line in listing:
            mode, owner, _size, _date, _time, name = line.split(None, 5)
            expect(owner == "root/root", f"{name} belongs to {owner}")
            name = name.removeprefix("./")
            if not mode.startswith("d"):
                files.add(name)
        expect(files == EXPECTED_FILES,
               f"unexpected files {sorted(files - EXPECTED_FILES)}, missing "
               f"{sorted(EXPECTED_FILES - files)}")
        # No udev rules, no system unit (the listing above) and no script
        # run at installation: the system's services stay as they are.
        control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", str(self.deb)],
                                 capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(control)) as members:
            names = {m.name.removeprefix("./") for m in members if m.isfile()}
        expect(names == {"control", "md5sums", "conffiles"},
               f"control members {sorted(names)}")
        conffiles = run(["dpkg-deb", "-I", str(self.deb), "conffiles"]).stdout
        expect(conffiles.split() == [f"/{AUTOSTART}"],
               f"conffiles: {conffiles!r}")

    def lintian(self):
        result = run(["lintian", "--fail-on", "error", "--display-info",
                      str(self.deb)], check=False)
        print(result.stdout + result.stderr, end="")
        errors = [l for l in result.stdout.splitlines() if l.startswith("E:")]
        expect(result.returncode == 0 and not errors,
               f"lintian reports errors (exit status {result.returncode})")

    # Installation.

    def install(self):
        if self.extract:
            self.root = self.workdir / "root"
            run(["dpkg-deb", "-x", str(self.deb), str(self.root)])
            self.installed = True
            return
        before = installed_state("ostrel-desktop")
        if before:
            print(f"ostrel-desktop was present ({before}); it is replaced and "
                  "removed at the end")
        self.dpkg("-i", str(self.deb))
        self.installed = True
        expect(installed_state("ostrel-desktop") == "install ok installed",
               "dpkg does not list the package as installed")
        for relative in EXPECTED_FILES:
            expect(self.path(relative).exists(), f"/{relative} not installed")

    def dpkg(self, *args):
        """dpkg, waiting while another program holds the package database."""
        deadline = time.monotonic() + 300
        while True:
            result = run(["dpkg", *args], check=False)
            locked = "lock" in result.stderr and result.returncode == 2
            if not locked or time.monotonic() > deadline:
                break
            time.sleep(2)
        print(result.stdout + result.stderr, end="")
        expect(result.returncode == 0,
               f"dpkg {' '.join(args)} ended with {result.returncode}")
        expect("warning" not in result.stderr,
               f"dpkg {' '.join(args)} warns")
        return result

    # The installed programs.

    def versions(self):
        commit = run(["git", "-C", str(self.source), "rev-parse", "--short",
                      "HEAD"], check=False).stdout.strip()
        for program in ("ostrel-desktop", "ostrel-nfc"):
            result = run([str(self.path(f"usr/bin/{program}")), "--version"])
            print(result.stdout, end="")
            lines = result.stdout.splitlines()
            expect(len(lines) == 1, f"{program} --version: {result.stdout!r}")
            match = VERSION_LINE.match(lines[0])
            expect(match, f"{program} --version: {lines[0]!r}")
            expect(match["version"] == self.fields["Version"],
                   f"{program} says {match['version']}, the package "
                   f"{self.fields['Version']}")
            if commit:
                expect(match["commit"] == commit,
                       f"{program} records commit {match['commit']}, the "
                       f"sources are at {commit}")

    def serves_about(self):
        """The installed program, headless with the simulated reader, on free
        ports of its own: /about on the API and the console's page."""
        api_port, console_port = free_port(), free_port()
        config_home = self.workdir / "config"
        settings = config_home / "ostrel" / "settings.yaml"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text(
            "app:\n"
            f"  console: {{host: 127.0.0.1, port: {console_port}}}\n"
            "plugins:\n"
            "  - name: Pavix\n"
            "    enabled: true\n"
            f"    config: {{host: 127.0.0.1, port: {api_port}}}\n")
        env = dict(os.environ, XDG_CONFIG_HOME=str(config_home),
                   XDG_DATA_HOME=str(config_home), LANG="C")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        log_path = self.workdir / "desktop.log"
        with open(log_path, "wb") as log:
            process = subprocess.Popen(
                [str(self.path("usr/bin/ostrel-desktop")), "--headless",
                 "--mock", "--config", str(settings)],
                stdout=log, stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL, env=env)
        try:
            # The API admits the console's own origin, wherever the
            # settings put the console.
            about = self.wait_for_about(
                process, api_port, f"http://localhost:{console_port}",
                log_path)
            print(json.dumps(about))
            expect(about.get("name") == "Ostrel Desktop"
                   and about.get("version") == self.fields["Version"],
                   f"/about answers {about}")
            with urllib.request.urlopen(
                    f"http://127.0.0.1:{console_port}/", timeout=5) as page:
                body = page.read().decode(errors="replace")
                expect(page.status == 200 and "<html" in body.lower(),
                       "the console's page is not served")
            process.send_signal(signal.SIGTERM)
            status = process.wait(timeout=20)
            expect(status == 0, f"SIGTERM ended it with status {status}")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    @staticmethod
    def wait_for_about(process, port, origin, log_path):
        request = urllib.request.Request(f"http://127.0.0.1:{port}/about",
                                         headers={"Origin": origin})
        deadline = time.monotonic() + START_LIMIT
        last_error = "no answer"
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise CheckFailed(
                    f"ostrel-desktop ended with {process.returncode}:\n"
                    + log_path.read_text(errors="replace"))
            try:
                with urllib.request.urlopen(request, timeout=2) as answer:
                    body = answer.read()
                    if answer.status == 200 and body:
                        return json.loads(body)
            except urllib.error.HTTPError as error:
                # A refusal is an answer: say which, rather than wait on.
                raise CheckFailed(f"/about answers {error.code}: "
                                  + error.read().decode(errors="replace"))
            except OSError as error:
                last_error = str(error)
            time.sleep(0.2)
        raise CheckFailed("/about did not answer within "
                          f"{START_LIMIT} s ({last_error}):\n"
                          + log_path.read_text(errors="replace"))

    # Manual pages.

    def render(self, page):
        env = dict(os.environ, MANWIDTH="100", LANG="C.UTF-8")
        result = run(["man", "--warnings", "-l", str(self.path(page))],
                     env=env, check=False)
        expect(result.returncode == 0,
               f"man -l {page} ended with {result.returncode}")
        expect(result.stderr == "",
               f"man -l {page} warns:\n{result.stderr}")
        return result.stdout

    def manual_pages(self):
        for program, page in MAN_PAGES.items():
            text = self.render(page)
            for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS",
                            "EXAMPLES", "SEE ALSO"):
                expect(re.search(rf"^{section}$", text, re.M),
                       f"{program}(1) has no {section} section")
            expect(f"Ostrel Desktop {self.fields['Version']}" in text,
                   f"{program}(1) does not name version "
                   f"{self.fields['Version']}")
        if not self.extract:
            # Found by name, as `man ostrel-desktop` does.
            for program, page in MAN_PAGES.items():
                found = run(["man", "-w", program]).stdout.strip()
                expect(found == f"/{page}", f"man -w {program}: {found}")

    def help_options(self, args):
        """The options and subcommands that a --help text lists."""
        result = run([*args, "--help"])
        options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", result.stdout))
        options.discard("--help")
        subcommands = []
        listing = re.split(r"^subcommands:$", result.stdout, 1,
                           re.M | re.I)
        if len(listing) == 2:
            subcommands = re.findall(r"^\s{2}(\w+)\s", listing[1], re.M)
        return options, subcommands

    def manual_pages_cover_help(self):
        """Every option and subcommand that the programs' --help lists is in
        their manual page."""
        desktop = self.render(MAN_PAGES["ostrel-desktop"])
        options, _ = self.help_options(
            [str(self.path("usr/bin/ostrel-desktop"))])
        expect(options, "ostrel-desktop --help lists no options")
        missing = [o for o in sorted(options) if o not in desktop]
        expect(not missing, f"ostrel-desktop(1) lacks {missing}")

        nfc = self.render(MAN_PAGES["ostrel-nfc"])
        binary = str(self.path("usr/bin/ostrel-nfc"))
        pending = [[]]
        seen = 0
        while pending:
            words = pending.pop()
            options, subcommands = self.help_options([binary, *words])
            seen += 1
            if words:
                expect(re.search(r"\b" + r"\s+".join(words) + r"\b", nfc),
                       f"ostrel-nfc(1) lacks the subcommand {' '.join(words)}")
            missing = [o for o in sorted(options) if o not in nfc]
            expect(not missing, f"ostrel-nfc(1) lacks {missing} of "
                   f"{' '.join(['ostrel-nfc', *words])}")
            pending.extend([*words, s] for s in subcommands)
        expect(seen >= 14, f"only {seen} help texts were found")

    # The ways it starts.

    def unit(self):
        args = ["systemd-analyze", "--user", "verify"]
        unit = self.path(UNIT)
        if self.extract:
            # Extracted, the unit names programs that are not in /usr/bin:
            # a copy names them where they lie (--root does not reach user
            # units), and the manual page is not looked up.
            copy = self.workdir / "unit" / unit.name
            copy.parent.mkdir()
            copy.write_text(unit.read_text().replace(
                "=/usr/bin/ostrel-desktop", f"={self.path('usr/bin')}/"
                "ostrel-desktop"))
            unit = copy
            args.append("--man=no")
        # The user manager's paths need a runtime folder, which a session
        # would have.
        runtime = self.workdir / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env = dict(os.environ)
        env.setdefault("XDG_RUNTIME_DIR", str(runtime))
        result = run([*args, str(unit)], env=env, check=False)
        print(result.stdout + result.stderr, end="")
        expect(result.returncode == 0,
               f"systemd-analyze verify ended with {result.returncode}")
        expect("ostrel-desktop" not in result.stdout + result.stderr,
               "systemd-analyze verify has remarks on the unit")
        text = self.path(UNIT).read_text()
        expect(re.search(r"^ExecStart=/usr/bin/ostrel-desktop --headless$",
                         text, re.M), "the unit does not run --headless")
        # Off by default: the package enables nothing.
        expect(not self.path("etc/systemd/user/default.target.wants/"
                             "ostrel-desktop.service").exists(),
               "the unit is enabled for every user")

    def desktop_entries(self):
        for entry in (MENU_ENTRY, AUTOSTART):
            result = run(["desktop-file-validate", str(self.path(entry))],
                         check=False)
            expect(result.returncode == 0 and not result.stdout.strip(),
                   f"desktop-file-validate /{entry}:\n{result.stdout}")
        # systemd sessions turn the autostart entry into a unit of their own.
        generated = self.workdir / "generated"
        generated.mkdir()
        env = dict(os.environ, XDG_CONFIG_DIRS=str(self.path("etc/xdg")),
                   XDG_CONFIG_HOME=str(self.workdir / "home"),
                   PATH=f"{self.path('usr/bin')}:{os.environ['PATH']}")
        run(["/usr/lib/systemd/user-generators/"
             "systemd-xdg-autostart-generator"] + [str(generated)] * 3,
            env=env)
        units = list(generated.glob("app-ostrel*@autostart.service"))
        expect(len(units) == 1, f"the generator made {units}")

    def autostart_yields_to_unit(self):
        """The autostart entry's command starts the tray only while the user
        unit is not enabled. systemctl and ostrel-desktop are stand-ins here:
        no user manager runs during the test."""
        exec_line = re.search(r"^Exec=(.*)$",
                              self.path(AUTOSTART).read_text(), re.M)
        expect(exec_line, "the autostart entry has no Exec line")
        # The Exec line's quoting is the shell's for this entry.
        command = shlex.split(exec_line.group(1))
        stand_ins = self.workdir / "stand-ins"
        stand_ins.mkdir()
        calls = self.workdir / "calls"
        for name in ("systemctl", "ostrel-desktop"):
            script = stand_ins / name
            script.write_text("#!/bin/sh\n"
                              f'echo "{name} $*" >> "{calls}"\n'
                              'exit "${SYSTEMCTL_STATUS:-0}"\n'
                              if name == "systemctl" else
                              "#!/bin/sh\n"
                              f'echo "{name} $*" >> "{calls}"\n')
            script.chmod(0o755)
        for status, started in (("0", False), ("1", True), ("4", True)):
            calls.write_text("")
            env = dict(os.environ, SYSTEMCTL_STATUS=status,
                       PATH=f"{stand_ins}:{os.environ['PATH']}")
            run(command, env=env)
            lines = calls.read_text().splitlines()
            expect(lines[0] == "systemctl --user --quiet is-enabled "
                   "ostrel-desktop.service", f"it asked {lines[0]!r}")
            expect(("ostrel-desktop " in lines) == started,
                   f"with is-enabled status {status} the tray "
                   f"{'did not start' if started else 'started'}: {lines}")
        # Without systemctl at all (no systemd) the tray starts.
        (stand_ins / "systemctl").unlink()
        calls.write_text("")
        env = dict(os.environ, PATH=f"{stand_ins}:/usr/bin/nonexistent")
        run(["/bin/sh", *command[1:]], env=env)
        expect(calls.read_text().splitlines() == ["ostrel-desktop "],
               "without systemctl the tray does not start")

    # Removal.

    def remove(self):
        if self.extract:
            shutil.rmtree(self.root)
            self.installed = False
            return
        self.dpkg("-r", "ostrel-desktop")
        self.installed = False
        # Only the configuration file stays until the package is purged.
        for relative in EXPECTED_FILES - {AUTOSTART}:
            expect(not self.path(relative).exists(),
                   f"/{relative} is left after removal")
        expect(self.path(AUTOSTART).exists(),
               "the autostart entry went before the purge")
        self.dpkg("-P", "ostrel-desktop")
        for relative in EXPECTED_FILES:
            expect(not self.path(relative).exists(),
                   f"/{relative} is left after the purge")
        for folder in ("usr/share/doc/ostrel-desktop",):
            expect(not self.path(folder).exists(), f"/{folder} is left")
        expect(installed_state("ostrel-desktop") in ("", "unknown ok "
                                                     "not-installed"),
               f"dpkg still lists it: {installed_state('ostrel-desktop')}")

    def run_all(self):
        self.check("control fields", self.control)
        if self.failures:
            return
        self.check("contents", self.contents)
        self.check("lintian", self.lintian)
        self.check("install", self.install)
        try:
            if not self.installed:
                return
            self.check("--version", self.versions)
            self.check("--headless --mock serves /about", self.serves_about)
            self.check("man -l", self.manual_pages)
            self.check("manual pages cover --help",
                       self.manual_pages_cover_help)
            self.check("systemd-analyze verify", self.unit)
            self.check("desktop entries", self.desktop_entries)
            self.check("autostart yields to the unit",
                       self.autostart_yields_to_unit)
        finally:
            if self.installed:
                self.check("removal", self.remove)
            shutil.rmtree(self.workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("deb")
    parser.add_argument("--source", default=Path(__file__).parents[2],
                        help="the sources the package was built from")
    parser.add_argument("--extract", action="store_true",
                        help="extract with dpkg-deb -x instead of installing")
    args = parser.parse_args()
    extract = args.extract or os.geteuid() != 0
    if extract:
        print("Extracting the package (installing needs root)")
    test = PackageTest(args.deb, args.source, extract)
    with open(LOCK_FILE, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        test.run_all()
    if test.failures:
        print(f"\n{len(test.failures)} check(s) failed: "
              + ", ".join(test.failures))
        return 1
    print("\nevery check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
