#!/usr/bin/env python3
"""An https:// proxy for the end-to-end tests: TLS to the client, then CONNECT tunnels.

    tls_proxy.py ADDRESS PORT CERT KEY LIFETIME_SECONDS [notify]

Prints "ready" once it listens; stops by itself after LIFETIME_SECONDS. With "notify" it ends
the client's TLS with close_notify once the server's side of a tunnel ends, however it ended.
"""
import os
import select
import socket
import ssl
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tls_server import close_quietly, read_head, serve_tls  # noqa: E402

addr, port, cert, key, lifetime = sys.argv[1:6]
notify = sys.argv[6:7] == ["notify"]


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def relay_notifying(conn, upstream):
    """Both ways on one thread (a TLS connection is not to be read and shut down from two),
    ending the client's TLS with close_notify when the server's side ends."""
    while True:
        ready = [conn] if conn.pending() else select.select([conn, upstream], [], [], 10)[0]
        if not ready:
            return
        if conn in ready:
            data = conn.recv(65536)
            if not data:
                return
            upstream.sendall(data)
        if upstream in ready:
            data = upstream.recv(65536)
            if not data:
                conn.settimeout(10)
                conn.unwrap()
                return
            conn.sendall(data)


def serve(conn):
    try:
        conn.settimeout(10)
        head = read_head(conn)
        if head is None:
            return
        words = head.split(b"\r\n", 1)[0].split()
        if len(words) < 2 or words[0] != b"CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        print("CONNECT " + words[1].decode(), flush=True)
        host, _, target_port = words[1].decode().rpartition(":")
        upstream = socket.create_connection((host, int(target_port)), timeout=10)
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        conn.settimeout(None)
        upstream.settimeout(None)
        if notify:
            relay_notifying(conn, upstream)
            return
        t = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
        t.start()
        pump(conn, upstream)
        t.join(10)
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        close_quietly(conn)


serve_tls(addr, port, cert, key, time.monotonic() + float(lifetime), serve)
