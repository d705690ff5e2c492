#!/usr/bin/env python3
"""Connection pressure on a running host (not a test): opens IDLE keep-alive
connections (each served one request, then left open), SLOW connections that
send their headers a byte every two seconds, and times a probe request on a
fresh connection every half second. Prints the probe's p50, p99 and worst
latency and how many probes failed.

    connections.py HOST PORT [--idle 2000] [--slow 500] [--seconds 30] [--path /files/kestrane.css]
                   [--settle 5] [--bars]
"""
import argparse
import asyncio
import statistics
import time


async def one_request(host, port, path, timeout):
    reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), timeout)
    writer.write(f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
    await writer.drain()
    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), timeout)
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    if length:
        await asyncio.wait_for(reader.readexactly(length), timeout)
    return status, reader, writer


async def idle(host, port, path, hold, stats):
    try:
        _, reader, writer = await one_request(host, port, path, 30)
        stats["idle_open"] += 1
        await asyncio.sleep(hold)
        writer.close()
    except Exception:
        stats["idle_failed"] += 1


async def slow(host, port, hold, stats):
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), 30)
        stats["slow_open"] += 1
        text = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"x" * 1000
        end = time.monotonic() + hold
        for byte in text:
            if time.monotonic() > end:
                break
            writer.write(bytes([byte]))
            await writer.drain()
            await asyncio.sleep(2)
            if reader.at_eof():
                stats["slow_closed_by_host"] += 1
                break
        writer.close()
    except (ConnectionError, OSError):
        stats["slow_closed_by_host"] += 1
    except Exception:
        stats["slow_failed"] += 1


async def probe(host, port, path, seconds, results, failures):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        started = time.monotonic()
        try:
            status, _, writer = await one_request(host, port, path, 10)
            writer.close()
            if status != 200:
                failures.append(status)
            results.append(time.monotonic() - started)
        except Exception as e:
            failures.append(type(e).__name__)
        await asyncio.sleep(max(0, 0.5 - (time.monotonic() - started)))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("--idle", type=int, default=2000)
    parser.add_argument("--slow", type=int, default=500)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--path", default="/files/kestrane.css")
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--bars", action="store_true", help="print N passed, M failed against the bars")
    a = parser.parse_args()
    stats = {k: 0 for k in ("idle_open", "idle_failed", "slow_open", "slow_failed", "slow_closed_by_host")}
    tasks = []
    sem = asyncio.Semaphore(200)  # open them quickly but not all in one instant

    async def gated(coro):
        async with sem:
            pass
        await coro

    for _ in range(a.idle):
        tasks.append(asyncio.create_task(gated(idle(a.host, a.port, a.path, a.seconds + 5, stats))))
    for _ in range(a.slow):
        tasks.append(asyncio.create_task(gated(slow(a.host, a.port, a.seconds + 5, stats))))
    await asyncio.sleep(a.settle)  # let them open
    results, failures = [], []
    await probe(a.host, a.port, a.path, a.seconds, results, failures)
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    results.sort()
    p = lambda q: results[min(len(results) - 1, int(q * len(results)))] * 1000 if results else float("nan")
    print(f"connections: idle opened {stats['idle_open']}/{a.idle} (failed {stats['idle_failed']}), "
          f"slow opened {stats['slow_open']}/{a.slow} (closed by the host {stats['slow_closed_by_host']})")
    print(f"probe: {len(results)} answered, {len(failures)} failed {sorted(set(map(str, failures)))}; "
          f"p50 {p(0.5):.1f} ms, p99 {p(0.99):.1f} ms, worst {p(1.0):.1f} ms")
    if a.bars:
        bars = [stats["idle_open"] == a.idle and stats["slow_open"] == a.slow, not failures and results,
                bool(results) and p(0.99) < 1000]
        print(f"{sum(1 for b in bars if b)} passed, {sum(1 for b in bars if not b)} failed")


if __name__ == "__main__":
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    asyncio.run(main())
