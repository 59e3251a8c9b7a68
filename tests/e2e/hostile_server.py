#!/usr/bin/env python3
"""A TLS server that misbehaves on purpose, for the end-to-end tests.

    hostile_server.py ADDRESS CERT KEY MODE LIFETIME_SECONDS [BODY_FILE]

Modes (each answers every connection the same way, over HTTP/1.1):
  stall-head   reads the request and never answers
  stall-body   sends the head and part of the body, then nothing
  reset-body   sends the head and part of the body, then resets the connection
  short-body   sends fewer bytes than Content-Length announces, then closes
  big-head     sends a head with one header line of 1 MiB
  paused-title sends a feed in two writes, the first ending inside a title that follows an
               element the decoder passes over, with a pause between them
  unmarked-notify  sends BODY_FILE with neither a length nor chunks (gzip-encoded if its
               name ends in .gz), the connection's end its end, and closes with close_notify
  unmarked-fin sends the same and closes the socket without close_notify, as a FIN from
               anyone on the path would end it
The server stops by itself after LIFETIME_SECONDS.
"""
import os
import socket
import ssl
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tls_server import close_quietly, read_head, serve_tls  # noqa: E402

addr, cert, key, mode, lifetime = sys.argv[1:6]
body_file = sys.argv[6] if len(sys.argv) > 6 else None
deadline = time.monotonic() + float(lifetime)

HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: application/rdf+xml\r\n"
        b"Content-Length: 100000\r\nConnection: close\r\n\r\n")
PART = b"<rdf:RDF>" + b" " * 491
FEED = (b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" '
        b'xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
        b'<item><dc:creator>Debian</dc:creator><title>DSA-1-1 a</title>'
        b'<dc:date>2024-01-01</dc:date></item>\n'
        b'<item><title>DSA-2-1 b</title><dc:date>2024-01-02</dc:date></item>\n</rdf:RDF>\n')


def serve(conn):
    try:
        conn.settimeout(10)
        if read_head(conn) is None:
            return
        if mode == "stall-head":
            time.sleep(max(0, deadline - time.monotonic()))
        elif mode == "stall-body":
            conn.sendall(HEAD + PART)
            time.sleep(max(0, deadline - time.monotonic()))
        elif mode == "reset-body":
            conn.sendall(HEAD + PART)
            time.sleep(0.2)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif mode == "big-head":
            conn.sendall(b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * (1 << 20) +
                         b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        elif mode == "paused-title":
            cut = FEED.index(b"DSA-1-1") + 3
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/rdf+xml\r\n"
                         b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(FEED) +
                         FEED[:cut])
            time.sleep(0.5)
            conn.sendall(FEED[cut:])
            conn.unwrap()
        elif mode in ("unmarked-notify", "unmarked-fin"):
            with open(body_file, "rb") as f:
                body = f.read()
            coding = b"Content-Encoding: gzip\r\n" if body_file.endswith(".gz") else b""
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + coding +
                         b"Connection: close\r\n\r\n" + body)
            if mode == "unmarked-notify":
                conn.unwrap()
        elif mode == "short-body":
            conn.sendall(HEAD + PART)
            conn.unwrap()
    except (OSError, ssl.SSLError):
        pass
    finally:
        close_quietly(conn)


serve_tls(addr, 443, cert, key, deadline, serve, alpn=["http/1.1"])
