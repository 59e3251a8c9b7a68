#!/usr/bin/env python3
"""Writes a synthetic advisory feed shaped like the published one.

    make-feed.py ITEMS > feed.xml

Each item has a title, a link, a date and a description of about 1 KB, so that 30,000
items make about 32 MB.
"""
import datetime
import sys

items = int(sys.argv[1])
out = sys.stdout
out.write('<?xml version="1.0" encoding="UTF-8" ?>\n'
          '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" '
          'xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
          '<channel rdf:about="https://www.debian.org/security/dsa.rdf">\n'
          '<title>Debian Security</title>\n<items>\n<rdf:Seq>\n')
for i in range(items):
    out.write('<rdf:li rdf:resource="https://lists.debian.org/debian-security-announce/msg%05d.html" />\n' % i)
out.write('</rdf:Seq>\n</items>\n</channel>\n')
day = datetime.date(2024, 5, 7)
filler = ("&lt;p&gt;Several vulnerabilities were discovered in the package, which may result "
          "in privilege escalation, denial of service or information leaks.&lt;/p&gt; ") * 4
for i in range(items):
    date = day - datetime.timedelta(days=i // 3)
    out.write('<item rdf:about="https://lists.debian.org/debian-security-announce/msg%05d.html">\n'
              '<title>DSA-%d-1 package%d - security update</title>\n'
              '<link>https://lists.debian.org/debian-security-announce/msg%05d.html</link>\n'
              '<dc:date>%s</dc:date>\n'
              '<description>%s</description>\n</item>\n'
              % (i, 9000 - i, i, i, date.isoformat(), filler))
out.write('</rdf:RDF>\n')
