#!/usr/bin/env python3
"""A plain Python check for comparison: urllib and ElementTree, no error handling."""
import json
import sys
import urllib.request
import xml.etree.ElementTree as ET

DC = "{http://purl.org/dc/elements/1.1/}date"
RSS = "{http://purl.org/rss/1.0/}item"
json.load(sys.stdin)
with urllib.request.urlopen("https://www.debian.org/security/dsa-long") as r:
    root = ET.fromstring(r.read())
dates = sorted({i.findtext(DC) for i in root.findall(RSS) if i.findtext(DC)})
print(json.dumps([{"date": d} for d in dates], separators=(",", ":")))
