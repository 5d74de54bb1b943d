"""The servers' limits, seen from outside: a flood of connections that never
finish their request, under a low descriptor limit; the Host check of
servers on loopback; the warning about origins that admit every page.

ostrel-desktop runs with its simulated readers here, so no pcscd is needed.
"""

import http.client
import json
import os
import socket
import time
import unittest

from harness import ORIGIN, Desktop, HarnessError, Workdir, wait_until
from harness import tear_down

# Fewer descriptors than the flood has connections.
FD_LIMIT = 128
FLOOD = 300

work = desktop = None


def setUpModule():
    global work, desktop
    work = Workdir("limits")
    desktop = Desktop(work.path / "flooded", mock=True, fd_limit=FD_LIMIT)


def tearDownModule():
    tear_down(desktop, work=work)


def get(port, path, host=None, headers=None, timeout=5):
    """GET `path` on 127.0.0.1:`port` under the "Host" given (by default the
    one a browser sends); gives (status, headers, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        all_headers = {"Origin": ORIGIN, "Host": host or f"127.0.0.1:{port}"}
        all_headers.update(headers or {})
        connection.request("GET", path, headers=all_headers)
        answer = connection.getresponse()
        return (answer.status, {k.lower(): v for k, v in answer.getheaders()},
                answer.read())
    finally:
        connection.close()


def answers(port, path):
    try:
        return get(port, path, timeout=2)[0] == 200
    except OSError:
        return False


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class FloodTest(unittest.TestCase):
    def test_the_console_answers_during_a_flood_and_the_api_after_it(self):
        port = desktop.port
        # Each announces a body that never comes.
        head = (f"POST /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                f"Origin: {ORIGIN}\r\nContent-Type: application/json\r\n"
                "Content-Length: 1000\r\n\r\n{").encode()
        flood = []
        try:
            for _ in range(FLOOD):
                connection = socket.create_connection(("127.0.0.1", port),
                                                      timeout=5)
                flood.append(connection)
                connection.sendall(head)
            # The API's connections are all taken...
            with self.assertRaises(OSError):
                get(port, "/about", timeout=1)
            # ...the console still answers, and the process holds far fewer
            # descriptors than it may.
            status, _, page = get(desktop.console_port, "/")
            self.assertEqual(status, 200)
            self.assertIn(b"<html", page)
            self.assertLess(open_descriptors(desktop.proc.pid), FD_LIMIT - 16)
        finally:
            for connection in flood:
                connection.close()
        ended = time.monotonic()
        wait_until(lambda: answers(port, "/about"), 20, 0.01,
                   "the API to answer after the flood")
        print(f"\nthe API answered {1000 * (time.monotonic() - ended):.0f} ms "
              f"after a flood of {FLOOD} connections ended "
              f"(descriptor limit {FD_LIMIT})")
        self.assertIsNone(desktop.sanitizer_report())


class HostTest(unittest.TestCase):
    def assert_refused(self, port, host, language=None):
        headers = {"Accept-Language": language} if language else {}
        status, answer_headers, body = get(port, "/about", host=host,
                                           headers=headers)
        self.assertEqual(status, 421, host)
        self.assertEqual(answer_headers["content-type"],
                         "application/json; charset=utf-8")
        return json.loads(body)

    def test_only_loopback_names_are_served(self):
        for port in (desktop.port, desktop.console_port):
            for host in (f"localhost:{port}", f"127.0.0.1:{port}",
                         f"[::1]:{port}"):
                self.assertNotEqual(get(port, "/", host=host)[0], 421, host)
            for host in (f"rebound.example:{port}", "rebound.example",
                         "localhost", f"localhost:{port + 1}"):
                body = self.assert_refused(port, host)
                self.assertEqual(body["error_message"],
                                 "This host name is not served here")
        russian = self.assert_refused(desktop.port, "rebound.example", "ru")
        self.assertEqual(russian["error_message"],
                         "Запросы с этим именем узла здесь не обслуживаются")

    def test_the_event_stream_is_refused_under_another_name(self):
        port = desktop.port
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        try:
            connection.request("GET", "/ws", headers={
                "Host": f"rebound.example:{port}", "Origin": ORIGIN,
                "Connection": "Upgrade", "Upgrade": "websocket",
                "Sec-WebSocket-Version": "13",
                "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="})
            self.assertEqual(connection.getresponse().status, 421)
        finally:
            connection.close()


class OriginsWarningTest(unittest.TestCase):
    WARNING = b"Warning: the HTTP API "

    def warnings(self, origins):
        other = Desktop(work.path / f"origins-{len(origins)}", mock=True,
                        origins=origins)
        try:
            return [line for line in other.log().splitlines()
                    if line.startswith(self.WARNING)]
        finally:
            other.stop()

    def test_one_line_when_every_page_may_call_the_api(self):
        self.assertEqual(self.warnings("*"), [
            b'Warning: the HTTP API admits every origin (origins is "*"): '
            b"any web page may call it"])
        self.assertEqual(self.warnings(""), [
            b"Warning: the HTTP API checks no origin (origins is empty): "
            b"any web page may call it"])
        self.assertFalse([line for line in desktop.log().splitlines()
                          if line.startswith(self.WARNING)])


if __name__ == "__main__":
    unittest.main()
