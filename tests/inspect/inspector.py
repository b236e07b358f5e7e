"""`quobel inspect -- quobel-sample-app` as the tests start it: its address (with the token), the agent's
socket, a few HTTP helpers, and its end (SIGTERM, which ends the app; SIGKILL past a bound)."""
import json
import os
import select
import signal
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

BIN = os.environ.get("QB_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
QUOBEL = os.path.join(BIN, "quobel")
SAMPLE_APP = os.path.join(BIN, "quobel-sample-app")


def wait_for(condition, seconds, what):
    """condition's first true value, polled until seconds have passed; fails naming what was awaited."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("not within %g s: %s" % (seconds, what))
        time.sleep(0.05)


def environment():
    """This process's environment for a program that starts apps with the agent."""
    env = {k: v for k, v in os.environ.items() if k not in ("QUOBEL_AGENT_SOCKET", "XDG_RUNTIME_DIR")}
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


class Inspector:
    def __init__(self, words=None):
        """quobel inspect --port 0 with words (default: -- the sample app)."""
        env = environment()
        # The network screen loads from here; nothing goes out: a rule or a canned answer serves each request.
        env["SAMPLE_BASE_URL"] = "http://fixture.test"
        env["QUOBEL_MOCK_ALL"] = "1"
        self.process = subprocess.Popen([QUOBEL, "inspect", "--port", "0", *(words or ["--", SAMPLE_APP])], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        said = b""
        deadline = time.monotonic() + 40
        while said.count(b"\n") < 2 and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    break
                said += chunk
        lines = dict(line.split(" ", 1) for line in said.decode().splitlines() if " " in line)
        if "listening" not in lines or "socket" not in lines:
            self.stop()
            log = self.process.stderr.read().decode(errors="replace")
            self.close()
            raise AssertionError("quobel inspect did not say where it listens: %r %s" % (said, log))
        self.url = lines["listening"]
        self.socket = lines["socket"]
        parts = urllib.parse.urlsplit(self.url)
        self.origin = "%s://%s" % (parts.scheme, parts.netloc)
        self.token = parts.path.strip("/")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()

    def close(self):
        self.stop()
        for pipe in (self.process.stdout, self.process.stderr):
            pipe.close()

    def agent(self, *words):
        """The agent's reply to one command, sent with the CLI."""
        ran = subprocess.run([QUOBEL, "--socket", self.socket, *words], capture_output=True, timeout=60)
        return json.loads(ran.stdout)

    def request(self, path, body=None, headers=None, method=None, below_token=True):
        """(status, parsed JSON or raw bytes) of one request; path is below the token unless told not."""
        url = (self.url if below_token else self.origin + "/") + path
        request = urllib.request.Request(url, data=body, headers=headers or {}, method=method)
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                status, data, kind = response.status, response.read(), response.headers.get("Content-Type", "")
        except urllib.error.HTTPError as error:
            status, data, kind = error.code, error.read(), error.headers.get("Content-Type", "")
        return status, (json.loads(data) if "json" in kind else data)

    def act(self, request):
        return self.request("api/act", json.dumps(request).encode(), {"Content-Type": "application/json"})
