#!/usr/bin/env python3
"""Writes a tracker list as the advisories.json that a get with details writes for its
advisories, for the README's shell task to read the same fixes as kestrel-audit --list:

    bench/list-to-advisories.py LIST > advisories.json
"""
import json
import re
import sys

entries, current = [], None
for line in open(sys.argv[1], encoding="ascii"):
    head = re.match(r"^\[[^\]]+\] ((?:DSA|DLA)-\d+(?:-\d+)?)", line)
    if head:
        current = {"advisory": head.group(1), "cves": [], "fixed": []}
        entries.append(current)
        continue
    if not line[:1].isspace():
        current = None
        continue
    fix = re.match(r"^\s+\[([^\]\s]+)\]\s+-\s+(\S+)\s+(<([^>\s]+)>|\S+)", line)
    if current is not None and fix:
        release, package, word, marker = fix.groups()
        current["fixed"].append(
            {"release": release, "package": package, "status": marker} if marker
            else {"release": release, "package": package, "version": word})
json.dump(entries, sys.stdout, separators=(",", ":"))
print()
