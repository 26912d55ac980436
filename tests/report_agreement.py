#!/usr/bin/env python3
"""Checks a JSON Lines report (/J) against the text report of the same run.

    report_agreement.py TEXT JSONL [--codepage utf-8|cp1252] [--native] [--any-disk]

Every line of JSONL must be one JSON object (parsed by Python's json module,
which reads the escape of a lone surrogate as that unit) that the schema
(schema/report.schema.json) accepts, and the objects must tell what the text
tells, line for line: the run object the banner (and the heading), each
message, "Checking", stream and error object its line, the summary object
the summary's lines. The text lines are rebuilt from the objects by the
report's rules, written here from the README, not from the program: the
code page conversion (a lone surrogate is "?"; in cp1252 a character the
code page lacks may print as any one byte, the system's best fit), the
private-use characters of file names shown as what they stand for in every
path, and every control character of a name or path (below U+0020, U+007F,
U+0080 to U+009F) as the letter 0x1D0 above it. With --native every nativePath must name an existing file
(Linux: the escapes of U+DC80 to U+DCFF are the bytes they carry). With
--any-disk the disk's figures of the two runs may differ (a disk in use).
Prints what disagrees and exits 1; exits 0 when all agrees.
"""
import json
import os
import re
import sys

import jsonschema

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCHEMA = os.path.join(ROOT, "schema", "report.schema.json")

PUNCTUATION = '"*/<>?\\|'

# The line of a failure of DIDO's own around its path: (before, after), or
# (the whole line, None) for one without a path; None for the system's.
def own_line(obj):
    code = obj.get("code")
    return {
        "listing the file": ("Exception reading file ", "") if code is None else ("Error 7002", None),
        "listing the directory's streams":
            ("Exception reading directory ", "") if code is None else ("Error 7004", None),
        "walking the directory": ("Error 7101: ", ""),
        "visiting the entry": ('Could not open "', '" !'),
        "joining the entry's paths": ("Error 7001", None),
        "extending the directory's paths": ("Error 7003", None),
        "walking the subdirectory": ("Error 7005", None),
        "extending a path": ("Error 7201 ", None),
    }.get(obj["failed"])


class Pattern:
    """Expected text as a regular expression: exact bytes, a wildcard byte
    where the code page has no character of its own."""

    def __init__(self, codepage):
        self.codepage = codepage

    def narrow(self, text):
        out = b""
        for ch in text:
            if 0xD800 <= ord(ch) <= 0xDFFF:
                out += re.escape(b"?")
                continue
            try:
                out += re.escape(ch.encode(self.codepage))
            except UnicodeEncodeError:
                out += b"."
        return out

    @staticmethod
    def literal(text):
        return re.escape(text.encode("ascii"))


def printable(name):
    """A stream name as lines show it: each control character as the letter 0x1D0 above it."""
    return "".join(chr(ord(ch) + 0x1D0) if ord(ch) < 0x20 or 0x7F <= ord(ch) <= 0x9F else ch for ch in name)


def display(name):
    """A path as lines show it: private-use stand-ins as what they stand for, controls printable."""
    out = []
    for ch in name:
        c = ord(ch)
        if 0xF001 <= c <= 0xF01F:
            out.append(chr(c - 0xF000 + 0x1D0))
        elif 0xF020 <= c <= 0xF027:
            out.append(PUNCTUATION[c - 0xF020])
        else:
            out.append(ch)
    return printable("".join(out))


def ten_wide(number):
    return b"%10d" % number


def check(text_path, json_path, codepage, native, any_disk=False):
    problems = []
    with open(text_path, "rb") as f:
        text = f.read()
    with open(json_path, "rb") as f:
        data = f.read()
    if not text.endswith(b"\r\n"):
        problems.append("the text report does not end with CR LF")
    lines = text[:-2].split(b"\r\n") if text.endswith(b"\r\n") else text.split(b"\r\n")
    if data and not data.endswith(b"\n"):
        problems.append("the JSON report does not end with LF")
    try:
        data.decode("utf-8", "strict")
    except UnicodeDecodeError as e:
        problems.append("the JSON report is not UTF-8: %s" % e)
    with open(SCHEMA) as f:
        validator = jsonschema.Draft7Validator(json.load(f))
    objects = []
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        if b"\r" in raw:
            problems.append("JSON line %d holds a CR" % number)
        try:
            obj = json.loads(raw.decode("utf-8"))
        except ValueError as e:
            problems.append("JSON line %d is no JSON: %s" % (number, e))
            continue
        for error in validator.iter_errors(obj):
            problems.append("JSON line %d against the schema: %s" % (number, error.message))
        objects.append(obj)
    if problems:
        return problems

    p = Pattern(codepage)
    expected = []  # one regular expression per text line

    def line(*parts):
        expected.append(b"".join(parts))

    def disk_figure(number):
        return b" *[0-9]+" if any_disk else re.escape(ten_wide(number))

    run = objects[0] if objects and objects[0]["type"] == "run" else None
    if run is None:
        return ["the JSON report does not begin with the run object"]
    verbose = run["options"]["verbose"]
    line(b"")
    line(p.literal("DIDO version " + run["version"]))
    line(b"Copyright \\(c\\) 2026 the DIDO developers")
    line(b"This program lists files with alternate data streams \\(ADS\\)")
    line(b"Use DIDO on your own risk!")
    rest = objects[1:]
    heading_at = None
    for i, obj in enumerate(rest):
        kind = obj["type"]
        if kind == "message":
            line(p.narrow(display(obj["text"])))
            continue
        if heading_at is None:
            heading_at = i
            line(b"")
            resolved = p.narrow(display(run["target"]["resolved"]))
            line(b"Scanning directory ", resolved, b" with subdirectories" if run["options"]["subdirectories"] else b"")
            line(b"")
            line(re.escape(b"      size  ADS in file"))
            line(re.escape(b"----------  ---------------------------------"))
        if kind == "checking":
            line(b"Checking ", p.narrow(display(obj["path"])))
        elif kind == "stream":
            line(re.escape(ten_wide(obj["size"])), b"  ", p.narrow(display(obj["path"])), b":", p.narrow(printable(obj["stream"])))
        elif kind == "error":
            own = own_line(obj)
            if own is None:
                tail = b": " + p.narrow(obj["message"]) if verbose else b""
                line(p.literal("Error %d opening " % obj["code"]), p.narrow(display(obj["path"])), tail)
            elif own[1] is None:
                line(re.escape(own[0].encode("ascii")))
            else:
                line(re.escape(own[0].encode("ascii")), p.narrow(display(obj["path"])), re.escape(own[1].encode("ascii")))
        elif kind == "summary":
            if not obj["complete"]:
                line(b"")
                line(b"The following summary might be incorrect because there was at least one error!")
            line(b"")
            line(re.escape(ten_wide(obj["bytes"])), p.literal(" bytes in %d ADS listed" % obj["streams"]))
            for skipped in obj.get("skipped", []):
                line(re.escape(ten_wide(skipped["bytes"])), p.literal(" bytes in %d ADS with the name " % skipped["streams"]),
                     p.narrow(printable(skipped["name"])), b" skipped")
            if "allBytes" in obj:
                all_bytes = obj["allBytes"]
                line(re.escape(ten_wide(all_bytes["bytes"])), b" bytes \\(uncompressed\\) used by ",
                     p.narrow(display(run["target"]["resolved"])), b" and subdirectories" if all_bytes["subdirectories"] else b"")
                line(b"")
                disk = all_bytes["disk"]
                if disk is not None and "freeForAllUsers" in disk:
                    line(disk_figure(disk["total"]), b" total bytes available on this disk for current user")
                    line(disk_figure(disk["free"]), b" free bytes available on this disk for current user")
                    line(disk_figure(disk["freeForAllUsers"]), b" free bytes available on this disk for all users")
                elif disk is not None:
                    line(disk_figure(disk["total"]), b" total bytes on this disk")
                    line(disk_figure(disk["free"]), b" free bytes on this disk")
                line(b"")
            if i != len(rest) - 1:
                problems.append("objects follow the summary")
        else:
            problems.append("unknown object %r" % kind)
        if native and "nativePath" in obj:
            named = os.fsencode(obj["nativePath"])
            if obj.get("failed") == "listing the directory":
                named = os.path.dirname(named)  # the search pattern's directory
            if not os.path.lexists(named):
                problems.append("nativePath %r names nothing" % obj["nativePath"])
    if native and "nativePath" in run["target"] and not os.path.isdir(os.fsencode(run["target"]["nativePath"])):
        problems.append("the target's nativePath %r is no directory" % run["target"]["nativePath"])

    for number in range(max(len(lines), len(expected))):
        got = lines[number] if number < len(lines) else None
        want = expected[number] if number < len(expected) else None
        if got is None or want is None or not re.fullmatch(want, got, re.DOTALL):
            problems.append("line %d: text %r, objects give %r" % (number + 1, got, want))
            break
    return problems


def main():
    args = sys.argv[1:]
    codepage = "utf-8"
    native = False
    any_disk = "--any-disk" in args
    if any_disk:
        args.remove("--any-disk")
    if "--native" in args:
        native = True
        args.remove("--native")
    if "--codepage" in args:
        at = args.index("--codepage")
        codepage = args[at + 1]
        del args[at:at + 2]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(args[0], args[1], codepage, native, any_disk)
    for problem in problems:
        print("disagreement: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
