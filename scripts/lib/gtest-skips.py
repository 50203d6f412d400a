#!/usr/bin/env python3
"""Lists the skipped cases in GoogleTest's XML reports: one line each, "Suite.Case<TAB>message".
A run of no case at all (its filter matched none) is listed as its program, "PROGRAM<TAB>message":
it checked nothing, so it passes only where a skip would.

gtest-skips.py [--expect PROGRAM]... [--ctest-json FILE] REPORT...: the reports a phase's programs
wrote (GTEST_OUTPUT=xml:DIR/). Listings written by --gtest_list_tests carry no result and are passed
over. Exits 2 when a report can't be read, so a phase whose reports are broken can't pass for one
without skips, and 3 when a GoogleTest program of the phase left no report of its run: each
--expect names one run of PROGRAM, and --ctest-json (ctest's --show-only=json-v1 of the phase) one
for each entry that runs a GoogleTest program.
"""
import argparse
import collections
import json
import os
import re
import sys
import xml.etree.ElementTree as ET


def program_name(path: str) -> str:
    name = os.path.basename(path)
    return name[:-4] if name.lower().endswith(".exe") else name


def ctest_programs(path: str) -> list:
    """The GoogleTest program of each entry that runs: the word before its first --gtest option."""
    with open(path, encoding="utf-8") as f:
        listing = json.load(f)
    programs = []
    for test in listing.get("tests", []):
        properties = {p.get("name"): p.get("value") for p in test.get("properties", [])}
        if properties.get("DISABLED"):
            continue
        command = test.get("command") or []
        for i, word in enumerate(command):
            if word.startswith("--gtest") and i > 0:
                programs.append(program_name(command[i - 1]))
                break
    return programs


def report_program(path: str) -> str:
    """GoogleTest names a report after its program, and "PROGRAM_N" when that name is taken."""
    return re.sub(r"_\d+$", "", os.path.splitext(os.path.basename(path))[0])


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--ctest-json")
    parser.add_argument("reports", nargs="*")
    args = parser.parse_args()
    expected = list(args.expect)
    if args.ctest_json:
        try:
            expected += ctest_programs(args.ctest_json)
        except (OSError, ValueError) as e:
            print(f"gtest-skips.py: can't read ctest's list {args.ctest_json}: {e}", file=sys.stderr)
            return 2

    status = 0
    runs = collections.Counter()
    for path in args.reports:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"gtest-skips.py: can't read {path}: {e}", file=sys.stderr)
            status = 2
            continue
        # A run's report has a time stamp; a listing has none.
        if root.get("timestamp") is None:
            continue
        program = report_program(path)
        runs[program] += 1
        # A disabled case is in the report too, as not run.
        if not any(case.get("status") == "run" for case in root.iter("testcase")):
            print(f"{program}\tran no case")
        for case in root.iter("testcase"):
            if case.get("result") != "skipped":
                continue
            skipped = case.find("skipped")
            message = skipped.get("message", "") if skipped is not None else ""
            # gtest writes "file:line" (and, in some versions, "Skipped") before GTEST_SKIP()'s
            # text, whose first line is enough here.
            lines = message.splitlines()
            if lines and re.search(r":\d+$", lines[0]):
                lines = lines[1:]
            if lines and lines[0] == "Skipped":
                lines = lines[1:]
            reason = lines[0].strip() if lines else ""
            print(f"{case.get('classname')}.{case.get('name')}\t{reason}")

    for program, count in collections.Counter(expected).items():
        if runs[program] < count:
            print(f"gtest-skips.py: {program} left {runs[program]} report(s) of {count} run(s); "
                  "its skips can't be checked", file=sys.stderr)
            status = status or 3
    return status


if __name__ == "__main__":
    sys.exit(main())
