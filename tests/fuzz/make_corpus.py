#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: one small case for each rule of the lists."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))


def screen(word, tcan, pwdcan, piece=0, failing=0, fail_at=0, read_size=0, indexed=True):
    head = bytes([piece | failing << 3 | read_size << 5, fail_at, len(word), len(tcan) & 255,
                  len(tcan) >> 8 | (0 if indexed else 0x80)])
    return head + word + tcan + pwdcan


def index(word, nodes, fragment=False, of_fragments=False, place=0):
    """An index's node area (in file order) and a word to screen by it."""
    return bytes([len(word) << 2 | of_fragments << 1 | fragment]) + word + bytes([place]) + nodes


def reader(word, data, piece=0, longest=255, read_size=0):
    return bytes([piece | read_size << 3, longest, len(word)]) + word + data


cases = {
    "screen": {
        "whole-word": screen(b"PassWord", b"alpha\r\npassword\r\n", b""),
        "fragment": screen(b"mypassword1", b"", b"zz\r\nSWO\r\n", piece=1),
        "lf-only": screen(b"two", b"one\ntwo\n", b"", piece=2),
        "last-line-no-end": screen(b"abc", b"abc", b"", piece=3),
        "lone-cr-end": screen(b"abc", b"abc\r", b""),
        "cr-inside": screen(b"ab\rcd", b"ab\rcd\r\n", b""),
        "cr-cr-lf": screen(b"x\r", b"x\r\r\n", b""),
        "nul-cut": screen(b"xaby", b"", b"ab\0cd\r\n", piece=1),
        "nul-first": screen(b"q", b"", b"\0zz\r\n"),
        "ctrl-z": screen(b"word", b"a\r\n\x1aword\r\n", b"\x1aor\r\n", piece=1),
        "empty-line": screen(b"q", b"", b"abc\r\n\r\nxyz\r\n"),
        "empty-word": screen(b"", b"x\r\n\r\n", b"\r\n"),
        "long-line": screen(b"k" * 200, b"k" * 200 + b"\r\n", b"k" * 254 + b"\r\n", read_size=1),
        "high-bytes": screen(b"\x90\xe9", b"\x82\r\n\x90\xe9\r\n", b""),
        "next-to-letters": screen(b"`{", b"@[\r\n", b"@\r\n"),
        "pwdcan-fails": screen(b"w", b"w\r\n", b"a\r\nb\r\nc\r\n", piece=1, failing=1, fail_at=4),
        "tcan-fails": screen(b"w", b"a\r\nb\r\nw\r\n", b"", piece=2, failing=2, fail_at=5),
        "match-before-failure": screen(b"word", b"", b"or\r\nzz\r\n", piece=1, failing=1, fail_at=6),
        "many-lines": screen(b"Xylo-Phon-Quie-Tude-Vexi",
                             b"".join(b"line%03d\r\n" % i for i in range(300)) + b"xylo-phon-quie-tude-vexi\r\n",
                             b"".join(b"frag%03d\r\n" % i for i in range(300)), read_size=3),
        "plain-fragment-test": screen(b"mypassword1", b"", b"zz\r\nSWO\r\n", piece=1, indexed=False),
        "utf8-mark": screen(b"password", b"\xef\xbb\xbfPassword\r\n", b"\xef\xbb\xbfzz\r\n", piece=1),
        "utf16": screen(b"hello", b"\xfe\xff\0p\0w", b"\xff\xfeh\0e\0\r\0\n\0"),
    },
    "reader": {
        "crlf": reader(b"abc", b"abc\r\ndef\nghi"),
        "cr-rules": reader(b"\r", b"\r\r\n\r\ra\rb\r", piece=1),
        "nul": reader(b"ab", b"ab\0cd\r\n\0x\nab\0", piece=2),
        "ctrl-z": reader(b"abc", b"abc\r\n\x1axyz\r\n", piece=1),
        "too-long": reader(b"abc", b"abcd\nabc\nab\r\n" + b"h" * 300 + b"\r\nab\r\n", longest=3, piece=3),
        "blocks": reader(b"aAb@", (b"aab\r\n" * 40 + b"\n\n\0a\r\n" + b"a" * 130 + b"\n") * 3, read_size=3),
        "high": reader(b"\x90\x82", b"\x90\r\n\x82\x90\r\n\xff\n", piece=1),
        "marks": reader(b"abc", b"\xef\xbb\xbfabc\r\n\xef\xbb\xbf\r\n", piece=1),
        "utf16": reader(b"pw", b"\xfe\xff\0p\0w", piece=1),
    },
    # Node areas as keblo-list index writes them, and nodes it never writes.
    "index": {
        "pass-word": index(b"PASS", b"Gssa\x04dCro\x01\x06wp\x01\x02E"),
        "pass-word-fragment": index(b"xwordx", b"Gssa\x04dCro\x01\x06wp\x01\x02E", fragment=True),
        "prefixes": index(b"abd", b"GcBbB\x05\x01ba\x01\x02E", fragment=True),
        "fragments-only": index(b"ab", b"G\x01\x01ba\x01\x02E", of_fragments=True),
        "empty-entry": index(b"", b"G"),
        "empty-set": index(b"a", b"H", fragment=True),
        "wide": index(b"\xe9t\xe9", b"G\x01\x01\x01fed\x01\x03Ecb\x0czCz\x10\xe9Ct\x01\x05"
                      b"\x14\x14\t\xe9zyxa\x01\x05E"),
        "from-start": index(b"ab", b"G\x00bIaI"),
        "edge-past-start": index(b"ab", b"\x09\x01b\x01aE", place=0),
        "long-varint": index(b"ab", b"G" + b"\xff" * 12 + b"aC"),
    },
}

for target, files in cases.items():
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
print("wrote the seed corpus", file=sys.stderr)
