"""For the browser tests of velmo-receive web: a stock-take made by the real
`velmo-receive serve` from known frames, sent by this side acting as the
terminals (the framed transfer's terminal side over serve's TCP lines on
127.0.0.1), the view started on a free loopback port, and headless Chromium
driven through Selenium.

Every step waits for the event it needs (a line a program prints, an
element of the page) with a generous deadline; nothing sleeps a fixed time.
"""
import os
import re
import signal
import socket
import subprocess
import time

DEADLINE = 30.0


def wait_until(what, probe, deadline=DEADLINE, every=0.05):
    """Calls probe() until it returns something true; that value. Fails
    with `what` after the deadline."""
    end = time.monotonic() + deadline
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(every)


def frame(data):
    """The frame the terminal sends for `data`: count, checksum, data."""
    return (b"\x02@1" + str(len(data)).encode() + b"\x03\x02@3" + str(sum(data)).encode() +
            b"\x03\x02@2" + data + b"\x03")


def export(readings):
    """Export lines CODE;QTY (decimal comma) from (code, quantity) pairs."""
    return b"".join(code.encode() + b";" + qty.replace(".", ",").encode() + b"\r\n" for code, qty in readings)


def send_frame(port, data):
    """The terminal's side of one framed transfer: ready question until "?",
    the frame, then the verdict ("o" or "k")."""
    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as s:
        def wait_byte(wanted, seconds):
            s.settimeout(seconds)
            try:
                while True:
                    b = s.recv(1)
                    if not b:
                        return None
                    if b in wanted:
                        return b
            except socket.timeout:
                return None
        for _ in range(100):
            s.sendall(b"\x03")
            if wait_byte(b"?", 0.2):
                break
        else:
            raise AssertionError("serve never answered the ready question")
        s.sendall(frame(data))
        verdict = wait_byte(b"ok", DEADLINE)
        return verdict.decode() if verdict else None


class Program:
    """A program left running, its output in files, stopped at the end."""

    def __init__(self, args, directory, name, env=None):
        self.out_path = os.path.join(directory, name + ".out")
        self.err_path = os.path.join(directory, name + ".err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                            env=env)

    def out(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def err(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                return self.process.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                return None
        return self.process.returncode


class StockTake:
    """serve on one TCP line per label, recording into a scratch database."""

    def __init__(self, receive, directory, labels):
        self.receive = receive
        self.directory = directory
        self.db = os.path.join(directory, "count.db")
        args = [receive, "serve", "--db", self.db]
        for label in labels:
            args += ["--serial", "tcp-listen:0", "--label", label]
        self.serve = Program(args, directory, "serve")
        err = wait_until("serve to listen", lambda: "recording into" in self.serve.err() and self.serve.err())
        ports = [int(p) for p in re.findall(r"listening on tcp-listen 127\.0\.0\.1:(\d+)", err)]
        assert len(ports) == len(labels), err
        self.ports = dict(zip(labels, ports))

    def send(self, label, readings):
        """One transfer from the terminal on `label`'s line, once serve has
        printed its line (the transfer is committed by then)."""
        lines = self.serve.out().count("\n")
        verdict = send_frame(self.ports[label], export(readings) if isinstance(readings, list) else readings)
        assert verdict == "o", "serve answered %r: %s" % (verdict, self.serve.err())
        wait_until("serve's line for the transfer", lambda: self.serve.out().count("\n") > lines)

    def stop(self):
        assert self.serve.stop() == 0, self.serve.err()


class View:
    """velmo-receive web on a free port; `url` as it printed it."""

    def __init__(self, receive, directory, db, extra=(), env=None):
        self.web = Program([receive, "web", "--db", db, "--listen", "127.0.0.1:0"] + list(extra),
                           directory, "web", env)
        self.url = wait_until("the view's address", lambda: re.search(r"(http://\S+)\n", self.web.out()))
        self.url = self.url.group(1)
        self.port = int(re.search(r":(\d+)/", self.url).group(1))
        self.base = "http://127.0.0.1:%d" % self.port

    def stop(self):
        assert self.web.stop() == 0, self.web.err()


def browser(directory):
    """Headless Chromium (Debian's, through its chromedriver), kept off the
    network: it may reach 127.0.0.1 only; its profile in `directory`. None
    when it is not installed."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None
    if not os.path.exists("/usr/bin/chromedriver"):
        return None
    o = Options()
    arguments = ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,1000",
                 "--hide-scrollbars", "--force-device-scale-factor=1", "--no-first-run",
                 "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-extensions", "--disable-default-apps", "--disable-domain-reliability",
                 "--dns-prefetch-disable", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                 "--lang=en-US", "--font-render-hinting=none"]
    # Chromium's sandbox cannot run as root; as any other user it stays on.
    if os.geteuid() == 0:
        arguments.append("--no-sandbox")
    for a in arguments:
        o.add_argument(a)
    o.add_argument("--user-data-dir=" + os.path.join(directory, "chromium"))
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
