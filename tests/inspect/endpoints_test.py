"""The inspector's endpoints as a hostile client meets them: a missing or wrong token, another site's name
or page, huge and malformed bodies, unknown element ids and parameters each get a clear error, and none
changes the app's screen."""
import json
import os
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from inspector import QUOBEL, SAMPLE_APP, Inspector, environment  # noqa: E402


def screen_state(inspector):
    """What a refused request must leave as it was: the screen's key, its affordances and the search text."""
    status, reading = inspector.request("api/reading")
    assert status == 200, reading
    search = [b for b in reading["boxes"] if b["id"] == "contacts.search"]
    return reading["screen"]["key"], sorted(b["id"] for b in reading["boxes"]), search[0]["label"] if search else None


class Endpoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inspector = Inspector()

    @classmethod
    def tearDownClass(cls):
        cls.inspector.close()

    def test_the_token_is_needed_everywhere(self):
        i = self.inspector
        wrong = "0" * len(i.token)
        for path in ["", "api/reading", "index.html", wrong + "/api/reading", wrong + "/", i.token,
                     i.token[:-1] + "/api/reading", i.token + "x/api/reading", "%s/../%s/api/reading" % (wrong, i.token)]:
            with self.subTest(path=path):
                status, body = i.request(path, below_token=False)
                self.assertEqual(status, 403, body)
                self.assertIn("token", body["error"])
        status, page = i.request("")
        self.assertEqual(status, 200)
        self.assertIn(b"inspector.js", page)

    def test_other_sites_are_refused(self):
        i = self.inspector
        before = screen_state(i)
        cases = [({"Host": "rebound.example:80"}, "loopback name"),
                 ({"Origin": "http://evil.example"}, "web page"),
                 ({"Sec-Fetch-Site": "cross-site"}, "another site")]
        for headers, fragment in cases:
            with self.subTest(headers=headers):
                status, body = i.request("api/act", json.dumps({"action": "tap", "id": "tab.settings"}).encode(),
                                         dict(headers, **{"Content-Type": "application/json"}))
                self.assertEqual(status, 403, body)
                self.assertIn(fragment, body["error"])
        self.assertEqual(screen_state(i), before)

    def test_bad_actions_are_refused_and_change_nothing(self):
        i = self.inspector
        before = screen_state(i)
        cases = [
            (b"x" * (100 * 1024), 413, "longer than 64 KiB"),
            (b"{\"action\": \"tap\", \"id\": \"" + b"a" * (70 * 1024) + b"\"}", 413, "longer than 64 KiB"),
            (b"tap tab.settings", 400, "JSON object"),
            (b"[\"tap\", \"tab.settings\"]", 400, "JSON object"),
            (b"{\"action\": \"explode\", \"id\": \"tab.settings\"}", 400, "one of tap"),
            (b"{\"action\": \"tap\"}", 400, "needs the \"id\""),
            (b"{\"action\": \"tap\", \"id\": 5}", 400, "as text"),
            (b"{\"action\": \"tap\", \"id\": \"no such element\"}", 404, "no element has the id 'no such element'"),
            (b"{\"action\": \"tap\", \"id\": \"tab.settings\\nback\"}", 404, "no element has the id"),
            (b"{\"action\": \"type\", \"id\": \"contacts.search\", \"text\": \"Ann\\nBen\"}", 400, "line break"),
            (b"{\"action\": \"type\", \"id\": \"contacts.search\"}", 400, "needs the \"text\""),
            (b"{\"action\": \"scroll\", \"id\": \"contacts.list\", \"direction\": \"sideways\"}", 400, "direction"),
        ]
        for body, status, fragment in cases:
            with self.subTest(body=body[:60]):
                got, reply = i.request("api/act", body, {"Content-Type": "application/json"})
                self.assertEqual(got, status, reply)
                self.assertIn(fragment, reply["error"])
        self.assertEqual(screen_state(i), before)

    def test_a_body_declared_too_long_is_refused_before_it_comes(self):
        i = self.inspector
        host, port = i.origin.split("//")[1].split(":")
        with socket.create_connection((host, int(port)), timeout=60) as c:
            c.sendall(("POST /%s/api/act HTTP/1.1\r\nHost: %s:%s\r\nContent-Type: application/json\r\n"
                       "Content-Length: 100000000\r\n\r\n{" % (i.token, host, port)).encode())
            # Well within the server's 30 s read time: the refusal does not wait for the body.
            c.settimeout(5)
            got = b""
            while True:
                chunk = c.recv(4096)
                if not chunk:
                    break
                got += chunk
        self.assertIn(b" 413 ", got.split(b"\r\n")[0])
        self.assertIn(b"longer than 64 KiB", got)

    def test_unknown_things_and_parameters(self):
        i = self.inspector
        status, reading = i.request("api/reading")
        self.assertEqual(status, 200, reading)
        pid = i.agent("fixture", "log", "since", "0", "0")["pid"]
        cases = [("api/element?id=no%20such%20element", 404, "no element has the id"),
                 ("api/element", 400, "needs ?id="),
                 ("picture/999999.png", 404, "no picture"),
                 ("picture/..%2F..%2Fetc%2Fpasswd", 404, "no picture"),
                 ("api/network?since=-1&pid=0", 400, "decimal digits"),
                 ("api/network?since=1e3&pid=0", 400, "decimal digits"),
                 ("api/body?seq=0&pid=%d" % pid, 400, "seq=N"),
                 ("api/body?seq=999999&pid=%d" % pid, 404, "no longer kept"),
                 ("api/body?seq=1&pid=%d" % (pid + 1), 404, "started again"),
                 ("api/nothing", 404, "nothing at"),
                 ("api/act", 405, "takes POST")]
        for path, status, fragment in cases:
            with self.subTest(path=path):
                got, reply = i.request(path)
                self.assertEqual(got, status, reply)
                self.assertIn(fragment, reply["error"])
        # The reading's own picture is there, as a PNG.
        status, png = i.request(reading["picture"])
        self.assertEqual(status, 200)
        self.assertTrue(png.startswith(b"\x89PNG"))

    def test_an_app_launched_already_and_wrong_invocations(self):
        # A second inspector on the first one's app reads the same screen, and leaves the app running.
        other = Inspector(["--socket", self.inspector.socket])
        try:
            self.assertEqual(screen_state(other), screen_state(self.inspector))
        finally:
            other.close()
        self.assertEqual(self.inspector.agent("ping")["ok"], True)
        # One that started its app ends it, and removes the app's directory.
        own = Inspector()
        pid = int(open(own.socket + ".pid").read().split()[0])
        own.close()
        self.assertFalse(os.path.exists(os.path.dirname(own.socket)))
        self.assertFalse(os.path.exists("/proc/%d" % pid) and "zombie" not in open("/proc/%d/status" % pid).read())
        # One whose app ends by itself says so, and goes on serving.
        own = Inspector()
        try:
            pid = int(open(own.socket + ".pid").read().split()[0])
            os.kill(pid, signal.SIGKILL)
            status, reply = own.request("api/reading")
            self.assertEqual(status, 502, reply)
            self.assertIn("the app (pid %d) was killed by signal 9" % pid, reply["error"])
            self.assertEqual(own.request("")[0], 200)
        finally:
            own.close()
        self.assertFalse(os.path.exists(os.path.dirname(own.socket)))
        cases = [(["--socket", "/nonexistent/agent.sock"], "launch the app with the agent first"),
                 (["--socket", self.inspector.socket, "--", SAMPLE_APP], "starts one of its own"),
                 ([SAMPLE_APP], "takes -- before the APP"),
                 (["--port", "65536"], "--port takes 0 to 65535"),
                 (["--", "/nonexistent/app"], "could not be started")]
        for words, fragment in cases:
            with self.subTest(words=words):
                ran = subprocess.run([QUOBEL, "inspect", "--port", "0", *words], env=environment(),
                                     capture_output=True, timeout=60)
                self.assertEqual(ran.returncode, 2, ran.stderr)
                self.assertIn(fragment, ran.stderr.decode())
                self.assertFalse(ran.stdout, "nothing is served")


if __name__ == "__main__":
    unittest.main(verbosity=2)
