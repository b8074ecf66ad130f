#!/usr/bin/env python3
"""Puts known faults into a scratch copy of the tree one at a time and runs the test suite
after each; lists the faults that no test noticed.

    tools/mutation/mutate.py                 every mutant of tools/mutation/mutants.txt
    tools/mutation/mutate.py ID...           only these
    tools/mutation/mutate.py --check         only check that every pattern still matches
    tools/mutation/mutate.py --list          the mutants and what each breaks
    tools/mutation/mutate.py --shard 2/3     every third mutant from the second on (three runs
                                             side by side, each with its own --work, share the table)

The scratch tree (a copy of the working tree's files, uncommitted changes included) and its
build directory live in --work (default: build-mutation/ beside the sources, ignored by git).
They are kept between runs: the first run configures and builds everything once, every later
build is incremental, so a mutant costs one recompiled file plus the relinks and the suite.

A mutant's suite stops at its first failing test. The test that caught each mutant is kept in
--work (caught-by.txt) and runs alone first the next time; only when it passes does the whole
suite run, so a repeated run costs little more than one build and one test per mutant. A mutant that makes a test hang stops the
run once that test has taken 5 times as long as it took in the unmutated suite (at least 20 s;
--test-timeout sets one limit for all), or the whole suite 10 times as long as the unmutated
one (at least 120 s; --suite-timeout), and counts as caught.

Exit status: 0 when every mutant that changes behaviour was caught; 1 when one survived (or a
mutant marked equivalent was caught, which means its note is wrong); 2 when the table does not
fit the code any more (a pattern that no longer matches, or matches a different number of
times than the table says), a mutant does not build, or the unmutated suite fails.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TABLE = os.path.join(HERE, "mutants.txt")
FIELDS = ("id", "file", "find", "occurrence", "replace", "breaks", "equivalent")


class TableError(Exception):
    pass


def unescape(value):
    """\\n, \\t and \\\\ in a table value; nothing else is special."""
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            nxt = value[i + 1]
            if nxt in "nt\\":
                out.append({"n": "\n", "t": "\t", "\\": "\\"}[nxt])
                i += 2
                continue
        out.append(c)
        i += 1
    return "".join(out)


def read_table(path):
    """Mutants are blocks of `field: value` lines separated by blank lines; # starts a comment
    line. A value is everything after the colon and one space, escapes as in unescape()."""
    mutants, current, line_no = [], {}, 0
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for raw in lines + [""]:
        line_no += 1
        if raw.startswith("#"):
            continue
        if raw.strip() == "":
            if current:
                mutants.append(current)
                current = {}
            continue
        key, sep, value = raw.partition(":")
        if not sep or key not in FIELDS:
            raise TableError(f"{path}:{line_no}: expected one of {', '.join(FIELDS)} followed by a colon")
        if key in current:
            raise TableError(f"{path}:{line_no}: {key} given twice")
        if value.startswith(" "):
            value = value[1:]
        current[key] = value if key in ("id", "file", "breaks", "equivalent", "occurrence") else unescape(value)
        current.setdefault("line", line_no)
    seen = set()
    for m in mutants:
        for key in ("id", "file", "find", "replace", "breaks"):
            if key not in m:
                raise TableError(f"{path}:{m['line']}: mutant without {key}")
        if m["id"] in seen:
            raise TableError(f"{path}:{m['line']}: id {m['id']} used twice")
        seen.add(m["id"])
        if m["find"] == m["replace"]:
            raise TableError(f"{path}:{m['line']}: {m['id']} replaces its pattern by itself")
        occ = m.get("occurrence", "1/1")
        try:
            which, total = (int(x) for x in occ.split("/"))
        except ValueError:
            raise TableError(f"{path}:{m['line']}: occurrence must be N/M (the Nth of exactly M matches)")
        if not 1 <= which <= total:
            raise TableError(f"{path}:{m['line']}: occurrence {occ} is out of range")
        m["which"], m["total"] = which, total
    return mutants


def apply(mutant, text):
    """The text with the mutant applied; raises TableError when the pattern does not match
    exactly as often as the table says."""
    count = text.count(mutant["find"])
    if count != mutant["total"]:
        raise TableError(
            f"{mutant['id']}: the pattern occurs {count} times in {mutant['file']}, the table says "
            f"{mutant['total']}; update the mutant to the code as it stands")
    at = -1
    for _ in range(mutant["which"]):
        at = text.index(mutant["find"], at + 1)
    return text[:at] + mutant["replace"] + text[at + len(mutant["find"]):]


def check_all(mutants, root):
    problems = []
    for m in mutants:
        path = os.path.join(root, m["file"])
        try:
            with open(path, encoding="utf-8") as f:
                apply(m, f.read())
        except FileNotFoundError:
            problems.append(f"{m['id']}: {m['file']} does not exist")
        except TableError as e:
            problems.append(str(e))
    return problems


def tree_files(root):
    """The files git would commit from the working tree: tracked and untracked, minus ignored."""
    out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, capture_output=True).stdout
    return [p for p in out.decode().split("\0") if p and os.path.isfile(os.path.join(root, p))]


def sync(root, scratch):
    """Mirrors the working tree into the scratch copy; files whose bytes are unchanged are left
    alone so that their timestamps keep the build incremental."""
    wanted = set(tree_files(root))
    for rel in wanted:
        src, dst = os.path.join(root, rel), os.path.join(scratch, rel)
        with open(src, "rb") as f:
            data = f.read()
        if os.path.exists(dst):
            with open(dst, "rb") as f:
                if f.read() == data:
                    continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(dst, "wb") as f:
            f.write(data)
        shutil.copymode(src, dst)
    for dirpath, _, names in os.walk(scratch):
        for name in names:
            rel = os.path.relpath(os.path.join(dirpath, name), scratch)
            if rel not in wanted:
                os.remove(os.path.join(dirpath, name))


def run(cmd, log):
    """The command's exit status; an interrupted run stops it, with every process it started."""
    with open(log, "w") as f:
        proc = subprocess.Popen(cmd, stdout=f, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            return proc.wait()
        except BaseException:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise


START_LINE = re.compile(r"^\s*Start\s+(\d+): (\S+)")
END_LINE = re.compile(r"Test\s+#(\d+): (\S+) \.*\**\s*(\S.*?)\s+([0-9.]+) sec")


class SuiteRun:
    """How a run of the suite ended: its exit status (None when it was stopped), the test that
    ran past the per-test limit (or None), and the seconds each finished test took."""

    def __init__(self):
        self.status = None
        self.hung_test = None
        self.hung_limit = None
        self.suite_timed_out = False
        self.durations = {}


class TestLimits:
    """How long each test of a mutant's suite may run: 5 times what it took in the unmutated
    suite, at least 20 s; a test that suite did not time, 5 times its slowest, at least 30 s;
    or one limit for all (--test-timeout)."""

    def __init__(self, durations, fixed=0):
        self.durations = durations
        self.fixed = fixed
        self.unknown = max(30, int(5 * max(durations.values(), default=0.0)))

    def of(self, name):
        if self.fixed:
            return self.fixed
        own = self.durations.get(name)
        return self.unknown if own is None else max(20, int(5 * own))


def run_suite(cmd, log, limits=None, suite_limit=None, append=False):
    """Runs ctest with a time limit of its own for every single test: ctest announces each test
    as it starts ("Start N: name") and as it ends, and a test still running past its limit
    (limits.of(name)) stops the whole run (with every process it started). A mutant that makes
    one test hang therefore costs that limit, not the test's own ten-minute timeout."""
    result = SuiteRun()
    running, lock = {}, threading.Lock()
    with open(log, "a" if append else "w") as f:
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                                text=True, errors="replace", bufsize=1)

        def reader():
            for line in proc.stdout:
                f.write(line)
                now = time.monotonic()
                started, ended = START_LINE.match(line), END_LINE.search(line)
                with lock:
                    if started:
                        running[started.group(1)] = (started.group(2), now)
                    elif ended:
                        running.pop(ended.group(1), None)
                        result.durations[ended.group(2)] = float(ended.group(4))

        thread = threading.Thread(target=reader, daemon=True)
        thread.start()
        begin = time.monotonic()
        try:
            while proc.poll() is None:
                time.sleep(0.5)
                now = time.monotonic()
                with lock:
                    late = [name for name, since in running.values()
                            if limits is not None and now - since > limits.of(name)]
                if late or (suite_limit is not None and now - begin > suite_limit):
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                    result.hung_test = late[0] if late else None
                    result.hung_limit = limits.of(late[0]) if late else None
                    result.suite_timed_out = not late
                    break
            else:
                result.status = proc.returncode
        except BaseException:
            # Interrupted: nothing this run started may outlive it.
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise
        finally:
            thread.join(timeout=5)
            if result.hung_test is not None:
                f.write(f"\nmutate.py: {result.hung_test} ran past {result.hung_limit} s; the run was stopped\n")
    return result


def build(build_dir, jobs, log):
    return run(["cmake", "--build", build_dir, "-j", str(jobs)], log) == 0


def failed_tests(log):
    """The names ctest lists after "The following tests FAILED:"."""
    names, listing = [], False
    with open(log, errors="replace") as f:
        for line in f:
            if line.startswith("The following tests FAILED"):
                listing = True
                continue
            if listing and " - " in line:
                # A parameterised test's name goes on with "  # GetParam() = ...", addresses included.
                names.append(line.split(" - ", 1)[1].split(" (")[0].split(" # ")[0].strip())
    return names


def read_catchers(path):
    """The test that caught each mutant last time: {mutant id: test name}."""
    catchers = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                mutant, _, test = line.rstrip("\n").partition(" ")
                if test:
                    catchers[mutant] = test.split(" # ")[0].strip()
    except FileNotFoundError:
        pass
    return catchers


def write_catchers(path, catchers):
    with open(path + ".new", "w", encoding="utf-8") as f:
        for mutant in sorted(catchers):
            f.write(f"{mutant} {catchers[mutant]}\n")
    os.replace(path + ".new", path)


def judge(suite, log, limit):
    """(outcome, detail, the test that caught the mutant or None) of one run of the suite."""
    if suite.hung_test is not None:
        return "caught", f"{suite.hung_test} hung past {suite.hung_limit} s", suite.hung_test
    if suite.status is None:
        return "caught", f"suite hung past {limit} s", None
    if suite.status != 0:
        names = failed_tests(log)
        detail = ", ".join(names[:3]) + (f" and {len(names) - 3} more" if len(names) > 3 else "")
        return "caught", detail, names[0] if names else None
    return "survived", "", None


def forget_test_costs(build_dir):
    """ctest starts the tests that took longest last time first; without that record it starts
    them in the order they are declared, codec tests first, so that --stop-on-failure ends a
    codec mutant's run before the slow tests of the tool have begun."""
    try:
        os.remove(os.path.join(build_dir, "Testing", "Temporary", "CTestCostData.txt"))
    except FileNotFoundError:
        pass


def main():
    # A stopped run still writes the mutated file back (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("ids", nargs="*", help="run only these mutants")
    ap.add_argument("--check", action="store_true", help="only check that every pattern matches")
    ap.add_argument("--list", action="store_true", help="list the mutants")
    ap.add_argument("--work", default=os.path.join(SOURCE, "build-mutation"), help="scratch tree and build")
    ap.add_argument("--jobs", type=int, default=8, help="build and test jobs (default 8)")
    ap.add_argument("--suite-timeout", type=int, default=0,
                    help="seconds a mutant's suite may take before it counts as hung (default: 10 x the "
                         "unmutated suite, at least 120)")
    ap.add_argument("--test-timeout", type=int, default=0,
                    help="seconds any one test of a mutant's suite may take before it counts as hung "
                         "(default: 5 x what that test took in the unmutated suite, at least 20)")
    ap.add_argument("--shard", default="1/1",
                    help="K/N: run only every Nth mutant of the table starting with the Kth, so that N runs "
                         "(each with its own --work) share the table")
    args = ap.parse_args()

    try:
        mutants = read_table(TABLE)
    except TableError as e:
        print(f"error: {e}", file=sys.stderr)
        return 2
    try:
        shard, shards = (int(x) for x in args.shard.split("/"))
        if not 1 <= shard <= shards:
            raise ValueError
    except ValueError:
        print("error: --shard must be K/N with 1 <= K <= N", file=sys.stderr)
        return 2
    if args.ids:
        known = {m["id"] for m in mutants}
        unknown = [i for i in args.ids if i not in known]
        if unknown:
            print(f"error: no mutant named {', '.join(unknown)}", file=sys.stderr)
            return 2
        mutants = [m for m in mutants if m["id"] in args.ids]

    mutants = mutants[shard - 1::shards]
    if args.list:
        for m in mutants:
            note = f"  [equivalent: {m['equivalent']}]" if "equivalent" in m else ""
            print(f"{m['id']:32} {m['file']}\n{'':32} {m['breaks']}{note}")
        return 0

    problems = check_all(mutants, SOURCE)
    if problems:
        for p in problems:
            print(f"error: {p}", file=sys.stderr)
        print(f"{len(problems)} mutant(s) no longer fit the code; nothing was run", file=sys.stderr)
        return 2
    if args.check:
        print(f"all {len(mutants)} patterns match")
        return 0

    work = os.path.abspath(args.work)
    scratch = os.path.join(work, "src")
    build_dir = os.path.join(work, "build")
    logs = os.path.join(work, "logs")
    os.makedirs(scratch, exist_ok=True)
    os.makedirs(logs, exist_ok=True)
    sync(SOURCE, scratch)

    # The unmutated tree first: it must build and pass, or every mutant would look caught.
    print(f"scratch tree {scratch}; building and testing it unchanged", flush=True)
    if run(["cmake", "-S", scratch, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DKWO_BUILD_EXAMPLES=OFF",
            "-DKWO_BUILD_BENCHMARKS=OFF", "-DKWO_WERROR=OFF"], os.path.join(logs, "configure.log")) != 0:
        print(f"error: configuring the scratch tree failed, see {logs}/configure.log", file=sys.stderr)
        return 2
    if not build(build_dir, args.jobs, os.path.join(logs, "baseline-build.log")):
        print(f"error: the unmutated scratch tree does not build, see {logs}/baseline-build.log", file=sys.stderr)
        return 2
    ctest = ["ctest", "--test-dir", build_dir, "-j", str(args.jobs), "--output-on-failure"]
    start = time.monotonic()
    unmutated = run_suite(ctest, os.path.join(logs, "baseline-test.log"))
    if unmutated.status != 0:
        print(f"error: the unmutated suite fails, see {logs}/baseline-test.log", file=sys.stderr)
        return 2
    baseline = time.monotonic() - start
    limit = args.suite_timeout or max(120, int(10 * baseline))
    test_limits = TestLimits(unmutated.durations, args.test_timeout)
    slowest = max(unmutated.durations.values(), default=0.0)
    print(f"unchanged suite passes in {baseline:.0f} s (slowest test {slowest:.0f} s); {len(mutants)} mutants; "
          f"a mutant's suite may take {limit} s", flush=True)

    catchers_path = os.path.join(work, "caught-by.txt")
    catchers = read_catchers(catchers_path)
    results = []
    for m in mutants:
        path = os.path.join(scratch, m["file"])
        with open(path, encoding="utf-8") as f:
            original = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(apply(m, original))
        log = os.path.join(logs, m["id"] + ".log")
        start = time.monotonic()
        try:
            if not build(build_dir, args.jobs, log):
                outcome, detail = "no build", f"see {log}"
            else:
                outcome = "survived"
                if m["id"] in catchers:
                    # The test that caught it last time first: usually it catches it again.
                    only = ctest + ["-R", "^" + re.escape(catchers[m["id"]]) + "( |$)"]
                    outcome, detail, catcher = judge(run_suite(only, log, test_limits, limit, append=True), log, limit)
                if outcome == "survived":
                    forget_test_costs(build_dir)
                    suite = run_suite(ctest + ["--stop-on-failure"], log, test_limits, limit, append=True)
                    outcome, detail, catcher = judge(suite, log, limit)
                if catcher is not None:
                    catchers[m["id"]] = catcher
                else:
                    catchers.pop(m["id"], None)
                write_catchers(catchers_path, catchers)
        finally:
            # Written back with a fresh timestamp: the next build recompiles it unmutated.
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
        if "equivalent" in m:
            outcome = "equivalent" if outcome == "survived" else outcome + " (marked equivalent)"
        seconds = time.monotonic() - start
        results.append((m, outcome, detail))
        print(f"{m['id']:32} {outcome:28} {seconds:5.0f} s  {detail}", flush=True)

    # Leave the scratch build matching the tree, so the next run starts incremental.
    build(build_dir, args.jobs, os.path.join(logs, "restore-build.log"))

    survivors = [m for m, o, _ in results if o == "survived"]
    wrong_notes = [m for m, o, _ in results if o.endswith("(marked equivalent)")]
    broken = [m for m, o, _ in results if o.startswith("no build")]
    counts = {k: sum(1 for _, o, _ in results if o == k) for k in ("caught", "survived", "equivalent")}
    print(f"\n{counts['caught']} caught, {counts['survived']} survived, {counts['equivalent']} equivalent"
          f" (of {len(results)})")
    for m in survivors:
        print(f"SURVIVED {m['id']}: {m['file']}: {m['breaks']}")
    for m in wrong_notes:
        print(f"CAUGHT BUT MARKED EQUIVALENT {m['id']}: the note is wrong, fix the table")
    for m in broken:
        print(f"DOES NOT BUILD {m['id']}: fix the replacement")
    if broken:
        return 2
    return 1 if survivors or wrong_notes else 0


if __name__ == "__main__":
    sys.exit(main())
