#!/usr/bin/env python3
"""A TLS front for the loopback tests: accepts TLS connections with the given certificate and
relays the plain bytes to a backend port (the scripted server), so a test scripts the HTTP
answer byte for byte and still talks TLS to a peer that no one here wrote.

  tls_front.py CERT KEY BACKEND_PORT PORT_FILE [--tls1-only] [--no-close-notify] [--report-close]

The port it listens on (127.0.0.1, chosen by the system) is written to PORT_FILE. When the
backend closes, the front ends the TLS session with close_notify, or (--no-close-notify) just
closes the socket, as a cut connection would look. With --report-close, the end of the client's
session is passed on to the backend as the text "[close_notify]" when the client sent one, or
"[cut]" when it only closed the socket, so the scripted server records how the client closed."""
import os
import select
import socket
import ssl
import sys
import threading

WAIT = 30  # seconds; every wait is bounded


def relay(tls, backend, close_notify, report_close):
    try:
        while True:
            if tls.pending():
                ready = [tls]
            else:
                ready, _, _ = select.select([tls, backend], [], [], WAIT)
                if not ready:
                    return
            if tls in ready:
                try:
                    data = tls.recv(65536)
                    ending = b"[close_notify]"
                except (ssl.SSLError, OSError):
                    data = b""
                    ending = b"[cut]"
                if not data:
                    if report_close:
                        backend.sendall(ending)
                    return
                backend.sendall(data)
            if backend in ready:
                data = backend.recv(1 << 18)
                if not data:
                    if close_notify:
                        tls.settimeout(2)
                        try:
                            tls.unwrap()
                        except (ssl.SSLError, OSError):
                            pass
                    return
                tls.sendall(data)
    except (ssl.SSLError, OSError):
        pass
    finally:
        for s in (tls, backend):
            try:
                s.close()
            except OSError:
                pass


def serve(conn, ctx, backend_port, close_notify, report_close):
    conn.settimeout(WAIT)
    try:
        # Told apart only when a close without close_notify raises instead of reading as an end.
        tls = ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=not report_close)
    except (ssl.SSLError, OSError):
        conn.close()
        return
    try:
        backend = socket.create_connection(("127.0.0.1", backend_port), timeout=WAIT)
    except OSError:
        tls.close()
        return
    relay(tls, backend, close_notify, report_close)


def main():
    cert, key, backend_port, port_file = sys.argv[1:5]
    flags = sys.argv[5:]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])
    if "--tls1-only" in flags:
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(tmp, port_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, ctx, int(backend_port), "--no-close-notify" not in flags,
                                             "--report-close" in flags),
                         daemon=True).start()


if __name__ == "__main__":
    main()
