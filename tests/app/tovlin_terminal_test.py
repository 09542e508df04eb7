#!/usr/bin/env python3
"""tovlin with its standard error on a pseudo-terminal, as a person at a terminal runs it.

  tovlin_terminal_test.py <path to tovlin>

Checks the progress line's content, the reason line after a failure, that /q keeps the
terminal quiet, and that standard output is byte-identical whether or not standard error is
a terminal. The documents come from a loopback server in this process; every wait is bounded.
"""
import http.server
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOVLIN = None
LIMIT = 30  # seconds any one run may take
SLOW_SIZE = 64 * 1024
SLOW_PIECES = 16


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/slow":
            # About 1.6 s in pieces: long enough for several redraws five times a second.
            self.send_response(200)
            self.send_header("Content-Length", str(SLOW_SIZE))
            self.send_header("Connection", "close")
            self.end_headers()
            piece = SLOW_SIZE // SLOW_PIECES
            for i in range(SLOW_PIECES):
                self.wfile.write(bytes([i]) * piece)
                self.wfile.flush()
                time.sleep(0.1)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()

    def log_message(self, *args):
        pass


def run(args, terminal):
    """Runs tovlin; answers (exit code, standard output, standard error)."""
    if not terminal:
        done = subprocess.run([TOVLIN] + args, stdin=subprocess.DEVNULL, capture_output=True, timeout=LIMIT)
        return done.returncode, done.stdout, done.stderr
    master, slave = pty.openpty()
    try:
        child = subprocess.Popen([TOVLIN] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
    finally:
        os.close(slave)
    err = b""
    deadline = time.monotonic() + LIMIT
    out_chunks = []
    reader = threading.Thread(target=lambda: out_chunks.append(child.stdout.read()))
    reader.start()
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                if child.poll() is not None and not select.select([master], [], [], 0)[0]:
                    break
                continue
            try:
                data = os.read(master, 4096)
            except OSError:  # the terminal's last writer has gone
                break
            if not data:
                break
            err += data
        code = child.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        os.close(master)
    reader.join(LIMIT)
    child.stdout.close()
    return code, b"".join(out_chunks), err


class TovlinOnATerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()
        cls.base = "http://127.0.0.1:%d" % cls.server.server_address[1]
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.dir.cleanup()

    def target(self):
        path = os.path.join(self.dir.name, "target.bin")
        if os.path.exists(path):
            os.remove(path)
        return path

    def test_standard_output_is_the_same_with_and_without_a_terminal(self):
        for path in ("/slow", "/missing"):
            with self.subTest(path=path):
                target = self.target()
                plain = run([self.base + path, target], terminal=False)
                target = self.target()
                term = run([self.base + path, target], terminal=True)
                self.assertEqual(plain[0], 0)
                self.assertEqual(term[0], 0)
                self.assertEqual(plain[1], term[1])
                self.assertEqual(plain[2], b"", "nothing on standard error when it is no terminal")
                self.assertNotEqual(term[2], b"", "a terminal gets progress or a reason")

    def test_progress_line_shows_count_total_share_rate_and_time_left(self):
        code, out, err = run([self.base + "/slow", self.target()], terminal=True)
        self.assertEqual(code, 0)
        self.assertIn(b"\nSpeichern: ", out)
        self.assertNotIn(b"\r", out, "lines on standard output end in LF alone")
        text = err.decode("ascii")
        # The terminal turns the line's one line break into CR LF.
        self.assertTrue(text.endswith("\r\n"), repr(text))
        draws = text[:-2].split("\r")[1:]
        self.assertGreaterEqual(len(draws), 3, repr(text))
        unit = r"[\d,]+ (?:B|KiB|MiB)"
        running = re.compile(r"^%s von 64,0 KiB \((\d+) %%\), %s/s(?:, noch \d+:\d\d)? *$" % (unit, unit))
        for draw in draws[:-1]:
            self.assertRegex(draw, running)
        self.assertTrue(any(", noch 0:0" in d for d in draws[:-1]), "a time left while the body arrives: %r" % draws)
        shares = [int(running.match(d).group(1)) for d in draws[:-1]]
        self.assertEqual(shares, sorted(shares))
        self.assertRegex(draws[-1], r"^64,0 KiB von 64,0 KiB \(100 %%\), %s/s *$" % unit)

    def test_reason_follows_a_failure_and_quiet_stays_quiet(self):
        code, out, err = run([self.base + "/missing", self.target()], terminal=True)
        self.assertEqual(code, 0)
        self.assertTrue(out.endswith(b"\nFehler beim Download.\n"), out)
        self.assertNotIn(b"\r", out, "lines on standard output end in LF alone")
        self.assertEqual(err, b"Grund: HTTP/1.1 404 Not Found\r\n")
        for path in ("/slow", "/missing"):
            with self.subTest(path=path):
                self.assertEqual(run([self.base + path, self.target(), "/q"], terminal=True), (0, b"", b""))


if __name__ == "__main__":
    TOVLIN = sys.argv.pop(1)
    unittest.main()
