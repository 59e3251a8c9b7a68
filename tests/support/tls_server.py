"""What the end-to-end tests' own TLS servers share: the accept loop and the reading of a
request head. The scripts import it from tests/support."""
import socket
import ssl
import threading
import time


def read_head(conn):
    """Reads up to the end of a request head; None when the client closed before it."""
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        head += chunk
    return head


def close_quietly(conn):
    try:
        conn.close()
    except OSError:
        pass


def serve_tls(address, port, cert, key, deadline, serve, alpn=None):
    """Accepts TLS connections on address:port until deadline (of time.monotonic), each
    handed to serve(conn) on a thread of its own; prints "ready" once it listens. A client
    that fails the handshake, or has not finished it within 10 s, is dropped."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if alpn:
        ctx.set_alpn_protocols(alpn)
    listener = socket.create_server((address, int(port)), backlog=16)
    listener.settimeout(0.5)
    print("ready", flush=True)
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
