#!/usr/bin/env python3
"""Writes order.txt: every version of the two tracker lists in tests/data, and one mutation
of each (a "~", a binNMU "+b1", a stable update "+debNuM", an epoch added or removed, the
revision dropped or added, in turn), in the order dpkg gives them. Each line is the
relation of a version to the one before it, as `dpkg --compare-versions` says ("<" or "=";
the first line has none), a blank and the version; after them, each version that dpkg
calls bad syntax, as "! VERSION", out of the order:

    tests/data/version/make-oracle.py > tests/data/version/order.txt

The order is proposed by a sort of our own and then checked pair by pair by dpkg, whose
word alone is written; a neighbour that dpkg puts before the one above it fails the run.
"""
import concurrent.futures
import functools
import glob
import os
import re
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
lists = sorted(glob.glob(os.path.join(here, "..", "tracker-*.txt")))

versions = set()
for path in lists:
    with open(path, encoding="ascii") as f:
        for line in f:
            m = re.match(r"^[ \t]+\[[^\]]+\]\s+-\s+\S+\s+([^<\s]\S*)", line)
            if m:
                versions.add(m.group(1))
originals = sorted(versions)


def mutate(i, v):
    epoch, _, rest = v.rpartition(":") if ":" in v else ("", "", v)
    upstream, hyphen, revision = rest.rpartition("-") if "-" in rest else (rest, "", "")
    kind = i % 5
    if kind == 0:
        upstream += "~"
    elif kind == 1:
        return v + "+b1"
    elif kind == 2:
        return v + "+deb12u1"
    elif kind == 3:
        epoch = "" if epoch else "1"
    elif hyphen:
        hyphen, revision = "", ""
    else:
        hyphen, revision = "-", "1"
    return (epoch + ":" if epoch else "") + upstream + hyphen + revision


for i, v in enumerate(originals):
    versions.add(mutate(i, v))


# The proposal: the algorithm as Policy gives it, only to put the list in an order for dpkg
# to check.
def order(c):
    if c.isdigit():
        return 0
    if c.isalpha():
        return ord(c)
    if c == "~":
        return -1
    return ord(c) + 256


def part(a, b):
    while a or b:
        while (a and not a[0].isdigit()) or (b and not b[0].isdigit()):
            x = order(a[0]) if a and not a[0].isdigit() else 0
            y = order(b[0]) if b and not b[0].isdigit() else 0
            if x != y:
                return x - y
            a, b = a[1:], b[1:]
        da = re.match(r"\d*", a).group(0)
        db = re.match(r"\d*", b).group(0)
        if int(da or 0) != int(db or 0):
            return int(da or 0) - int(db or 0)
        a, b = a[len(da):], b[len(db):]
    return 0


def split(v):
    epoch, _, rest = v.partition(":") if ":" in v else ("0", "", v)
    upstream, _, revision = rest.rpartition("-") if "-" in rest else (rest, "", "")
    return int(epoch), upstream, revision


def compare(a, b):
    ea, ua, ra = split(a)
    eb, ub, rb = split(b)
    return (ea - eb) or part(ua, ub) or part(ra, rb)


def dpkg(a, op, b):
    return subprocess.run(["dpkg", "--compare-versions", a, op, b]).returncode == 0


def bad(v):
    run = subprocess.run(["dpkg", "--compare-versions", v, "eq", v], stderr=subprocess.PIPE)
    return run.returncode != 0 or b"bad syntax" in run.stderr


workers = 2  # the machines this runs on share two cores
with concurrent.futures.ThreadPoolExecutor(workers) as pool:
    refused = sorted(v for v, b in zip(versions, pool.map(bad, versions, chunksize=256)) if b)
chain = sorted(versions - set(refused), key=functools.cmp_to_key(compare))


def relation(pair):
    a, b = pair
    if dpkg(a, "lt", b):
        return "<"
    if dpkg(a, "eq", b):
        return "="
    sys.exit("dpkg orders %s after %s" % (a, b))


with concurrent.futures.ThreadPoolExecutor(workers) as pool:
    relations = list(pool.map(relation, zip(chain, chain[1:]), chunksize=256))

out = sys.stdout
out.write("  " + chain[0] + "\n")
for rel, v in zip(relations, chain[1:]):
    out.write(rel + " " + v + "\n")
for v in refused:
    out.write("! " + v + "\n")
