#!/usr/bin/env python3
"""Idle connections against a running kestrane-host: opens COUNT connections
from 100 client networks of 127.0.0.0/8 (ten addresses each), sends one
request on every other one and keeps it alive, leaves the rest silent, and
prints the host's threads and memory before and with them, then how many of
a sample of them are still answered. The request asks for a file that is
not there, so that the library keeps no session for it: what is measured
is the host's."""
import argparse
import resource
import socket
import time

REQUEST = b"GET /files/idle-bench HTTP/1.1\r\nHost: h\r\n\r\n"
ANSWERED = 404


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return {
        "threads": int(fields["Threads"]),
        "rss_kib": int(fields["VmRSS"].split()[0]),
        "anon_kib": int(fields["RssAnon"].split()[0]),
    }


def read_reply(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return 0
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return 0
        body += chunk
    return int(head[9:12])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("pid", type=int)
    parser.add_argument("--count", type=int, default=10000)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    before = status(args.pid)
    sockets, served = [], 0
    for i in range(args.count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((f"127.20.{i % 100}.{1 + (i // 100) % 10}", 0))
        sock.settimeout(30)
        sock.connect(("127.0.0.1", args.port))
        if i % 2 == 0:
            sock.sendall(REQUEST)
            served += read_reply(sock) == ANSWERED
        sockets.append(sock)
    time.sleep(3)
    during = status(args.pid)
    # A sample of both kinds: each is still open and served.
    sample = sockets[:: max(1, args.count // 200)]
    ok = 0
    for sock in sample:
        try:
            sock.sendall(REQUEST)
            ok += read_reply(sock) == ANSWERED
        except OSError:
            pass
    print(f"before: threads {before['threads']}, resident {before['rss_kib']} KiB (anonymous {before['anon_kib']} KiB)")
    print(
        f"with {args.count} idle connections ({served} of {args.count // 2} answered once, the rest silent): "
        f"threads {during['threads']}, resident {during['rss_kib']} KiB (anonymous {during['anon_kib']} KiB), "
        f"{(during['rss_kib'] - before['rss_kib']) / args.count:.2f} KiB a connection"
    )
    print(f"afterwards {ok} of {len(sample)} sampled connections answered again")
    for sock in sockets:
        sock.close()


if __name__ == "__main__":
    main()
