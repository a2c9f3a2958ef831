#!/usr/bin/python3
"""KALD's screens in terminals that draw East Asian ambiguous characters narrow and wide.

Each session runs the real kald in a pseudo-terminal read back through pyte, whose character
widths this test sets: the narrow terminal takes wcwidth's, the wide one counts every character
of Unicode's ambiguous class (Python's unicodedata) as two columns, as Tera Term, PuTTY, GNOME
Terminal and iTerm2 set up for Japanese do, or xterm -cjk_width. pyte answers the cursor
position request as such a terminal would; a silent terminal answers nothing.

    ambiguous_width.py KALD_BINARY
"""

import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import fcntl
import unicodedata
import unittest

import pyte
import pyte.screens
from wcwidth import wcwidth as narrow_wcwidth

KALD = None
WAIT = 15.0

MENU_PROMPT = "処理を選択して下さい。"
NAME_PROMPT = "保存するファイル名を入力して下さい。"
SETTINGS_TITLE = "＝＝＝転送速度の設定＝＝＝"
BUTTONS = "< 確認 >  < 取消 >"
NOT_FOUND = "ファイルが見つかりません(ERR=53)"
FRAME_LEFT_HALF = "▌"  # the frame glyph's second column where ambiguous characters are narrow
ESC = "\x1b"


def wide_wcwidth(char):
    if unicodedata.east_asian_width(char) == "A" and narrow_wcwidth(char) == 1:
        return 2
    return narrow_wcwidth(char)


def even_parity(text):
    out = bytearray()
    for b in text.encode("ascii"):
        out.append(b | 0x80 if bin(b).count("1") % 2 else b)
    return bytes(out)


class Session:
    """kald in its own terminal of 80 x 25, with a second pseudo-terminal as COM1."""

    def __init__(self, folder, ambiguous, answers=True, args=()):
        self.ambiguous = ambiguous
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.nc, nc_slave = pty.openpty()
        self.nc_slave = nc_slave
        self.answers = answers
        self.screen.write_process_input = self.answer
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LINES", "COLUMNS")}
        # The journal goes to the test's folder, never the tester's own state folder.
        env.update(TERM="xterm-256color", LANG="C.UTF-8", XDG_STATE_HOME=os.path.join(folder, ".state"))
        argv = [KALD, "--com1", os.ttyname(nc_slave), *args]
        self.process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, cwd=folder, env=env,
                                        start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)

    def answer(self, data):
        if self.answers:
            os.write(self.master, data.encode())

    def pump(self, timeout):
        # pyte takes the widths from its module: this session's, while its output is read.
        pyte.screens.wcwidth = wide_wcwidth if self.ambiguous == "wide" else narrow_wcwidth
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return
        try:
            data = os.read(self.master, 65536)
        except OSError:
            time.sleep(timeout)
            return
        self.raw += data
        self.stream.feed(data)

    def wait_until(self, condition, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                return False
            self.pump(0.05)
        return True

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, text, timeout=WAIT):
        return self.wait_until(lambda: text in self.text(), timeout)

    def asleep(self):
        """The program waits (for a key, or the time of its next look): it is neither at work
        nor kept from the processor, as it can be for long on a busy machine or under a
        sanitizer, with half a screen drawn."""
        try:
            with open("/proc/%d/stat" % self.process.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "S"
        except OSError:
            return True

    def settle(self):
        """Reads until the program has written nothing for a while and waits."""
        before = None
        while before != len(self.raw) or not self.asleep():
            before = len(self.raw)
            end = time.monotonic() + 0.3
            while time.monotonic() < end:
                self.pump(0.05)

    def look(self):
        return [[(c.data, c.fg, c.bg, c.reverse) for c in (self.screen.buffer[y][x] for x in range(self.screen.columns))]
                for y in range(self.screen.lines)]

    def change(self, keys):
        """Sends keys that change the screen; true once the change has been drawn in full."""
        before = self.look()
        self.keys(keys)
        changed = self.wait_until(lambda: self.look() != before)
        self.settle()
        return changed

    def keys(self, text):
        os.write(self.master, text.encode())

    def escape(self):
        self.keys(ESC)
        time.sleep(0.3)

    def punch(self, text):
        os.write(self.nc, even_parity(text))

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        for fd in (self.master, self.nc, self.nc_slave):
            os.close(fd)


def ambiguous(char):
    return unicodedata.east_asian_width(char) == "A" or char in "▐▌"


def layout(session):
    """Each row's cells as (what, character, look): what is "ambiguous" for a cell covered
    by a glyph of the ambiguous class (line drawing, blocks, symbols; its right half has no
    character), "glyph" for the start of any other, "half" for the right half of a wide one and
    "blank" for an empty cell."""
    grid = []
    for line in (session.screen.buffer[y] for y in range(session.screen.lines)):
        row = []
        for x in range(session.screen.columns):
            c = line[x]
            look = (c.fg, c.bg, c.reverse)
            if c.data == "":
                row.append((row[-1][0] if row and row[-1][0] == "ambiguous" else "half", "", look))
            elif ambiguous(c.data):
                row.append(("ambiguous", c.data, look))
            elif c.data == " ":
                row.append(("blank", "", look))
            else:
                row.append(("glyph", c.data, look))
        grid.append(row)
    return grid


def expect_same_cells(test, wide, narrow, screen):
    """In the wide terminal every ambiguous glyph is one double-width character in the two
    columns where the narrow terminal draws it (as one or two narrow glyphs, or one and a
    blank); every other cell is the same in both."""
    for y, (w, n) in enumerate(zip(wide, narrow)):
        where = "%s, row %d:\n%s\n%s" % (screen, y + 1, "".join(c[1] or " " for c in w),
                                          "".join(c[1] or " " for c in n))
        for x in range(len(w)):
            if w[x][0] != "ambiguous":
                test.assertEqual(w[x], n[x], where + "\ncolumn %d" % (x + 1))
            elif not w[x][1]:
                continue  # the right half of a wide one
            elif x + 1 == len(w) or w[x + 1][1]:  # one column, as ▐
                test.assertEqual(n[x][0], "ambiguous", where + "\ncolumn %d" % (x + 1))
            else:
                pair = n[x:x + 2]
                test.assertTrue(len(pair) == 2 and any(c[0] == "ambiguous" for c in pair) and
                                all(c[0] in ("ambiguous", "blank") for c in pair), where + "\ncolumn %d" % (x + 1))
        # The narrow terminal's ambiguous glyphs all lie in wide ones.
        for x in range(len(n)):
            if n[x][0] == "ambiguous":
                test.assertEqual(w[x][0], "ambiguous", where + "\ncolumn %d" % (x + 1))


class Screens(unittest.TestCase):
    """Every screen has its glyphs in the same cells whatever the terminal's ambiguous width."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        with open(os.path.join(self.folder, "XFRCNF.CNF"), "wb") as f:
            f.write(b"9600\r\n")
        # A name of symbols and Greek letters that Shift-JIS holds as double-width characters.
        with open(os.path.join(self.folder, "φ10×20°.NC"), "wb") as f:
            f.write(b"%\r\nG01\r\n%\r\n")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_screens(self, width):
        """The layout of each screen in a terminal of this ambiguous width."""
        received = os.path.join(self.folder, "R.NC")
        if os.path.exists(received):
            os.remove(received)
        s = Session(self.folder, width)
        shown = {}
        try:
            self.assertTrue(s.wait_for(MENU_PROMPT), s.text())
            s.settle()
            shown["menu"] = layout(s)

            s.keys("3")
            self.assertTrue(s.wait_for(SETTINGS_TITLE), s.text())
            s.settle()
            shown["settings"] = layout(s)
            s.escape()
            self.assertTrue(s.wait_for(MENU_PROMPT), s.text())

            s.keys("1")
            self.assertTrue(s.wait_for(NAME_PROMPT), s.text())
            s.keys("R.NC\r")
            self.assertTrue(s.wait_until(lambda: os.path.exists(received)), s.text())
            s.punch("%\nG01X10Y20\nM30\n")
            self.assertTrue(s.wait_for("M30"), s.text())
            s.settle()
            shown["reception"] = layout(s)
            s.punch("%")
            self.assertTrue(s.wait_for(MENU_PROMPT), s.text())

            s.keys("2")
            self.assertTrue(s.wait_for(BUTTONS), s.text())
            s.settle()
            shown["dialog"] = layout(s)
            # The other list: the highlight moves, rows are drawn again.
            self.assertTrue(s.change("\t"), s.text())
            shown["dialog, the other list"] = layout(s)
            # The pointer, moved onto the frame's top line.
            self.assertTrue(s.change("\x1b[<35;12;5M"), s.text())
            shown["dialog, the pointer on its frame"] = layout(s)
            s.escape()
            self.assertTrue(s.wait_for(MENU_PROMPT), s.text())
        finally:
            s.close()

        os.remove(os.path.join(self.folder, "XFRCNF.CNF"))
        s = Session(self.folder, width)
        try:
            self.assertTrue(s.wait_for(NOT_FOUND), s.text())
            s.settle()
            shown["error report"] = layout(s)
        finally:
            s.close()
        return shown

    def test_every_screen_has_its_glyphs_in_the_same_cells(self):
        narrow = self.run_screens("narrow")
        with open(os.path.join(self.folder, "XFRCNF.CNF"), "wb") as f:
            f.write(b"9600\r\n")
        wide = self.run_screens("wide")
        for name in narrow:
            with self.subTest(screen=name):
                expect_same_cells(self, wide[name], narrow[name], name)


class Detection(unittest.TestCase):
    """The terminal's answer to the probe decides, unless the command line does."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        with open(os.path.join(self.folder, "XFRCNF.CNF"), "wb") as f:
            f.write(b"9600\r\n")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_the_answer_or_the_option_decides(self):
        cases = [
            # terminal, answers, option, drawn as
            ("narrow", True, None, "narrow"),
            ("wide", True, None, "wide"),
            ("wide", False, None, "narrow"),
            ("narrow", True, "wide", "wide"),
            ("wide", True, "narrow", "narrow"),
            ("wide", False, "wide", "wide"),
            ("wide", True, "auto", "wide"),
        ]
        for terminal, answers, option, drawn in cases:
            with self.subTest(terminal=terminal, answers=answers, option=option):
                args = ("--ambiguous-width", option) if option else ()
                s = Session(self.folder, terminal, answers, args)
                try:
                    self.assertTrue(s.wait_for(MENU_PROMPT), s.text())
                    s.settle()
                    asked = b"\x1b[6n" in s.raw
                    self.assertEqual(asked, option in (None, "auto"))
                    # The frame's block: ▐▌ where drawn narrow, ▐ and a reversed ▐ where wide.
                    self.assertEqual(FRAME_LEFT_HALF in s.text(), drawn == "narrow", s.text())
                    # Nothing of the probe stays: its line-drawing character is nowhere.
                    self.assertNotIn("─", s.text())
                    s.keys("4")
                    self.assertEqual(s.process.wait(WAIT), 0)
                finally:
                    s.close()

    def test_a_key_typed_while_the_terminal_is_asked_is_kept(self):
        s = Session(self.folder, "wide", answers=False)
        try:
            s.keys("3")
            self.assertTrue(s.wait_for(SETTINGS_TITLE), s.text())
            self.assertIn(b"\x1b[6n", s.raw)
        finally:
            s.close()


if __name__ == "__main__":
    KALD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
