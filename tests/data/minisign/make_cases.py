#!/usr/bin/env python3
"""Writes cases.json: signature files made with the minisign CLI (Debian's /usr/bin/minisign) and
mutated, each with the CLI's own answer to `minisign -V` over the message under the public key.

The support tests read each file with the project's minisign reader and expect the same answer. Run
again (python3 make_cases.py) when the set of cases changes; the key is made afresh each time.
"""

import base64
import json
import os
import subprocess
import sys
import tempfile

MINISIGN = "/usr/bin/minisign"
MESSAGE = b"the release bytes\n"
TRUSTED = "timestamp:1700000000\tfile:release"
ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
LINE_NAMES = ["untrusted comment line", "signature line", "trusted comment line", "global signature line"]


def run(args):
    return subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL)


class Site:
    def __init__(self, folder):
        self.folder = folder
        self.pub = os.path.join(folder, "key.pub")
        self.key = os.path.join(folder, "key.key")
        self.message = os.path.join(folder, "message")
        if run([MINISIGN, "-G", "-W", "-p", self.pub, "-s", self.key]).returncode != 0:
            sys.exit("minisign -G failed")
        with open(self.message, "wb") as f:
            f.write(MESSAGE)
        self.count = 0

    def sign(self, *extra, trusted=TRUSTED):
        self.count += 1
        out = os.path.join(self.folder, "made-%d.minisig" % self.count)
        args = [MINISIGN, "-S", "-s", self.key, "-m", self.message, "-x", out, "-t", trusted, *extra]
        if run(args).returncode != 0:
            sys.exit("minisign -S failed: %r" % (extra,))
        with open(out, "rb") as f:
            return f.read()

    def answer(self, data):
        path = os.path.join(self.folder, "case.minisig")
        with open(path, "wb") as f:
            f.write(data)
        result = run([MINISIGN, "-V", "-p", self.pub, "-m", self.message, "-x", path])
        said = (result.stdout + result.stderr).decode("latin-1").strip().splitlines()
        return result.returncode == 0, said[0] if said else ""


def lines_of(data):
    parts = data.split(b"\n")
    assert len(parts) == 5 and parts[4] == b"", "a made file has four lines"
    return parts[:4]


def join(lines, end=b"\n", last=b"\n"):
    return end.join(lines) + last


def with_line(lines, index, value):
    out = list(lines)
    out[index] = value
    return out


def set_low_bits(line, back, bits, value):
    """The line with the low `bits` of the symbol `back` places from its end set to `value`."""
    position = len(line) - back
    symbol = ALPHABET.index(line[position:position + 1])
    symbol = (symbol & ~((1 << bits) - 1)) | value
    return line[:position] + ALPHABET[symbol:symbol + 1] + line[position + 1:]


def reencode(line, change):
    raw = bytearray(base64.b64decode(line))
    change(raw)
    return base64.b64encode(bytes(raw))


def main():
    cases = []
    names = set()

    with tempfile.TemporaryDirectory(prefix="minisign-cases-") as folder:
        site = Site(folder)

        def add(name, data):
            assert name not in names, name
            names.add(name)
            verifies, said = site.answer(data)
            cases.append({"name": name, "file": base64.b64encode(data).decode(), "verifies": verifies,
                          "minisign": said})

        prehashed = site.sign()
        legacy = site.sign("-l")
        base = lines_of(prehashed)

        add("as made, prehashed", prehashed)
        add("as made, legacy", legacy)
        add("legacy with CR LF line ends", join(lines_of(legacy), b"\r\n", b"\r\n"))
        add("legacy with a space after the signature", join(with_line(lines_of(legacy), 1, lines_of(legacy)[1] + b" ")))

        # Around each line: the blanks and controls a reader might strip, and what comes after a CR or a NUL.
        arounds = [
            ("a space before", lambda l: b" " + l),
            ("a tab before", lambda l: b"\t" + l),
            ("a CR before", lambda l: b"\r" + l),
            ("a space after", lambda l: l + b" "),
            ("a tab after", lambda l: l + b"\t"),
            ("a CR after", lambda l: l + b"\r"),
            ("two CRs after", lambda l: l + b"\r\r"),
            ("a CR and a letter after", lambda l: l + b"\rx"),
            ("a NUL after", lambda l: l + b"\0"),
            ("a NUL and letters after", lambda l: l + b"\0xyz"),
            ("a vertical tab after", lambda l: l + b"\v"),
            ("a form feed after", lambda l: l + b"\f"),
            ("a no-break space after", lambda l: l + b"\xc2\xa0"),
            ("a letter after", lambda l: l + b"x"),
            ("four letters after", lambda l: l + b"AAAA"),
        ]
        for index, line_name in enumerate(LINE_NAMES):
            for what, change in arounds:
                add("%s with %s" % (line_name, what), join(with_line(base, index, change(base[index]))))

        # Line ends and the lines around the four.
        add("CR LF line ends", join(base, b"\r\n", b"\r\n"))
        add("CR LF line ends but the last", join(base, b"\r\n", b"\n"))
        add("no line end after the last line", join(base, last=b""))
        add("a CR but no LF after the last line", join(base, last=b"\r"))
        add("CR line ends only", join(base, b"\r", b"\r"))
        add("only three lines", join(base[:3]))
        add("only three lines and no line end", join(base[:3], last=b""))
        add("empty file", b"")
        add("a blank line first", b"\n" + prehashed)
        add("a byte order mark first", b"\xef\xbb\xbf" + prehashed)
        for index in range(3):
            lines = list(base)
            lines.insert(index + 1, b"")
            add("a blank line after the %s" % LINE_NAMES[index], join(lines))
        add("a blank line after the last line", prehashed + b"\n")
        add("blank lines after the last line", prehashed + b"\n\n\n")
        add("blanks on a line after the last line", prehashed + b" \t\n")
        add("a line of text after the last line", prehashed + b"more\n")
        add("text without a line end after the last line", prehashed + b"more")
        add("the file twice", prehashed + prehashed)
        add("signature and untrusted comment lines swapped", join([base[1], base[0], base[2], base[3]]))
        add("trusted comment and global signature lines swapped", join([base[0], base[1], base[3], base[2]]))

        # The comment lines' own words.
        untrusted_prefix = b"untrusted comment: "
        trusted_prefix = b"trusted comment: "
        for what, line in [
            ("an empty untrusted comment", untrusted_prefix),
            ("untrusted comment without its space", b"untrusted comment:"),
            ("untrusted comment in capitals", b"Untrusted comment: x"),
            ("untrusted comment with two spaces", b"untrusted  comment: x"),
            ("untrusted comment holding a CR", untrusted_prefix + b"a\rb"),
            ("untrusted comment holding a NUL", untrusted_prefix + b"a\0b"),
            ("untrusted comment holding UTF-8", untrusted_prefix + "é ✓".encode()),
            ("untrusted comment holding a stray byte", untrusted_prefix + b"a\xffb"),
            ("untrusted comment prefix broken by a CR", b"untrusted\r comment: x"),
        ]:
            add(what, join(with_line(base, 0, line)))
        for what, line in [
            ("trusted comment without its space", b"trusted comment:" + TRUSTED.encode()),
            ("trusted comment in capitals", b"Trusted comment: " + TRUSTED.encode()),
            ("trusted comment with a space more", trusted_prefix + b" " + TRUSTED.encode()),
            ("trusted comment cut short", trusted_prefix + TRUSTED.encode()[:-1]),
            ("trusted comment with a letter more", trusted_prefix + TRUSTED.encode() + b"x"),
            ("trusted comment prefix broken by a CR", b"trusted\r comment: " + TRUSTED.encode()),
        ]:
            add(what, join(with_line(base, 2, line)))

        # Line lengths at the reference's bounds: an untrusted comment line holds 1,022 bytes before its
        # line end, a trusted comment line 8,190.
        for total in (1021, 1022, 1023, 1024, 4096):
            line = untrusted_prefix + b"u" * (total - len(untrusted_prefix))
            add("untrusted comment line of %d bytes" % total, join(with_line(base, 0, line)))
            add("untrusted comment line of %d bytes and CR LF" % total, join(with_line(base, 0, line + b"\r")))
        longest = site.sign(trusted="t" * 4077)
        add("trusted comment of 4077 bytes, the longest minisign signs", longest)
        long_lines = lines_of(longest)
        for total in (8190, 8191, 8192):
            line = trusted_prefix + b"t" * (total - len(trusted_prefix))
            add("trusted comment line of %d bytes" % total, join(with_line(long_lines, 2, line)))
            line = long_lines[2] + b"\r" + b"t" * (total - len(long_lines[2]) - 1)
            add("signed trusted comment, a CR and letters to %d bytes" % total, join(with_line(long_lines, 2, line)))

        # Base64 of the two signature lines.
        sig, glob = base[1], base[3]
        for value in range(4):
            add("signature line with unused bits %d" % value, join(with_line(base, 1, set_low_bits(sig, 2, 2, value))))
        for value in (0, 1, 8, 15):
            add("global signature line with unused bits %d" % value,
                join(with_line(base, 3, set_low_bits(glob, 3, 4, value))))
        for index, line in ((1, sig), (3, glob)):
            name = LINE_NAMES[index]
            add("%s without its padding" % name, join(with_line(base, index, line.rstrip(b"="))))
            add("%s with a padding sign more" % name, join(with_line(base, index, line + b"=")))
            add("%s with padding made a letter" % name, join(with_line(base, index, line.replace(b"=", b"A"))))
            add("%s with a padding sign inside" % name, join(with_line(base, index, line[:8] + b"=" + line[9:])))
            add("%s with a quad of padding inside" % name, join(with_line(base, index, line[:8] + b"====" + line[12:])))
            add("%s with a URL-safe letter" % name, join(with_line(base, index, line[:8] + b"-" + line[9:])))
            add("%s with a stray byte" % name, join(with_line(base, index, line[:8] + b"\xc3" + line[9:])))
            add("%s with a space inside" % name, join(with_line(base, index, line[:8] + b" " + line[8:])))
            add("%s four letters short" % name, join(with_line(base, index, line[4:])))
            add("%s empty" % name, join(with_line(base, index, b"")))
        add("signature line of the legacy kind on a prehashed signature",
            join(with_line(base, 1, reencode(sig, lambda raw: raw.__setitem__(1, ord("d"))))))
        add("signature line of an unknown kind", join(with_line(base, 1, reencode(sig, lambda raw: raw.__setitem__(1, ord("x"))))))
        add("signature line with another key id", join(with_line(base, 1, reencode(sig, lambda raw: raw.__setitem__(2, raw[2] ^ 1)))))
        add("signature line of the legacy signature", join(with_line(base, 1, lines_of(legacy)[1])))

        # Every byte of the file, one bit changed.
        position = 0
        for index, line in enumerate(base):
            for column in range(len(line) + 1):
                flipped = bytearray(prehashed)
                flipped[position] ^= 1
                where = "line end" if column == len(line) else "byte %d" % (column + 1)
                add("low bit of the %s of the %s" % (where, LINE_NAMES[index]), bytes(flipped))
                position += 1

        with open(site.pub, "rb") as f:
            key = f.read().decode()

    table = {
        "made_by": run([MINISIGN, "-v"]).stdout.decode().strip() or "minisign",
        "key": key,
        "message": MESSAGE.decode(),
        "cases": cases,
    }
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "cases.json"), "w") as f:
        json.dump(table, f, indent=1, ensure_ascii=True)
        f.write("\n")
    print("%d cases, %d verify" % (len(cases), sum(c["verifies"] for c in cases)))


if __name__ == "__main__":
    main()
