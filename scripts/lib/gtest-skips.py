#!/usr/bin/env python3
"""Lists the skipped cases in GoogleTest's XML reports: one line each, "Suite.Case<TAB>message".

gtest-skips.py REPORT...: the reports a phase's programs wrote (GTEST_OUTPUT=xml:DIR/). Listings
written by --gtest_list_tests carry no result and are passed over. Exits 2 when a report can't be
read, so a phase whose reports are broken can't pass for one without skips.
"""
import re
import sys
import xml.etree.ElementTree as ET


def main() -> int:
    status = 0
    for path in sys.argv[1:]:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"gtest-skips.py: can't read {path}: {e}", file=sys.stderr)
            status = 2
            continue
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
    return status


if __name__ == "__main__":
    sys.exit(main())
