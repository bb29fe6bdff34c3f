#!/usr/bin/env python3
"""Patterns at Go's nesting boundary, decided here and by Go's regexp/syntax, and the two verdicts compared.

Families of nested levels are drawn from a seeded generator (captures, non-capturing groups,
concatenations, alternations whose alternatives share a prefix or a leading class, repetitions, classes,
single characters alternated, case folding), each around an inner pattern. Go finds, per family, the
least level count it refuses as nesting too deeply; the patterns of a few counts either side of it are
then decided by Go and by `core-probe decide` under a policy that matches the pattern taken from the
call. Go is a measuring instrument here only: nothing in the build or the tests needs it.

  bench/go_nesting/compare.py --core-probe build/dev/tools/core-probe/core-probe [--seed 93] [--families 400]
"""

import argparse
import concurrent.futures
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# (open, close): one level wraps what is inside it as open + inside + close.
WRAPPERS = [
    ("(", ")"), ("(?:", ")"), ("(?:x", ")"), ("x(?:", ")"), ("(?:", "y)"), ("(?:", "|y)"),
    ("(?:y|", ")"), ("(?:", ")*"), ("(?:", ")+?"), ("(?:", "){2}"), ("(?:", "){1,3}"),
    ("(?:a", "c|ab)"), ("(?:ab", "|a)"), ("(?:a", "|a)"), ("(?:a", "|ab)"), ("(?:abc", "|abde)"),
    ("(?:[ab]", "|[ab]y)"), ("(?:[ab]", "x|[ab]yz)"), ("(?:", "|b|c)"), ("(?:a|b|", ")"),
    ("(?i:", ")"), ("(?i:a", "|A)"), ("(?:a{2}", "|a{2}b)"), ("(?:\\pL", "|\\pLx)"), ("(?:.", "|.x)"),
    ("(?:^", "|^x)"), ("(?:a", ")|ab"), ("ab|(?:a", ")"), ("(?:[a-c]", "|[a-c])"), ("(?:a|", "|b)"),
]
INNERS = [
    "(?:a|ab)", "(?:ab|a)", "abc|abde", "a|b", "[ab]x|[ab]yz", "a", "", "x*", "(?:a|b|c)", "\\pL|\\pN",
    "(?i:ab|AC)", "a{2}|a{2}b", "[a-c]", "(?:ab|ac)", ".|x", "a+|ab+", "(?:abc|abd)e",
]
# The fixed rows named by hand: one wrapper repeated around one inner.
FIXED = [("(", ")", "(?:a|ab)"), ("(", ")", "(?:ab|a)"), ("(", ")", "abc|abde"), ("(?:a", "c|ab)", "x"),
         ("(", ")", "(?:a|b)"), ("(", ")", "(?:[ab]x|[ab]yz)"), ("(", ")", "(?:ab|ac)")]
LEVELS = 1300
SPREAD = range(-3, 3)  # counts around the boundary b: b-3 … b+2


def families(seed, count):
    rng = random.Random(seed)
    out = [{"inner": inner, "open": [o] * LEVELS, "close": [c] * LEVELS} for o, c, inner in FIXED]
    for w in WRAPPERS:
        out.append({"inner": rng.choice(INNERS), "open": [w[0]] * LEVELS, "close": [w[1]] * LEVELS})
    while len(out) < count:
        kinds = rng.sample(WRAPPERS, rng.randint(1, 4))
        levels = [rng.choice(kinds) for _ in range(LEVELS)]
        out.append({"inner": rng.choice(INNERS), "open": [o for o, _ in levels],
                    "close": [c for _, c in levels]})
    return out


def pattern(family, n):
    return "".join(reversed(family["open"][:n])) + family["inner"] + "".join(family["close"][:n])


def go(mode, lines):
    tool = os.path.join(tempfile.gettempdir(), "go_nesting_%d" % os.getpid())
    subprocess.run(["go", "build", "-o", tool, "."], cwd=HERE, check=True)
    try:
        run = subprocess.run([tool, mode], input="".join(json.dumps(x) + "\n" for x in lines),
                             capture_output=True, text=True, check=True)
    finally:
        os.unlink(tool)
    return run.stdout.splitlines()


def ours(probe, policy, p):
    env = dict(os.environ, OVRO_DRIVER_POLICY_FILE=policy)
    env.pop("OVRO_DRIVER_MANAGED_POLICY_FILE", None)
    run = subprocess.run([probe, "decide", "t"], input=json.dumps({"p": p}), env=env,
                         capture_output=True, text=True)
    text = run.stdout.strip()
    if text == "allowed":
        return "ok"
    if "nests too deeply" in text:
        return "nest"
    return "other: " + text[:200]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--core-probe", required=True)
    ap.add_argument("--seed", type=int, default=93)
    ap.add_argument("--families", type=int, default=400)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--differences", help="file to write each differing pattern to, as JSON lines")
    args = ap.parse_args()

    fams = families(args.seed, args.families)
    bounds = [int(b) for b in go("boundary", fams)]
    patterns = []
    for fam, b in zip(fams, bounds):
        if b == 0:
            continue  # levels that never reach Go's bound are not at the boundary
        patterns += [pattern(fam, b + d) for d in SPREAD if b + d >= 1]
    theirs = go("verdict", patterns)

    with tempfile.NamedTemporaryFile("w", suffix=".rego", delete=False) as f:
        f.write("package ovro.policy\nimport rego.v1\ndefault allow := false\n"
                "allow if {\n  x := regex.match(input.arguments.p, \"ab\")\n  is_boolean(x)\n}\n")
        policy = f.name
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            here = list(pool.map(lambda p: ours(args.core_probe, policy, p), patterns))
    finally:
        os.unlink(policy)

    counts = {"patterns": len(patterns), "families": sum(1 for b in bounds if b), "agree": 0,
              "answered here, Go refuses": 0, "refused here, Go accepts": 0, "both refuse, other texts": 0}
    diffs = []
    for p, g, h in zip(patterns, theirs, here):
        if g == h:
            counts["agree"] += 1
            continue
        if h == "ok":
            counts["answered here, Go refuses"] += 1
        elif g == "ok":
            counts["refused here, Go accepts"] += 1
        else:
            counts["both refuse, other texts"] += 1
        diffs.append({"go": g, "here": h, "pattern": p})
    if args.differences:
        with open(args.differences, "w") as f:
            for d in diffs:
                f.write(json.dumps(d) + "\n")
    json.dump(counts, sys.stdout, indent=1)
    print()
    return 1 if counts["answered here, Go refuses"] else 0


if __name__ == "__main__":
    sys.exit(main())
