#!/usr/bin/env python3
"""Names each failing test of a CTest run: ./tools/test_summary.py BUILD_FOLDER

Reads CTest's JUnit file (BUILD_FOLDER/junit.xml) for the shards that failed and each
shard's GoogleTest report (BUILD_FOLDER/test-results/<shard>.xml) for the tests in it.
A failing shard without a failing test crashed, timed out or failed at its exit (a leak
report, for one); that and a failing test that is no GoogleTest program are named alone,
their output above tells why.
"""
import datetime
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# Control characters that XML 1.0 does not allow, raw or as character references; a failure
# message that quotes a console's output (its colours) holds them.
CONTROL = re.compile(r"[\x00-\x08\x0b\x0c\x0e-\x1f]|&#(?:x0*(?:[0-8bcefBCEF]|1[0-9a-fA-F])|0*(?:[0-8]|1[1-2]|1[4-9]|2[0-9]|3[01]));")


def root_of(path):
    """The report's root element, read with the characters XML does not allow replaced."""
    with open(path, "rb") as stream:
        text = stream.read().decode("utf-8", "replace")
    return ElementTree.fromstring(CONTROL.sub("?", text))


def run_start(junit):
    """When the CTest run began, in seconds since the epoch (local time in the file)."""
    stamp = root_of(junit).get("timestamp")
    return datetime.datetime.fromisoformat(stamp).timestamp() if stamp else 0


def failed_shards(junit):
    shards = []
    for case in root_of(junit).iter("testcase"):
        if case.get("status") not in ("run", "notrun") or case.find("failure") is not None:
            shards.append((case.get("name"), case.get("status") or "failed"))
    return shards


def failed_tests(report):
    tests = []
    for case in root_of(report).iter("testcase"):
        failure = case.find("failure")
        if failure is not None:
            where = (failure.get("message") or "").split("\n", 1)[0]
            tests.append(f"{case.get('classname')}.{case.get('name')}  {where}")
    return tests


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "."
    junit = os.path.join(build, "junit.xml")
    if not os.path.exists(junit):
        print(f"test summary: no {junit}")
        return 1
    shards = failed_shards(junit)
    if not shards:
        return 0
    # A shard that ended early leaves no report, or one of an earlier run: that one is not read.
    start = run_start(junit) - 1
    print(f"\n{len(shards)} failing test process(es):")
    for name, status in shards:
        report = os.path.join(build, "test-results", name + ".xml")
        fresh = os.path.exists(report) and os.path.getmtime(report) >= start
        tests = failed_tests(report) if fresh else []
        if tests:
            print(f"  {name}:")
            for test in tests:
                print(f"    {test}")
        else:
            print(f"  {name}: {status}, no failing GoogleTest test named: see its output above")
    return 0


if __name__ == "__main__":
    sys.exit(main())
