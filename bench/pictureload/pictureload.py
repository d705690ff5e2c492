#!/usr/bin/env python3
"""Picture bombs under load (not a test), run by bench/pictureload/run
against a host of its own:

- SESSIONS users sign in as "demo", open the jobsite pictures of a daily
  report and upload PICTURES GIFs of 35 bytes each that declare a
  10000 x 10000 screen (one frame of one pixel), or with --kind png PNGs of
  about 140 KB that hold 7000 x 7000 white pixels (49 megapixels, under the
  limit: they are decoded whole);
- then all sessions save at once, ROUNDS times;
- meanwhile another client fetches a static file on a fresh connection
  every 100 ms, and the host's resident memory is sampled every 50 ms.

Prints the saves' times and alerts, the static requests' times and the
memory above the figure before the saves, then the bars and
"N passed, M failed". Standard library only.
"""
import argparse
import asyncio
import os
import re
import statistics
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "load"))
from browser import Browser, Connection, HttpError, option_value, title  # noqa: E402

STATIC = "/files/kestrane.css"
STATIC_BAR = 1.0        # seconds, every static request
MEMORY_BAR = 512 * 1024  # KiB above the figure before the saves


def bomb_gif():
    """35 bytes: a 10000 x 10000 logical screen, a global table of two
    colours and one frame of one pixel."""
    screen = (10000).to_bytes(2, "little")
    return (b"GIF89a" + screen + screen + b"\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff" +
            b"\x2c" + b"\x00\x00\x00\x00" + b"\x01\x00\x01\x00" + b"\x00" +
            b"\x02" + b"\x02\x44\x01\x00" + b"\x3b")


def white_png(side=7000):
    """A PNG of side x side white RGB pixels: 147 MB as pixels, 140 KB as a file."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    row = b"\x00" + b"\xff" * (side * 3)
    raw = zlib.compress(row * side, 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", raw) + chunk(b"IEND", b""))


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return int(re.search(r"VmRSS:\s*(\d+)", f.read()).group(1))
    except (OSError, AttributeError):
        return None


async def upload(b, sender, name, data):
    """One file through the page's uploader, as the runtime posts it."""
    await b.upload(sender, name, data, "image/gif")


async def open_upload_page(h):
    b = Browser(*h, timeout=900)
    await b.load("/")
    await b.submit("LoginBtn", {"CompanyCB": option_value(b.page, "CompanyCB", "Demo Construction"),
                                "UserIDEdit": "demo", "PasswordEdit": "demo"})
    if title(b.page) != "Main Menu":
        raise HttpError("sign-in refused", str(b.take_alerts()))
    await b.action("Field Reporting")
    await b.action("Daily Reports")
    m = re.search(r"navigateFunc\('(\d+)'\)", b.page)
    if not m:
        raise HttpError("no daily report")
    await b.action(m.group(1))
    await b.submit("JobsitePicturesBtn", {})
    if title(b.page) != "Job Pics":
        raise HttpError(f"unexpected page {title(b.page)!r}")
    await b.action("newButton")
    if title(b.page) != "Upload Pictures":
        raise HttpError(f"unexpected page {title(b.page)!r}")
    return b


async def fill(b, pictures, kind, data):
    for i in range(pictures):
        await upload(b, "IWFileUploader1", f"bomb{i}.{kind}", data)
    b.take_alerts()


async def save(b):
    started = time.monotonic()
    try:
        await b.action("saveButton")
        return time.monotonic() - started, b.take_alerts(), None
    except HttpError as e:
        return time.monotonic() - started, b.take_alerts(), e.kind


async def static_probe(h, stop, samples):
    while not stop.is_set():
        started = time.monotonic()
        c = Connection(*h, timeout=30)
        try:
            status, _, _ = await c.fresh("GET", STATIC)
            samples.append((time.monotonic() - started, None if status == 200 else f"HTTP {status}"))
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError) as e:
            samples.append((time.monotonic() - started, type(e).__name__))
        finally:
            c.close()
        await asyncio.sleep(max(0.0, 0.1 - (time.monotonic() - started)))


async def memory_sampler(pid, stop, peaks):
    while not stop.is_set():
        rss = rss_kib(pid)
        if rss is not None:
            peaks.append(rss)
        await asyncio.sleep(0.05)


async def main(a):
    h = (a.host, a.port)
    browsers = await asyncio.gather(*(open_upload_page(h) for _ in range(a.sessions)))
    stop = asyncio.Event()
    statics, memory = [], []
    probe = asyncio.create_task(static_probe(h, stop, statics))
    sampler = asyncio.create_task(memory_sampler(a.host_pid, stop, memory))
    saves = []
    await asyncio.sleep(1)
    base = rss_kib(a.host_pid)
    data = bomb_gif() if a.kind == "gif" else white_png()
    for _ in range(a.rounds):
        await asyncio.gather(*(fill(b, a.pictures, a.kind, data) for b in browsers))
        t0 = time.monotonic()
        saves += await asyncio.gather(*(save(b) for b in browsers))
        print(f"round: {len(browsers)} saves of {a.pictures} pictures at once in {time.monotonic() - t0:.2f} s")
        for b in browsers:  # the list page is active again after a save: back to the upload page
            if title(b.page) == "Job Pics":
                await b.action("newButton")
    await asyncio.sleep(0.5)
    stop.set()
    await asyncio.gather(probe, sampler)
    for b in browsers:
        b.close()

    times = sorted(t for t, _, _ in saves)
    alerts = {}
    for _, shown, error in saves:
        for alert in shown + ([error] if error else []):
            key = alert.strip().splitlines()[0][:100] if alert.strip() else "(empty)"
            alerts[key] = alerts.get(key, 0) + 1
    print(f"saves: {len(times)}, median {statistics.median(times):.2f} s, max {times[-1]:.2f} s")
    for text, n in sorted(alerts.items(), key=lambda x: -x[1]):
        print(f"  alert x{n}: {text}")
    got = [t for t, e in statics if e is None]
    errors = [e for _, e in statics if e is not None]
    worst = max((t for t, _ in statics), default=0.0)
    if got:
        print(f"static requests: {len(statics)}, median {statistics.median(got) * 1000:.1f} ms, "
              f"max {worst * 1000:.1f} ms, errors {len(errors)}")
    peak = max(memory) if memory else base
    print(f"host memory: {base / 1024:.0f} MB before the saves, peak {peak / 1024:.0f} MB "
          f"(+{(peak - base) / 1024:.0f} MB)")

    bars = [
        (f"every static request under {STATIC_BAR:.0f} s", bool(statics) and not errors and worst < STATIC_BAR),
        ("host memory under +512 MB", peak - base < MEMORY_BAR),
    ]
    failed = 0
    for text, ok in bars:
        print(("PASS " if ok else "FAIL ") + text)
        failed += not ok
    print(f"{len(bars) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("--host-pid", type=int, required=True)
    p.add_argument("--sessions", type=int, default=6)
    p.add_argument("--pictures", type=int, default=10)
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--kind", choices=["gif", "png"], default="gif")
    sys.exit(asyncio.run(main(p.parse_args())))
