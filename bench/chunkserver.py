#!/usr/bin/env python3
"""Serves the files of one directory over HTTP/1.1 with chunked transfer coding.

Loopback only, one request per connection, for the end-to-end benchmark: every GET of
/NAME answers 200 with the bytes of DIR/NAME in chunks of --chunk bytes (the last one may be
shorter), then the zero chunk and an empty trailer, then closes. The chosen port is printed
on the first line of standard output.
"""

import argparse
import os
import socket
import sys
import threading


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        more = conn.recv(4096)
        if not more:
            return None
        data += more
        if len(data) > 65536:
            return None
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def serve(conn, root, chunk):
    with conn:
        head = read_head(conn)
        if head is None:
            return
        parts = head.split("\r\n", 1)[0].split(" ")
        name = os.path.basename(parts[1]) if len(parts) >= 2 else ""
        path = os.path.join(root, name)
        if len(parts) < 3 or parts[0] != "GET" or not name or not os.path.isfile(path):
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
        block = bytearray(chunk)
        view = memoryview(block)
        with open(path, "rb", buffering=0) as f:
            while True:
                n = f.readinto(block)
                if not n:
                    break
                frame = [b"%x\r\n" % n, view[:n], b"\r\n"]
                total = sum(len(x) for x in frame)
                sent = conn.sendmsg(frame)
                if sent < total:
                    rest = b"".join(bytes(x) for x in frame)[sent:]
                    conn.sendall(rest)
        conn.sendall(b"0\r\n\r\n")
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--chunk", type=int, default=32768)
    args = ap.parse_args()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    print(srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, args.root, args.chunk), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
