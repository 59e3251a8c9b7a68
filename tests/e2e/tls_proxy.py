#!/usr/bin/env python3
"""An https:// proxy for the end-to-end tests: TLS to the client, then CONNECT tunnels.

    tls_proxy.py ADDRESS PORT CERT KEY LIFETIME_SECONDS

Prints "ready" once it listens; stops by itself after LIFETIME_SECONDS.
"""
import socket
import ssl
import sys
import threading
import time

addr, port, cert, key, lifetime = sys.argv[1:6]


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


def serve(conn):
    try:
        conn.settimeout(10)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                return
            head += chunk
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
        t = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
        t.start()
        pump(conn, upstream)
        t.join(10)
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    listener = socket.create_server((addr, int(port)))
    listener.settimeout(0.5)
    print("ready", flush=True)
    deadline = time.monotonic() + float(lifetime)
    while time.monotonic() < deadline:
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        try:
            raw.settimeout(10)
            conn = ctx.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()  # a client that refused our certificate
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
