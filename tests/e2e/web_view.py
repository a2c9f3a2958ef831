#!/usr/bin/python3
"""The web view of a real kald serve in a real browser (headless Chromium through selenium).

The server serves one machine on a kald-ncsim line. While the simulated NC punches a program
the lines page shows its bytes grow without a reload; the journal page finds the transfer by
its program number, typed from the keyboard, and opens the program, whose text and SHA-256 are
the file's; a program queued from the page, with the token asked for once, arrives at the NC
byte for byte; without the token, and from another site's page, an action is refused and
nothing changes; each named user and the admin are shown by name and role. A send under way is
cancelled only once asked again; the machine's page lists its programs, finds them as they are
typed and shows what waits for review with its difference, and Release and Reject only to those
who may; times are the browser's own. Last, the time a page takes to show a change of the server is measured
beside the time the change's own request takes, several runs, and printed.

    web_view.py KALD_BINARY NCSIM_BINARY
"""

import calendar
import hashlib
import http.server
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

KALD = NCSIM = None
WAIT = 30.0
TOKEN = "a-token-only-this-test-knows"
# The shop's named users besides the [serve] token's admin: name, role, token.
USERS = (("aiko", "operator", "aikos-token-of-the-night-shift"), ("ben", "programmer", "bens-token-of-the-cam-office"))
SKIP = 77  # CTest's code for a test that cannot run here

# A program long enough that its punch at 9600 bit/s lasts a few seconds.
PUNCHED = "%\nO1234(WEB VIEW)\n" + "".join("N%04dG01X%d.000Y%d.000\n" % (n, n, 2 * n) for n in range(1, 160)) + "M30\n%\n"


def utc_seconds(iso):
    """The seconds since the epoch of a UTC time as the server writes it, 2027-01-02T05:00:00.123Z."""
    return calendar.timegm(time.strptime(iso[:19], "%Y-%m-%dT%H:%M:%S"))


def wait_until(condition, what, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Server:
    """kald-ncsim on a pseudo-terminal, a control that works its buffer at 1500 characters a second
    and holds the line with DC3 meanwhile, and kald serve with its web view on a free port."""

    def __init__(self, folder):
        self.serve = None
        try:
            self._start(folder)
        except Exception:
            self.stop()
            raise

    def _start(self, folder):
        self.folder = folder
        self.store = os.path.join(folder, "nc-store")
        os.mkdir(self.store)
        with open(os.path.join(folder, "O1234.NC"), "w") as f:
            f.write(PUNCHED)
        self.ncsim_log = open(os.path.join(folder, "ncsim.log"), "w+")
        self.ncsim = subprocess.Popen(
            [NCSIM, "--pty", "--store", self.store, "--punch", os.path.join(folder, "O1234.NC"),
             "--punch-delay", "6000", "--xon-xoff", "--consume", "1500"], stdin=subprocess.DEVNULL, stdout=self.ncsim_log, stderr=subprocess.STDOUT)
        first = wait_until(lambda: self._read(self.ncsim_log).split("\n")[0] if "\n" in self._read(self.ncsim_log) else None,
                           "kald-ncsim's line")
        pty = re.match(r"kald-ncsim: line (\S+) at", first).group(1)
        config = os.path.join(folder, "kald.toml")
        with open(config, "w") as f:
            f.write('[machine.lathe]\nport = "%s"\nspeed = 9600\nflow = "xon-xoff"\n'
                    'restart-lines = ["G91 G28 Z0", "G90"]\n\n[machine.mill]\nport = "%s"\n\n'
                    '[serve]\ntoken = "%s"\n' % (pty, os.path.join(folder, "no-such-device"), TOKEN))
            for name, role, token in USERS:
                f.write('\n[users.%s]\nrole = "%s"\ntoken-sha256 = "%s"\n' % (name, role, hashlib.sha256(token.encode()).hexdigest()))
        os.chmod(config, 0o600)
        runtime = os.path.join(folder, "run")
        os.mkdir(runtime, 0o700)
        # The server keeps its journal spool and its queue in the test's own state folder.
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=os.path.join(folder, "state"))
        env.pop("NOTIFY_SOCKET", None)
        self.serve_log = open(os.path.join(folder, "serve.log"), "w+")
        self.serve = subprocess.Popen(
            [KALD, "serve", "--config", config, "--journal", os.path.join(folder, "journal.sqlite3"),
             "--http", "127.0.0.1:0"], cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=self.serve_log,
            stderr=subprocess.STDOUT)
        port = wait_until(lambda: re.search(r"web view: http://127\.0\.0\.1:(\d+)/", self._read(self.serve_log)),
                          "the web view's address").group(1)
        self.base = "http://127.0.0.1:" + port
        wait_until(lambda: "lathe: idle" in self._read(self.serve_log), "the line open")

    @staticmethod
    def _read(log):
        log.flush()
        log.seek(0)
        return log.read()

    def log(self):
        return self._read(self.serve_log)

    def post(self, path, body=b"", headers=None):
        request = urllib.request.Request(self.base + path, data=body, method="POST", headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return response.status, json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    def get(self, path, headers=None):
        request = urllib.request.Request(self.base + path, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as e:
            return e.code

    def stop(self):
        processes = [p for p in (self.serve, getattr(self, "ncsim", None)) if p]
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for log in ("serve_log", "ncsim_log"):
            if hasattr(self, log):
                getattr(self, log).close()


class OtherSite:
    """Another site's page, on a port of its own, that tries to act on the server."""

    def __init__(self, target):
        page = ("<!DOCTYPE html><html><body>"
                "<form id=f method=post enctype=text/plain action='%s/api/lines/lathe/queue?name=O6666.NC'>"
                "<input type=hidden name='%%\nO6666\nM30\n%%\n' value=''></form>"
                "<script>window.fetchResult = 'pending';"
                "fetch('%s/api/lines/lathe/pause', {method: 'POST', headers: {Authorization: 'Bearer %s'}})"
                ".then(r => { window.fetchResult = 'status ' + r.status; })"
                ".catch(() => { window.fetchResult = 'blocked'; });</script></body></html>") % (target, target, TOKEN)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(page.encode())

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def browser(folder):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1024,768",
                 "--user-data-dir=" + os.path.join(folder, "browser-profile"), "--lang=ja",
                 # A site whose name an attacker made resolve to the view's address (DNS rebinding).
                 "--host-resolver-rules=MAP rebound.example 127.0.0.1"):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"intl.accept_languages": "ja"})
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=options)


class WebView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kald-web-")
        os.mkdir(os.path.join(cls.folder, "browser-profile"))
        cls.server = Server(cls.folder)
        try:
            cls.driver = browser(cls.folder)
        except Exception:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def shown(self, line, selector=None):
        """What the page shows now of a line: its state, or the text of a part of its card. Read in
        one go, as the live page replaces a card whenever its line changes."""
        return self.script("""
            const card = document.getElementById('line-' + arguments[0]);
            if (!card) return null;
            if (!arguments[1]) return card.dataset.state;
            const part = card.querySelector(arguments[1]);
            return part ? part.textContent : null;""", line, selector)

    def script(self, text, *args):
        return self.driver.execute_script(text, *args)

    def test_1_the_lines_page_shows_the_bytes_grow_while_the_nc_punches(self):
        self.driver.get(self.server.base + "/")
        wait_until(lambda: self.driver.find_elements(By.ID, "line-lathe"), "the line's card")
        wait_until(lambda: self.shown("lathe") == "idle", "the line idle")
        self.assertEqual(self.shown("lathe", ".state"), "待機中")
        # What the page shows of the bytes, each time it changes, and a mark a reload would lose.
        self.script("""
            window.kept = true; window.seen = [];
            new MutationObserver(() => {
              const b = document.querySelector('#line-lathe .bytes');
              if (b && window.seen[window.seen.length - 1] !== b.textContent) window.seen.push(b.textContent);
            }).observe(document.getElementById('main'), {subtree: true, childList: true, characterData: true});""")
        wait_until(lambda: "lathe: received O1234.NC" in self.server.log(), "the punch stored", timeout=60)
        wait_until(lambda: self.shown("lathe") == "idle", "the line idle again")
        seen = self.script("return window.seen")
        counts = [int(re.sub(r"\D", "", text.split(" ")[0])) for text in seen]
        self.assertTrue(self.script("return window.kept === true"), "the page was loaded again")
        self.assertGreaterEqual(len(counts), 3, seen)
        self.assertEqual(counts, sorted(counts), seen)
        self.assertTrue(all(text.endswith("バイト") for text in seen), seen)
        # The line whose device is missing is down, says why, and when it is tried again.
        # (It is tried again and again, so the card is read whole while it is down.)
        card = wait_until(lambda: self.script("""
            const card = document.getElementById('line-mill');
            return card && card.dataset.state === 'down' && card.querySelector('.retry') ? card.textContent : null;"""),
            "the line down")
        self.assertIn("no-such-device", card)
        self.assertIn("次の再試行", card)

    def test_2_the_journal_finds_the_program_and_the_program_page_shows_its_text_and_hash(self):
        self.driver.get(self.server.base + "/journal")
        field = wait_until(lambda: self.driver.find_elements(By.ID, "q-program"), "the search form")[0]
        field.send_keys("1234", Keys.ENTER)
        link = wait_until(lambda: self.driver.find_elements(By.LINK_TEXT, "O1234.NC"), "the row of O1234")[0]
        self.assertIn("program=1234", self.driver.current_url)
        # A day typed as the end of the span takes the whole of that day.
        # The days are the browser's, which has the test's own time zone.
        today = time.strftime("%Y-%m-%d", time.localtime())
        yesterday = time.strftime("%Y-%m-%d", time.localtime(time.time() - 86400))
        for until, found in ((today, True), (yesterday, False)):
            self.driver.get(self.server.base + "/journal?program=1234&until=" + until)
            wait_until(lambda: self.driver.find_elements(By.LINK_TEXT, "O1234.NC") if found else
                       self.driver.find_element(By.ID, "journal-empty").is_displayed(), "the rows until " + until)
        self.driver.back()
        self.driver.back()
        link = wait_until(lambda: self.driver.find_elements(By.LINK_TEXT, "O1234.NC"), "the row of O1234 again")[0]
        link.send_keys(Keys.ENTER)
        text = wait_until(lambda: self.driver.find_elements(By.ID, "program-text"), "the program page")[0]
        stored = os.path.join(self.folder, "lathe", "O1234.NC")
        with open(stored, "rb") as f:
            kept = f.read()
        # The program is the file up to its end-of-file byte, which a reception keeps and a send
        # stops at: the page shows it without that byte, and its SHA-256 is of what a send carries.
        self.assertEqual(kept[-1:], b"\x1a")
        content = kept[:kept.index(b"\x1a")]
        self.assertEqual(self.script("return arguments[0].textContent", text), content.decode("ascii"))
        sha256sum = subprocess.run(["sha256sum"], input=content, capture_output=True, check=True).stdout.split()[0]
        self.assertEqual(self.driver.find_element(By.ID, "program-sha256").text, sha256sum.decode("ascii"))

    def test_3_a_program_queued_with_the_token_arrives_at_the_nc_byte_for_byte(self):
        program = os.path.join(self.folder, "O2000.NC")
        with open(program, "wb") as f:
            f.write(b"%\r\nO2000(FROMTHEPAGE)\r\nG00X0Y0\r\nM30\r\n%\r\n")
        self.driver.get(self.server.base + "/")
        chooser = wait_until(lambda: self.driver.find_elements(By.ID, "queue-file-lathe"), "the queue form")[0]
        chooser.send_keys(program)
        # The card keeps its form, file chosen, while its line changes; the button is pressed from
        # the keyboard.
        self.driver.find_element(By.CSS_SELECTOR, "#line-lathe .queue-form button[type=submit]").send_keys(Keys.ENTER)
        token = wait_until(lambda: [e for e in self.driver.find_elements(By.ID, "token-input") if e.is_displayed()],
                           "the token asked for")[0]
        token.send_keys(TOKEN, Keys.ENTER)
        stored = os.path.join(self.server.store, "RECV0001.NC")
        wait_until(lambda: os.path.exists(stored) and "lathe: send done" in self.server.log(), "the send stored at the NC")
        with open(program, "rb") as f, open(stored, "rb") as g:
            self.assertEqual(g.read(), f.read())
        # The token is asked for once: the tab keeps it.
        self.assertEqual(self.script("return sessionStorage.getItem('kald-token')"), TOKEN)
        self.assertNotIn(TOKEN, self.server.log())

    def test_3b_a_send_is_paused_and_resumed_from_the_page(self):
        program = os.path.join(self.folder, "O2100.NC")
        with open(program, "wb") as f:
            f.write(b"%\r\nO2100\r\n" + b"".join(b"N%04dG01X%d.000Y%d.000\r\n" % (n, n, n) for n in range(1, 250)) + b"M30\r\n%\r\n")
        before = set(os.listdir(self.server.store))
        self.driver.get(self.server.base + "/")
        wait_until(lambda: self.shown("lathe") == "idle", "the line idle")
        self.driver.find_element(By.ID, "queue-file-lathe").send_keys(program)
        self.driver.find_element(By.CSS_SELECTOR, "#line-lathe .queue-form button[type=submit]").send_keys(Keys.ENTER)
        # The token kept from before: no question this time.
        wait_until(lambda: self.shown("lathe") == "sending" and self.shown("lathe", "button.pause"), "the send under way")
        self.assertFalse(self.driver.find_element(By.ID, "token-dialog").is_displayed())
        self.driver.find_element(By.CSS_SELECTOR, "#line-lathe button.pause").send_keys(Keys.ENTER)
        wait_until(lambda: self.shown("lathe") == "paused", "the send paused")
        self.assertIn("ここから一時停止", self.shown("lathe", ".paused-by"))
        held = self.shown("lathe", ".bytes")
        time.sleep(1.5)
        self.assertEqual(self.shown("lathe", ".bytes"), held, "bytes moved while paused")
        self.assertEqual(set(os.listdir(self.server.store)), before)
        self.driver.find_element(By.CSS_SELECTOR, "#line-lathe button.resume").send_keys(Keys.ENTER)
        wait_until(lambda: set(os.listdir(self.server.store)) != before and self.shown("lathe") == "idle", "the send stored")
        (stored,) = set(os.listdir(self.server.store)) - before
        with open(program, "rb") as f, open(os.path.join(self.server.store, stored), "rb") as g:
            self.assertEqual(g.read(), f.read())

    def test_3c_the_program_page_queues_the_version_it_shows_again(self):
        before = set(os.listdir(self.server.store))
        self.driver.get(self.server.base + "/programs/lathe/O1234.NC")
        wait_until(lambda: self.driver.find_elements(By.ID, "queue-again"), "the program page")[0].send_keys(Keys.ENTER)
        wait_until(lambda: set(os.listdir(self.server.store)) != before and self.server.get("/api/lines")[0]["state"] == "idle",
                   "the program stored at the NC")
        (stored,) = set(os.listdir(self.server.store)) - before
        with open(os.path.join(self.folder, "lathe", "O1234.NC"), "rb") as f, open(os.path.join(self.server.store, stored), "rb") as g:
            # What the folder keeps ends with the DOS end of file, which ends the send.
            self.assertEqual(g.read(), f.read().rstrip(b"\x1a"))

    def new_in_store(self, before, expected, what):
        """Waits for a program at the NC other than those before that holds expected."""
        def found():
            for name in set(os.listdir(self.server.store)) - before:
                with open(os.path.join(self.server.store, name), "rb") as f:
                    if f.read() == expected:
                        return name
            return None
        return wait_until(lambda: found() and self.server.get("/api/lines")[0]["state"] == "idle", what, timeout=60)

    def restart_from(self, form, block):
        """Types the block into a restart form, shows what goes first, and returns it and the
        button that confirms."""
        field = wait_until(lambda: self.driver.find_elements(By.ID, "restart-block-" + form), "the restart form")[0]
        field.send_keys(block, Keys.ENTER)
        preamble = wait_until(lambda: [e for e in self.driver.find_elements(By.ID, "restart-preamble-" + form) if e.is_displayed()],
                              "what goes first")[0]
        return self.script("return arguments[0].textContent", preamble), self.driver.find_element(By.ID, "restart-confirm-" + form)

    def test_3d_the_program_page_restarts_the_program_from_a_block_once_confirmed(self):
        with open(os.path.join(self.folder, "lathe", "O1234.NC"), "rb") as f:
            kept = f.read()
        first = kept.split(b"\r\n")[1]
        expected = b"%\r\n" + first + b"\r\nG91G28Z0\r\nG90\r\nG01\r\n" + kept[kept.index(b"N0100"):kept.index(b"\x1a")]
        before = set(os.listdir(self.server.store))
        self.driver.get(self.server.base + "/programs/lathe/O1234.NC")
        # A block the program does not hold is refused, and nothing is offered to send.
        wait_until(lambda: self.driver.find_elements(By.ID, "restart-block-program"), "the restart form")[0].send_keys("N9999", Keys.ENTER)
        wait_until(lambda: "N9999" in self.driver.find_element(By.ID, "status").text, "the refusal")
        self.assertFalse(self.driver.find_element(By.ID, "restart-confirm-program").is_displayed())
        self.driver.find_element(By.ID, "restart-block-program").clear()
        preamble, confirm = self.restart_from("program", "N0100")
        self.assertEqual(preamble, "G91 G28 Z0\nG90\nG01\n")
        time.sleep(1)
        self.assertEqual(self.server.get("/api/lines")[0]["queue"], [], "queued before it was confirmed")
        confirm.send_keys(Keys.ENTER)
        self.new_in_store(before, expected, "the restarted tape at the NC")

    def test_3e_a_send_that_broke_off_is_offered_again_from_a_block_on_the_lines_page(self):
        blocks = b"".join(b"N%04d G01 X%d. F300.\r\n" % (n, n) for n in range(3, 400))
        program = b"%\r\nO2200\r\nN0001 G90 G54 T03 M06\r\nN0002 S1200 M03\r\n" + blocks + b"M30\r\n%\r\n"
        with open(os.path.join(self.folder, "lathe", "O2200.NC"), "wb") as f:
            f.write(program)
        auth = {"Authorization": "Bearer " + TOKEN}
        self.driver.get(self.server.base + "/")
        wait_until(lambda: self.shown("lathe") == "idle", "the line idle")
        self.assertEqual(self.server.post("/api/lines/lathe/queue?name=O2200.NC", program, auth)[0], 202)
        wait_until(lambda: self.server.get("/api/lines")[0]["state"] == "sending", "the send under way")
        self.assertEqual(self.server.post("/api/lines/lathe/cancel", b"", auth)[0], 200)
        wait_until(lambda: "O2200.NC" in (self.shown("lathe", ".broken") or ""), "the broken send offered again")
        before = set(os.listdir(self.server.store))
        preamble, confirm = self.restart_from("line-lathe", "N0200")
        self.assertEqual(preamble, "G91 G28 Z0\nG90\nG90\nG54\nT03 M06\nS1200 M03\nG01 F300.\n")
        confirm.send_keys(Keys.ENTER)
        expected = (b"%\r\nO2200\r\nG91G28Z0\r\nG90\r\nG90\r\nG54\r\nT03M06\r\nS1200M03\r\nG01F300.\r\n" +
                    program[program.index(b"N0200"):].replace(b" ", b""))
        self.new_in_store(before, expected, "the restarted tape at the NC")
        rows = self.server.get("/api/journal?machine=lathe&direction=send&limit=1")["rows"]
        self.assertEqual((rows[0]["from_block"], rows[0]["result"]), ("N200", "done"), "the block by its number")

    def test_3f_a_send_under_way_is_cancelled_only_once_asked_again(self):
        program = os.path.join(self.folder, "O2300.NC")
        with open(program, "wb") as f:
            f.write(b"%\r\nO2300\r\n" + b"".join(b"N%04dG01X%d.000Y%d.000\r\n" % (n, n, n) for n in range(1, 400)) + b"M30\r\n%\r\n")
        before = set(os.listdir(self.server.store))
        cancelled = "lathe: send cancelled: O2300.NC"
        self.driver.get(self.server.base + "/")
        wait_until(lambda: self.shown("lathe") == "idle", "the line idle")
        self.driver.find_element(By.ID, "queue-file-lathe").send_keys(program)
        self.driver.find_element(By.CSS_SELECTOR, "#line-lathe .queue-form button[type=submit]").send_keys(Keys.ENTER)
        wait_until(lambda: self.shown("lathe") == "sending" and self.shown("lathe", "button.cancel"), "the send under way")
        # The send under way is the line's, not also one that waits in its queue.
        self.assertEqual(self.shown("lathe", ".queue-list"), "送信待ちなし")
        self.driver.find_element(By.CSS_SELECTOR, "#line-lathe button.cancel").send_keys(Keys.ENTER)
        no = wait_until(lambda: [b for b in self.driver.find_elements(By.CSS_SELECTOR, "#line-lathe button.cancel-no") if b.is_displayed()],
                        "the question")[0]
        self.assertIn("この送信を中止しますか", self.shown("lathe", ".cancel-ask"))
        # The question stays as it is while the card follows the bytes.
        moved = self.shown("lathe", ".bytes")
        wait_until(lambda: self.shown("lathe", ".bytes") != moved, "the bytes moving")
        self.assertFalse(self.driver.find_element(By.CSS_SELECTOR, "#line-lathe button.cancel").is_displayed())
        self.assertTrue(no.is_displayed())
        no.send_keys(Keys.ENTER)
        self.assertEqual(self.shown("lathe"), "sending")
        self.assertNotIn(cancelled, self.server.log())
        self.driver.find_element(By.CSS_SELECTOR, "#line-lathe button.cancel").send_keys(Keys.ENTER)
        wait_until(lambda: [b for b in self.driver.find_elements(By.CSS_SELECTOR, "#line-lathe button.cancel-yes") if b.is_displayed()],
                   "the question again")[0].send_keys(Keys.ENTER)
        wait_until(lambda: cancelled in self.server.log() and self.shown("lathe") == "idle", "the send cancelled")
        self.assertEqual(set(os.listdir(self.server.store)), before)

    def test_4_without_the_token_or_from_another_site_nothing_is_changed(self):
        before = sorted(os.listdir(self.server.store))
        body = b"%\nO7777\nM30\n%\n"
        for headers, status in (({}, 401), ({"Authorization": "Bearer not-the-token-at-all"}, 401),
                                ({"Authorization": "Bearer " + TOKEN, "Origin": "http://evil.example"}, 403),
                                ({"Authorization": "Bearer " + TOKEN, "Sec-Fetch-Site": "cross-site"}, 403)):
            self.assertEqual(self.server.post("/api/lines/lathe/queue?name=O7777.NC", body, headers)[0], status, headers)
        other = OtherSite(self.server.base)
        try:
            self.driver.get(other.url)
            self.assertEqual(wait_until(lambda: self.script("return window.fetchResult") != "pending" and
                                        self.script("return window.fetchResult"), "the other site's fetch"), "blocked")
            self.script("document.getElementById('f').submit()")
            wait_until(lambda: "own pages" in self.driver.find_element(By.TAG_NAME, "body").text, "the refusal")
        finally:
            other.stop()
        time.sleep(1)
        self.assertEqual(self.server.get("/api/lines")[0]["queue"], [])
        self.assertEqual(sorted(os.listdir(self.server.store)), before)
        self.assertNotIn("O7777", self.server.log())
        self.assertNotIn("O6666", self.server.log())

    def test_4b_each_user_is_shown_by_name_and_role_with_the_controls_of_that_role(self):
        words = {"operator": "オペレータ", "programmer": "プログラマ", "admin": "管理者"}
        may = {"operator": ["queue", "pause", "resume", "cancel"],
               "programmer": ["queue", "pause", "resume", "cancel", "release", "reject", "restart"]}
        may["admin"] = may["programmer"]
        for name, role, token in USERS + (("admin", "admin", TOKEN),):
            self.assertEqual(self.server.get("/api/me", {"Authorization": "Bearer " + token}),
                             {"name": name, "role": role, "may": may[role]})
            self.driver.get(self.server.base + "/")
            self.script("sessionStorage.setItem('kald-token', arguments[0])", token)
            self.driver.get(self.server.base + "/")
            button = wait_until(lambda: self.driver.find_element(By.ID, "token-button").get_attribute("data-role") == role and
                                self.driver.find_element(By.ID, "token-button"), "the user shown")
            self.assertIn(name, button.text)
            self.assertIn(words[role], button.text)
            # Every control the page has now is one each role may use.
            self.assertTrue(wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#line-lathe .queue-form"),
                                       "the queue form")[0].is_displayed())
            hidden = self.script("return [...document.querySelectorAll('[data-needs]')].filter((c) => c.hidden).length")
            self.assertEqual(hidden, 0, role)
        self.assertEqual(self.server.get("/api/me"), 401)
        # A token the server does not know is told as wrong, and forgotten.
        self.script("sessionStorage.setItem('kald-token', 'nobodys-token-at-all-here')")
        self.driver.get(self.server.base + "/")
        wait_until(lambda: "トークンが違います" in self.driver.find_element(By.ID, "status").text, "the wrong token told")
        self.assertIsNone(self.script("return sessionStorage.getItem('kald-token')"))
        # And it stays told as wrong, not as if none had been given, until another is.
        self.assertEqual(self.driver.find_element(By.ID, "token-button").text, "トークン: 違います（再入力）")
        self.driver.find_element(By.ID, "token-button").send_keys(Keys.ENTER)
        wait_until(lambda: self.driver.find_element(By.ID, "token-wrong").is_displayed(), "the question saying the last was wrong")
        self.driver.find_element(By.ID, "token-cancel").send_keys(Keys.ENTER)
        self.script("sessionStorage.setItem('kald-token', arguments[0])", TOKEN)
        # The journal page names who queued a send: O2000 was queued with the admin's token.
        self.driver.get(self.server.base + "/journal?program=2000")
        wait_until(lambda: [c for c in self.driver.find_elements(By.CSS_SELECTOR, "td.by") if c.text == "admin"],
                   "the row of O2000 naming the admin")

    def test_4c_the_machine_page_lists_finds_and_shows_what_waits_to_those_who_may_release_it(self):
        lathe = os.path.join(self.folder, "lathe")
        os.makedirs(os.path.join(lathe, ".review"), exist_ok=True)
        for where, text in (("O0100.NC", "%\r\nO0100(FACE MILL)\r\nG00X0\r\nM30\r\n%\r\n"),
                            (".review/O0100.NC", "%\r\nO0100(FACE MILL)\r\nG00X5\r\nM30\r\n%\r\n"),
                            (".review/O0300.NC", "%\r\nO0300(NEW PART)\r\nM30\r\n%\r\n")):
            with open(os.path.join(lathe, where), "w") as f:
                f.write(text)
        self.script("sessionStorage.removeItem('kald-token')")
        self.driver.get(self.server.base + "/")
        wait_until(lambda: self.driver.find_elements(By.LINK_TEXT, "lathe (サーバ %s)" % os.uname().nodename), "the line's link")[0].click()
        wait_until(lambda: self.driver.current_url.endswith("/machines/lathe"), "the machine's page")
        rows = lambda: [r.get_attribute("data-program") for r in self.driver.find_elements(By.CSS_SELECTOR, "#programs tbody tr")]
        wait_until(lambda: {"O0100", "O0300", "O1234"} <= set(rows()), "the programs listed")
        received = self.server.get("/api/machines/lathe/programs?q=1234")["programs"][0]["lastReceived"]
        self.assertTrue(received)
        cell = self.driver.find_element(By.CSS_SELECTOR, "#programs tr[data-program=O1234] .last-received").text
        self.assertEqual(cell, time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(utc_seconds(received))))
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "#programs tr[data-program=O0300] .col-state").text, "確認待ち")
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "#programs tr[data-program=O0100] .col-state").text, "公開済み · 確認待ち")
        search = self.driver.find_element(By.ID, "program-search")
        for typed, found in (("face", ["O0100"]), ("1234", ["O1234"]), ("no such", [])):
            search.clear()
            search.send_keys(typed)
            wait_until(lambda: rows() == found, "the programs found by " + typed)
        # What waits beside what it would replace; a program only waiting, whole.
        card = self.driver.find_element(By.CSS_SELECTOR, "#waiting [data-program=O0100]")
        wait_until(lambda: card.find_elements(By.CSS_SELECTOR, ".diff .add"), "the difference")
        self.assertEqual([e.text for e in card.find_elements(By.CSS_SELECTOR, ".diff .del")], ["- G00X0"])
        self.assertEqual([e.text for e in card.find_elements(By.CSS_SELECTOR, ".diff .add")], ["+ G00X5"])
        self.assertIn("+ O0300(NEW PART)", self.driver.find_element(By.CSS_SELECTOR, "#waiting [data-program=O0300] .diff").text)
        # Release and Reject show only to a user whom the server says may take them.
        for token, shown in ((None, False), (USERS[0][2], False), (USERS[1][2], True), (TOKEN, True)):
            if token:
                self.script("sessionStorage.setItem('kald-token', arguments[0])", token)
            self.driver.get(self.server.base + "/machines/lathe")
            wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#waiting [data-program=O0100] button.release"), "the buttons")
            if token:
                wait_until(lambda: self.driver.find_element(By.ID, "token-button").get_attribute("data-role"), "the user known")
            buttons = self.driver.find_elements(By.CSS_SELECTOR, "#waiting button.release, #waiting button.reject")
            self.assertEqual([b.is_displayed() for b in buttons], [shown] * 4, token)
        # The program page has the waiting version among its versions, and says so.
        self.driver.get(self.server.base + "/programs/lathe/O0100.NC")
        versions = wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#versions tr[data-waiting=yes]"), "the versions")
        self.assertIn("O0100.NC (確認待ち)", versions[0].text)
        for where in ("O0100.NC", ".review/O0100.NC", ".review/O0300.NC"):
            os.remove(os.path.join(lathe, where))

    def test_4d_times_are_shown_in_the_browsers_own_time_zone(self):
        self.driver.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": "Asia/Tokyo"})
        try:
            row = self.server.get("/api/journal?limit=1")["rows"][0]
            self.driver.get(self.server.base + "/journal")
            cell = wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#journal-table tbody td.col-started"), "the rows")[0]
            tokyo = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(utc_seconds(row["started"]) + 9 * 3600))
            self.assertEqual(cell.text, tokyo)
            self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "th.col-started").text, "開始")
        finally:
            self.driver.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": ""})
        # At a tablet's width the dates keep to one line, and the digest's column gives way.
        try:
            for width in (768, 1024):
                self.driver.set_window_size(width, 900)
                self.driver.get(self.server.base + "/journal")
                cell = wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#journal-table tbody td.col-started"), "the rows")[0]
                lines = self.script("const r = document.createRange(); r.selectNodeContents(arguments[0]); return r.getClientRects().length", cell)
                self.assertEqual(lines, 1, width)
                self.assertFalse(self.driver.find_element(By.CSS_SELECTOR, "th.col-sha256").is_displayed(), width)
        finally:
            self.driver.set_window_size(1024, 768)
        # What the station names a request's row and an answer's by is said in the page's words.
        for named, said in (("request O9999: PRG=1234, PRG=DIRLIST", "要求 O9999: PRG=1234, PRG=DIRLIST"),
                            ("request O9999: nothing", "要求 O9999: なし"),
                            ("answer to PRG=DIRLIST: the listing", "PRG=DIRLIST への応答: 一覧"),
                            ("answer to PRG=1234: O1234 is not there", "PRG=1234 への応答: O1234 はありません")):
            self.assertEqual(self.script("return programLink({direction: 'send', dos_name: arguments[0], host_path: ''}).textContent", named), said)
        # A punch under way is named by its program once its number has come, never by the file
        # it is recorded in.
        for named, said in (("", "受信中"), ("O1234.NC", "O1234.NC")):
            self.assertEqual(self.script("return programLink({direction: 'receive', result: null, machine: 'lathe', dos_name: arguments[0], "
                                         "host_path: '/srv/lathe/KR00A1FF.TMP'}).textContent", named), said)
        # A copy queued from outside the folder is no program of it to open.
        self.assertEqual(self.script("return programLink({direction: 'send', result: 'done', machine: 'lathe', "
                                     "host_path: '/srv/lathe/.queued/1/O5.NC'}).nodeName"), "#text")

    def test_5_the_time_a_page_takes_to_show_a_change(self):
        self.driver.get(self.server.base + "/")
        wait_until(lambda: self.driver.find_elements(By.ID, "line-lathe"), "the line's card")
        self.script("""
            window.shown = {};
            new MutationObserver(() => {
              for (const li of document.querySelectorAll('#line-lathe .queue li')) {
                const name = li.firstChild.textContent;
                if (!(name in window.shown)) window.shown[name] = Date.now();
              }
            }).observe(document.getElementById('main'), {subtree: true, childList: true});""")
        shown, answered = [], []
        headers = {"Authorization": "Bearer " + TOKEN}
        for run in range(12):
            name = "O%d.NC" % (3000 + run)
            wait_until(lambda: self.server.get("/api/lines")[0]["state"] == "idle" and not self.server.get("/api/lines")[0]["queue"],
                       "the line idle")
            start = time.time()
            status, _ = self.server.post("/api/lines/lathe/queue?name=" + name, b"%%\nO%d\nM30\n%%\n" % (3000 + run), headers)
            answered.append((time.time() - start) * 1000)
            self.assertEqual(status, 202)
            at = wait_until(lambda: self.script("return window.shown[arguments[0]]", name), name + " shown")
            shown.append(at - start * 1000)
        def figures(values):
            return "least %.1f, median %.1f, largest %.1f ms" % (min(values), statistics.median(values), max(values))
        print("\nweb view, %d runs: a queued send shown on the lines page %s after its request was sent;"
              " the request itself answered in %s" % (len(shown), figures(shown), figures(answered)), file=sys.stderr)

    def test_6_a_page_on_another_name_for_the_views_address_reads_nothing(self):
        port = self.server.base.rsplit(":", 1)[1]
        for path in ("/api/lines", "/api/journal", "/"):
            self.driver.get("http://rebound.example:%s%s" % (port, path))
            text = self.driver.find_element(By.TAG_NAME, "body").text
            self.assertIn("does not answer for rebound.example", text, path)
            self.assertNotIn("lathe", text, path)
        self.driver.get(self.server.base + "/api/lines")
        self.assertIn("lathe", self.driver.find_element(By.TAG_NAME, "body").text)

    def test_7_a_second_server_on_the_views_address_ends_with_status_69(self):
        address = self.server.base[len("http://"):]
        runtime = os.path.join(self.folder, "second-run")
        os.makedirs(runtime, 0o700, exist_ok=True)
        config = os.path.join(self.folder, "second.toml")
        with open(config, "w") as f:
            f.write('[machine.drill]\nport = "%s"\n' % os.path.join(self.folder, "no-such-device"))
        done = subprocess.run([KALD, "serve", "--config", config, "--no-journal", "--http", address], cwd=self.folder,
                              env=dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=os.path.join(runtime, "state")), capture_output=True, text=True, timeout=30)
        said = done.stdout + done.stderr
        self.assertEqual(done.returncode, 69, said)
        self.assertIn("cannot listen on " + address, said)
        self.assertNotIn("web view: http", said)
        for _ in range(20):
            self.assertEqual(self.server.get("/api/lines")[0]["name"], "lathe")


class Refusal(unittest.TestCase):
    def test_an_address_others_reach_without_a_token_is_refused_with_status_2(self):
        with tempfile.TemporaryDirectory(prefix="kald-web-") as folder:
            config = os.path.join(folder, "kald.toml")
            for table, address in (("", "0.0.0.0:0"), ("", "192.0.2.1:8080"), ('[serve]\nhttp = "0.0.0.0:0"\n', None)):
                with open(config, "w") as f:
                    f.write('[machine.lathe]\nport = "%s"\n\n%s' % (os.path.join(folder, "none"), table))
                args = [KALD, "serve", "--config", config, "--no-journal"] + (["--http", address] if address else [])
                env = dict(os.environ, XDG_RUNTIME_DIR=folder, XDG_STATE_HOME=os.path.join(folder, "state"))
                done = subprocess.run(args, cwd=folder, env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("set token", done.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "lathe")), "a line was started")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    KALD, NCSIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if webdriver is None or not (shutil.which("chromium") or os.path.exists("/usr/bin/chromium")):
        print("web_view.py: needs chromium, chromium-driver and python3-selenium (./build.sh installs them)")
        sys.exit(SKIP)
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
