#!/usr/bin/env python3
"""What one stage of ./test ran, from ctest's JUnit report:

    tests/stage_summary.py STAGE REPORT SKIPPED

prints a line of counts and appends each skipped test, with its reason, to the file
SKIPPED as "STAGE: TEST: REASON" lines. Fails when no test ran: a stage whose tests were
all skipped, or which selected none (a missing report), tested nothing."""
import re
import sys
import xml.etree.ElementTree as ElementTree


def reason(output, message):
    # GoogleTest: "file:line: Skipped" and then the test's own words.
    said = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", output, re.S)
    if said and said.group(1).strip():
        return " ".join(said.group(1).split())
    lines = [line for line in output.splitlines() if line.strip()]
    return lines[-1].strip() if lines else message


def main():
    stage, report, skipped_file = sys.argv[1:4]
    try:
        suite = ElementTree.parse(report).getroot()
    except (OSError, ElementTree.ParseError):
        print(f"stage {stage}: no test ran")
        return 1
    cases = suite.findall("testcase")
    failed = [c for c in cases if c.get("status") == "fail"]
    skipped = [c for c in cases if c.find("skipped") is not None]
    ran = len(cases) - len(skipped)
    print(f"stage {stage}: {ran} tests ran, {len(failed)} failed, {len(skipped)} skipped")
    with open(skipped_file, "a", encoding="utf-8") as out:
        for case in skipped:
            message = case.find("skipped").get("message", "")
            output = case.findtext("system-out") or ""
            out.write(f"{stage}: {case.get('name')}: {reason(output, message)}\n")
    return 0 if ran > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
