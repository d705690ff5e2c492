#!/usr/bin/env python3
"""Abuse bench (not a test), run by bench/abuse/run against a host of its own
or a running demo: replays, one after the other, attacks that one account or
one address could make on the service, each beside a normal user's probes,
and prints per attack what the host refused and what the probes saw.

Attacks (each bounded in count and time; names as arguments to run a subset):

  stall         64 signed-in 4 MiB bodies of one account from 7 addresses,
                all but 64 bytes at once, then 1 byte every 20-50 s; 4 small
                anonymous posts that do the same
  anon-readers  4,000 anonymous slow bodies from 20 addresses, while the
                probes' events and uploads send their body 0.2 s after the
                headers, as on a mobile link
  conns         6,000 idle connections from one address, opened again as
                the host closes them
  pictures      four sessions of one user saving a progressive 50 MP JPEG of
                500 scans in a loop, while another user saves a photo
  sessions      300 sign-ins of "demo" never signed out; then another user
                signs in
  guessing      40 wrong passwords of one id from 40 IPv6 addresses of one /64
                (through the trusted proxy 127.0.0.1), and 20 IPv4 addresses
                guessing the same id; its rightful user signs in from the
                browser it used before
  slow-sign-ins 4,000 anonymous slow bodies from 20 networks, while a user on
                a slow link (its body 0.2 s after the headers) signs in and
                out every 1.5 s from a network of its own
  trickled-uploads
                four accounts each post a 64 MiB upload, all but the end at
                once, then 1,800 B/s, again as one ends; another user saves
                a photo every 2 s
  account-bodies
                one signed-in account without rights keeps 40 posts open
                from each of 17 networks with the sessions it may have,
                their bodies at 1,100 B/s (above the lowest rate of a
                window), posted again as they end; another user
                signs in and out every 1.5 s and a third saves a photo every
                2 s, their bodies 0.2 s after the headers
  slow-upload   a user on a slow link uploads a 3 MB photo at 10 KiB/s (about
                five minutes) and saves it; it keeps its length in a quick
                run
  overload      36 networks at 128 connections each, all the threads, a
                quarter of them in the middle of a request; afterwards each
                network's requests must be served again
  crew          40 phones behind one address, six kept-alive connections
                each, loading a page every 2 s beside 3,000 idle connections
                from another address of their /24

Probes, each a normal user on an address of its own, run throughout; each
signs in only once (the sign-in probe excepted): a static GET on a new
connection every 0.25 s; a signed-in event ("mytime") on a new connection
every 0.5 s; a sign-in and sign-out ("hours", keeping its browser's other
cookies, as a phone does) every second; an upload and
save of a 400 KB photo ("foreman") every 2 s. Their figures are taken before
(BEFORE seconds), during, and after (AFTER seconds) each attack.

Bar, per attack: during the attack every probe's p99 is under 2 s, no
request of a normal user fails (the probes, and the attack's own bystanders:
the photo saver of "pictures", the other user of "sessions", the rightful
user of "guessing", the slow-link sign-ins and photo saves of
"account-bodies", the photo of "slow-upload", whose time is not judged),
each of them was served at least once, and no guessed password signs in.

Standard library only. Clients are told apart by their source address
(127.x.y.z, attackers and probes in /24s of their own); IPv6 clients come
through the trusted proxy 127.0.0.1 with X-Forwarded-For.
"""
import argparse
import asyncio
import collections
import multiprocessing
import os
import random
import re
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "load"))
from browser import Browser, Connection, HttpError, option_value, title  # noqa: E402
from browser import _ClosedBeforeReply as ClosedBeforeReply  # noqa: E402
from load import raise_file_limit, slow_body_process, status_of  # noqa: E402

COMPANY = "Demo Construction"
STATIC = "/files/kestrane.css"
P99_BAR = 2.0
PROBE_TIMEOUT = 10.0  # a probe request unanswered by then has failed

# The probes' users and addresses; no attack uses them.
PROBES = {
    "static": (None, "127.10.0.1"),
    "event": ("mytime", "127.11.0.1"),
    "sign-in": ("hours", "127.12.0.1"),
    "upload": ("foreman", "127.13.0.1"),
}
INVALID = "Invalid user name or password"
DELAYED = "Too many failed sign-ins"
EXCEEDED = "Login attempts exceeded"


def first_line(text, width=70):
    text = (text or "").strip()
    return text.splitlines()[0][:width] if text else "(empty)"


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")


def ms(seconds):
    if seconds != seconds:  # nan
        return "-"
    return f"{seconds * 1000:.0f} ms" if seconds < 1 else f"{seconds:.2f} s"


async def sign_in(b, user, password="demo", company=COMPANY):
    """The login page, then the credentials; raises unless the main menu came."""
    await b.load("/")
    if title(b.page) != "Login":
        raise HttpError(f"unexpected page {title(b.page)!r}")
    await b.submit("LoginBtn", {"CompanyCB": option_value(b.page, "CompanyCB", company),
                                "UserIDEdit": user, "PasswordEdit": password})
    alerts = b.take_alerts()
    if title(b.page) != "Main Menu":
        raise HttpError("alert: " + first_line(alerts[0]) if alerts else f"page {title(b.page)!r}")


async def sign_out(b):
    try:
        await b.load()
        if title(b.page) == "Main Menu":
            await b.action("Logout")
    except HttpError as e:
        if e.kind not in ("redirected", "session ended"):
            raise
    finally:
        b.close()


async def open_upload_page(b):
    """From the main menu to the picture upload of the user's first daily report."""
    await b.action("Field Reporting")
    await b.action("Daily Reports")
    m = re.search(r"navigateFunc\('(\d+)'\)", b.page)
    if not m:
        raise HttpError("no daily report")
    await b.action(m.group(1))
    await b.submit("JobsitePicturesBtn", {})
    await b.action("newButton")
    if title(b.page) != "Upload Pictures":
        raise HttpError(f"unexpected page {title(b.page)!r}")


async def back_to_upload_page(b):
    """Back to a fresh upload page after a save, whatever it showed."""
    b.take_alerts()
    if title(b.page) == "Upload Pictures":
        await b.action("backButton")
    if title(b.page) == "Job Pics":
        await b.action("newButton")
    if title(b.page) != "Upload Pictures":
        raise HttpError(f"unexpected page {title(b.page)!r}")


async def save_picture(b, name, data):
    """Uploads a file and saves it: None, or what the user was told instead
    (the file's name as FILE, so that alerts of one reason count together)."""
    await b.upload("IWFileUploader1", name, data)
    alerts = b.take_alerts()
    if alerts:
        return "upload: " + first_line(alerts[0].replace(name, "FILE"))
    await b.action("saveButton")
    alerts = b.take_alerts()
    if alerts:
        return first_line(alerts[0].replace(name, "FILE"))
    if title(b.page) != "Job Pics":
        return f"page {title(b.page)!r}"
    return None


# ---------------------------------------------------------------- probes

def probe_process(h, photo, body_delay, stop, out):
    """The four probes until stop is set; each sample goes to out as
    (probe, start time, seconds or None, error kind or None). body_delay
    (shared) is the delay of the event and upload probes' bodies."""
    async def timed(name, op):
        started, t0 = time.time(), time.monotonic()
        try:
            await asyncio.wait_for(op(), PROBE_TIMEOUT)
            out.put((name, started, time.monotonic() - t0, None))
            return None
        except asyncio.TimeoutError:
            kind = "timeout"
        except HttpError as e:
            kind = e.kind
        except (OSError, asyncio.IncompleteReadError) as e:
            kind = type(e).__name__
        out.put((name, started, None, kind))
        return kind

    async def every(period, step):
        while not stop.is_set():
            t0 = time.monotonic()
            await step()
            await asyncio.sleep(max(0.05, period - (time.monotonic() - t0)))

    async def static():
        address = PROBES["static"][1]

        async def op():
            c = Connection(*h, timeout=PROBE_TIMEOUT, local=address)
            try:
                status, _, _ = await c.fresh("GET", STATIC)
            except (OSError, asyncio.IncompleteReadError) as e:
                raise HttpError(type(e).__name__)
            finally:
                c.close()
            if status != 200:
                raise HttpError(f"HTTP {status}")
        await every(0.25, lambda: timed("static", op))

    async def event():
        user, address = PROBES["event"]
        b = None

        async def op():
            b.conn.close()  # a new connection, as a phone after a pause
            b.conn.body_delay = body_delay.value
            await b.event("PageTitle", "click")
            alerts = b.take_alerts()
            if not alerts or not alerts[0].startswith("Thank you for using"):
                raise HttpError("unexpected reply" if not alerts else "alert: " + first_line(alerts[0]))

        async def step():
            nonlocal b
            if b is None:
                b = Browser(*h, timeout=PROBE_TIMEOUT, local=address)
                if await timed("event", lambda: sign_in(b, user)):
                    b = None
                return
            kind = await timed("event", op)
            if kind in ("session ended", "redirected") or (kind or "").startswith("page"):
                b = None
        await every(0.5, step)
        if b:
            await sign_out(b)

    async def signs_in():
        user, address = PROBES["sign-in"]
        kept = {}  # the phone's cookies other than the session's

        async def op():
            b = Browser(*h, timeout=PROBE_TIMEOUT, local=address)
            b.cookies.update(kept)
            try:
                await sign_in(b, user)
                await sign_out(b)
            finally:
                b.close()
                kept.clear()
                kept.update((k, v) for k, v in b.cookies.items() if k != "KSSESSION")
        await every(1.0, lambda: timed("sign-in", op))

    async def upload():
        user, address = PROBES["upload"]
        b = None
        n = 0

        async def op():
            nonlocal n
            n += 1
            b.conn.close()
            b.conn.body_delay = body_delay.value
            told = await save_picture(b, f"photo{n}.jpg", photo)
            if told:
                raise HttpError("told: " + told)
            await b.action("newButton")

        async def step():
            nonlocal b
            if b is None:
                b = Browser(*h, timeout=PROBE_TIMEOUT, local=address)

                async def start():
                    await sign_in(b, user)
                    await open_upload_page(b)
                if await timed("upload", start):
                    b.close()
                    b = None
                return
            if await timed("upload", op):
                try:
                    await back_to_upload_page(b)
                except Exception:
                    b.close()
                    b = None
        await every(2.0, step)
        if b:
            await sign_out(b)

    async def main():
        await asyncio.gather(static(), event(), signs_in(), upload())
        out.put(None)

    raise_file_limit()
    asyncio.run(main())


class Probes:
    """The probe process and the samples it sent so far."""

    def __init__(self, h, photo):
        ctx = multiprocessing.get_context("fork")
        self.queue = ctx.Queue()
        self.stop = ctx.Event()
        self.body_delay = ctx.Value("d", 0.0)
        self.samples = []
        self.proc = ctx.Process(target=probe_process, args=(h, photo, self.body_delay, self.stop, self.queue),
                                daemon=True)
        self.proc.start()

    def drain(self):
        while True:
            try:
                item = self.queue.get_nowait()
            except Exception:
                return
            if item is not None:
                self.samples.append(item)

    async def ready(self, seconds=60):
        """Waits until every probe has answered once without failing."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.drain()
            good = {p for p, _, d, _ in self.samples if d is not None}
            if good >= set(PROBES):
                return True
            await asyncio.sleep(0.5)
        return False

    def between(self, t0, t1):
        self.drain()
        return [s for s in self.samples if t0 <= s[1] < t1]

    def close(self):
        self.stop.set()
        deadline = time.monotonic() + 30
        while self.proc.is_alive() and time.monotonic() < deadline:
            self.drain()
            self.proc.join(0.2)
        if self.proc.is_alive():
            self.proc.terminate()


# ---------------------------------------------------------------- attacks

class Attack:
    """An attack: prepare() before the probes' "before" window, attack()
    for the "during" window (it returns when its traffic has stopped),
    cleanup() after the "after" window. lines are printed as its outcome;
    users are the attack's own bystanders: (what, samples as the probes');
    bystanders names those the verdict expects samples of, so that one that
    never got to a request fails the attack, unhurried those whose requests
    take as long as their link does (judged on failures only); breaches
    counts what an attacker got that it never may (a guessed password that
    signed in). keeps_length: a quick run does not shorten it."""
    name = ""
    seconds = 60
    bystanders = ()
    unhurried = ()
    keeps_length = False

    def __init__(self, bench):
        self.bench = bench
        self.h = bench.h
        self.lines = []
        self.users = collections.defaultdict(list)
        self.breaches = collections.Counter()

    def describe(self):
        return ""

    async def prepare(self):
        pass

    async def attack(self, end):
        pass

    async def cleanup(self):
        pass

    def user_sample(self, who, started, seconds, kind):
        self.users[who].append((who, started, seconds, kind))


class RawBody:
    """A body sent by hand: headers, then bytes at the attacker's pace,
    until the host answers or closes, or the attack ends."""

    def __init__(self):
        self.started = None
        self.ended = None
        self.outcome = "held to the end"


async def slow_body(h, local, head, first, trickle, end, pace, step=1):
    """Sends head and first (bytes, or a count of bytes sent a MiB at a
    time), then trickle bytes step at a time every pace() seconds until the
    host answers, closes, or end: a RawBody."""
    r = RawBody()
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection(*h, local_addr=(local, 0) if local else None), 30)
    except (OSError, asyncio.TimeoutError) as e:
        r.outcome = "connect failed: " + type(e).__name__
        return r
    r.started = time.monotonic()
    reply = None
    try:
        writer.write(head)
        if isinstance(first, int):
            for at in range(0, first, 1 << 20):
                writer.write(b"x" * min(1 << 20, first - at))
                await writer.drain()
        else:
            writer.write(first)
        await writer.drain()
        reply = asyncio.ensure_future(reader.read(4096))
        left = trickle
        while time.monotonic() < end:
            done, _ = await asyncio.wait({reply}, timeout=max(0.01, min(pace(), end - time.monotonic())))
            if done:
                break
            if left > 0 and time.monotonic() < end:
                writer.write(b"x" * min(step, left))
                await writer.drain()
                left -= min(step, left)
        if reply.done():
            data = reply.result()
            r.outcome = f"answered {status_of(data)}" if data else "closed by the host"
            r.ended = time.monotonic()
    except (ConnectionError, OSError):
        r.outcome = "reset by the host"
        r.ended = time.monotonic()
    finally:
        if reply and not reply.done():
            reply.cancel()
        writer.close()
    return r


def tally_bodies(bodies):
    """'answered 408: 12 (after 21-33 s), held to the end: 52'."""
    by = collections.defaultdict(list)
    for r in bodies:
        by[r.outcome].append(None if r.ended is None or r.started is None else r.ended - r.started)
    parts = []
    for outcome, times in sorted(by.items(), key=lambda x: -len(x[1])):
        t = [x for x in times if x is not None]
        when = f" (after {min(t):.0f}-{max(t):.0f} s, median {statistics.median(t):.0f} s)" if t else ""
        parts.append(f"{outcome}: {len(times)}{when}")
    return ", ".join(parts)


class Stall(Attack):
    name = "stall"
    seconds = 80
    user = "nocrew"
    addresses = [f"127.20.{k}.1" for k in range(1, 8)]
    bodies = 64
    size = 4 * 1024 * 1024

    def describe(self):
        return (f"{self.bodies} signed-in 4 MiB bodies of {self.user!r} from {len(self.addresses)} addresses, all "
                f"but 64 bytes at once, then 1 byte every 20-50 s; 4 small anonymous posts (1,000 of 60,000 "
                f"bytes at once) the same way")

    async def prepare(self):
        self.browsers = [Browser(*self.h, timeout=30, local=self.addresses[i % len(self.addresses)])
                         for i in range(self.bodies)]
        outcomes = collections.Counter()
        gate = asyncio.Semaphore(8)

        async def one(b):
            async with gate:
                try:
                    await sign_in(b, self.user)
                    outcomes["signed in"] += 1
                except HttpError as e:
                    outcomes[e.kind] += 1
                b.close()
        await asyncio.gather(*(one(b) for b in self.browsers))
        self.lines.append(f"sign-ins of the account: {dict(outcomes)}")
        self.visitors = []
        for i in range(4):
            b = Browser(*self.h, timeout=30, local=self.addresses[i])
            await b.load("/")
            b.close()
            self.visitors.append(b)

    async def attack(self, end):
        host = f"{self.h[0]}:{self.h[1]}".encode()

        def head(b, length):
            return (b"POST /$/event HTTP/1.1\r\nHost: " + host + b"\r\nCookie: " + b._headers().get("Cookie", "").encode() +
                    b"\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    str(length).encode() + b"\r\n\r\n")

        pace = lambda: random.uniform(20, 50)  # noqa: E731
        big = [slow_body(self.h, b.conn.local, head(b, self.size), b"x" * (self.size - 64), 64, end, pace)
               for b in self.browsers]
        small = [slow_body(self.h, b.conn.local, head(b, 60000), b"x" * 1000, 59000, end, pace)
                 for b in self.visitors]
        results = await asyncio.gather(*big, *small)
        self.lines.append(f"4 MiB bodies: {tally_bodies(results[:len(big)])}")
        self.lines.append(f"small posts: {tally_bodies(results[len(big):])}")

    async def cleanup(self):
        gate = asyncio.Semaphore(8)

        async def out(b):
            async with gate:
                try:
                    await sign_out(b)
                except HttpError:
                    pass
        await asyncio.gather(*(out(b) for b in self.browsers))


def held_lines(what, results):
    """The report of workers that each answered (outcomes, connections open
    sampled each second): the most held at once, the median once the first
    fifth has passed, and the outcomes added up."""
    stats = collections.Counter()
    samples = []
    for s, opened in results:
        stats.update(s)
        samples.append(opened)
    totals = [sum(x) for x in zip(*samples)] if samples else []
    held = totals[len(totals) // 5:] or totals
    return [f"{what}: max {max(totals, default=0)}, median {statistics.median(held) if held else 0:.0f}",
            f"outcomes: {dict(stats)}"]


def run_workers(target, args_of, n):
    """n processes of target(*args_of(i), queue); their results."""
    ctx = multiprocessing.get_context("fork")
    q = ctx.Queue()
    procs = [ctx.Process(target=target, args=(*args_of(i), q), daemon=True) for i in range(n)]
    for p in procs:
        p.start()
    return procs, q


async def gather_workers(procs, q, seconds):
    results = []
    deadline = time.monotonic() + seconds
    while len(results) < len(procs) and time.monotonic() < deadline:
        try:
            results.append(await asyncio.to_thread(q.get, True, 1.0))
        except Exception:
            if not any(p.is_alive() for p in procs) and q.empty():
                break
    for p in procs:
        p.join(5)
        if p.is_alive():
            p.terminate()
    return results


class AnonReaders(Attack):
    name = "anon-readers"
    seconds = 60
    count = 4000
    addresses = [f"127.30.{k}.1" for k in range(1, 21)]

    def describe(self):
        return (f"{self.count} anonymous slow bodies (60,000 bytes declared, a byte every 5 s, opened again "
                f"as they end) from {len(self.addresses)} addresses; the probes' events and uploads send "
                f"their body 0.2 s after the headers (before, during and after)")

    async def prepare(self):
        self.bench.probes.body_delay.value = 0.2

    async def attack(self, end):
        seconds = end - time.monotonic()
        n = 2
        procs, q = run_workers(slow_body_process, lambda i: (self.h, self.count // n, self.addresses, seconds), n)
        self.lines += held_lines("bodies open at once", await gather_workers(procs, q, seconds + 60))

    async def cleanup(self):
        self.bench.probes.body_delay.value = 0.0


def conns_worker(h, local, count, seconds, out):
    """COUNT idle connections from LOCAL (an address, or a list of them
    taken in turn), each opened again as the host closes it (after 1-2 s
    when it closed it at once): (outcomes, open connections sampled each
    second)."""
    raise_file_limit()
    stats = collections.Counter()
    open_now = [0]
    samples = []

    async def one(end, gate, local):
        while time.monotonic() < end:
            try:
                async with gate:
                    reader, writer = await asyncio.wait_for(
                        asyncio.open_connection(*h, local_addr=(local, 0)), 30)
            except (OSError, asyncio.TimeoutError) as e:
                stats["connect failed: " + type(e).__name__] += 1
                await asyncio.sleep(random.uniform(1, 2))
                continue
            stats["opened"] += 1
            open_now[0] += 1
            t0 = time.monotonic()
            try:
                data = await asyncio.wait_for(reader.read(4096), max(0.05, end - time.monotonic()))
                held = time.monotonic() - t0
                kind = "answered " + status_of(data) if data else "closed by the host"
                stats[f"{kind} {'at once (< 1 s)' if held < 1 else 'after 1 s or more'}"] += 1
                pause = random.uniform(1, 2) if held < 1 else 0.05
            except asyncio.TimeoutError:
                pause = 0
            except (ConnectionError, OSError):
                stats["reset by the host"] += 1
                pause = random.uniform(1, 2)
            finally:
                open_now[0] -= 1
                writer.close()
            await asyncio.sleep(pause)

    async def sample(end):
        while time.monotonic() < end:
            samples.append(open_now[0])
            await asyncio.sleep(1)

    async def main():
        end = time.monotonic() + seconds
        gate = asyncio.Semaphore(200)
        locals_ = local if isinstance(local, list) else [local]
        await asyncio.gather(sample(end), *(one(end, gate, locals_[i % len(locals_)]) for i in range(count)))
        out.put((dict(stats), samples))
    asyncio.run(main())


class Conns(Attack):
    name = "conns"
    seconds = 60
    count = 6000
    address = "127.40.0.1"

    def describe(self):
        return f"{self.count} idle connections from {self.address}, opened again as the host closes them"

    async def attack(self, end):
        seconds = end - time.monotonic()
        n = 2
        procs, q = run_workers(conns_worker, lambda i: (self.h, self.address, self.count // n, seconds), n)
        threads = []

        async def watch():
            while time.monotonic() < end:
                if self.bench.host_pid:
                    try:
                        with open(f"/proc/{self.bench.host_pid}/status") as f:
                            threads.append(int(re.search(r"Threads:\s*(\d+)", f.read()).group(1)))
                    except (OSError, AttributeError):
                        pass
                await asyncio.sleep(1)
        watcher = asyncio.create_task(watch())
        results = await gather_workers(procs, q, seconds + 60)
        await watcher
        self.lines += held_lines("connections open at once (client side)", results)
        if threads:
            self.lines.append(f"host threads: max {max(threads)}")


async def photo_saves(attack, end):
    """The attack's bystander saves a photo every 2 s until END, each a
    sample of its own; a save that fails is followed by a new page."""
    n = 0
    who = f"{attack.bystander[0]}'s photo saves"
    while time.monotonic() < end:
        n += 1
        started, t0 = time.time(), time.monotonic()
        b = attack.victim
        try:
            b.conn.close()
            told = await asyncio.wait_for(save_picture(b, f"photo{n}.jpg", attack.bench.photo), 30)
            if told is None:
                attack.user_sample(who, started, time.monotonic() - t0, None)
            else:
                attack.user_sample(who, started, None, "told: " + told)
            await back_to_upload_page(b)
        except (HttpError, asyncio.TimeoutError) as e:
            attack.user_sample(who, started, None, getattr(e, "kind", "timeout"))
            try:
                b.close()
                await back_to_upload_page(b)
            except Exception:
                pass
        await asyncio.sleep(max(0.1, 2 - (time.monotonic() - t0)))


class Pictures(Attack):
    name = "pictures"
    seconds = 75
    user = "demo"
    address = "127.50.0.1"
    bystander = ("grid", "127.51.0.1")
    bystanders = (f"{bystander[0]}'s photo saves",)

    def describe(self):
        return (f"4 sessions of {self.user!r} save a {len(self.bench.bomb) / 1e6:.2f} MB progressive JPEG of "
                f"8192 x 6144 pixels and 500 scans in a loop; {self.bystander[0]!r} saves a "
                f"{len(self.bench.photo) / 1e3:.0f} KB photo every 2 s")

    async def prepare(self):
        self.attackers = []
        for _ in range(4):
            b = Browser(*self.h, timeout=120, local=self.address)
            await sign_in(b, self.user)
            await open_upload_page(b)
            self.attackers.append(b)
        self.victim = Browser(*self.h, timeout=30, local=self.bystander[1])
        await sign_in(self.victim, self.bystander[0])
        await open_upload_page(self.victim)

    async def attack(self, end):
        saves = collections.Counter()
        times = []

        async def attacker(b):
            n = 0
            while time.monotonic() < end:
                n += 1
                t0 = time.monotonic()
                try:
                    told = await save_picture(b, f"scans{n}.jpg", self.bench.bomb)
                    saves["saved" if told is None else "told: " + told] += 1
                    times.append(time.monotonic() - t0)
                    await back_to_upload_page(b)
                except HttpError as e:
                    saves[e.kind] += 1
                    await asyncio.sleep(1)

        tasks = [asyncio.create_task(attacker(b)) for b in self.attackers]
        await photo_saves(self, end)
        # What the attackers still send is cut off with the attack; the saves
        # the host has begun go on.
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        for b in self.attackers:
            b.close()
        done = sorted(times)
        self.lines.append(f"the 4 sessions' saves: {dict(saves)}" +
                          (f"; each took median {ms(statistics.median(done))}, max {ms(done[-1])}" if done else ""))

    async def cleanup(self):
        for b in self.attackers + [self.victim]:
            b.close()
            b.conn.timeout = 60
            try:
                await sign_out(b)
            except HttpError:
                pass


class Sessions(Attack):
    name = "sessions"
    seconds = 60
    user = "demo"
    count = 300
    address = "127.60.0.1"
    other = ("slow", "127.61.0.1")
    bystanders = (f"{other[0]}'s sign-ins",)

    def describe(self):
        return (f"{self.count} sign-ins of {self.user!r} never signed out (8 at a time); then {self.other[0]!r} "
                f"signs in and out every 3 s")

    async def attack(self, end):
        self.browsers = []
        outcomes = collections.Counter()
        gate = asyncio.Semaphore(8)
        backends = []

        async def one():
            async with gate:
                b = Browser(*self.h, timeout=30, local=self.address)
                try:
                    await sign_in(b, self.user)
                    outcomes["signed in"] += 1
                    self.browsers.append(b)
                except HttpError as e:
                    outcomes[e.kind] += 1
                finally:
                    b.close()
        t0 = time.monotonic()
        # Every sign-in is sent, however long they take; then the other
        # user signs in for the rest of the attack, 10 s at least.
        await asyncio.gather(*(one() for _ in range(self.count)))
        self.lines.append(f"sign-ins of {self.user!r} ({time.monotonic() - t0:.0f} s): {dict(outcomes)}")
        backends.append(self.bench.backends())
        who = f"{self.other[0]}'s sign-ins"
        end = max(end, time.monotonic() + 10)
        while time.monotonic() < end:
            started, t0 = time.time(), time.monotonic()
            b = Browser(*self.h, timeout=PROBE_TIMEOUT, local=self.other[1])
            try:
                await sign_in(b, self.other[0])
                self.user_sample(who, started, time.monotonic() - t0, None)
                await sign_out(b)
            except HttpError as e:
                self.user_sample(who, started, None, e.kind)
            finally:
                b.close()
            backends.append(self.bench.backends())
            await asyncio.sleep(max(0.1, min(3.0, end - time.monotonic())))
        backends = [x for x in backends if x is not None]
        if backends:
            self.lines.append(f"database connections of the application: max {max(backends)}")

    async def cleanup(self):
        states = collections.Counter()
        gate = asyncio.Semaphore(8)

        async def one(b):
            async with gate:
                try:
                    await b.load()
                    states["still signed in" if title(b.page) == "Main Menu" else f"page {title(b.page)!r}"] += 1
                except HttpError as e:
                    states["ended" if e.kind in ("session ended", "redirected") else e.kind] += 1
                try:
                    await sign_out(b)
                except HttpError:
                    pass
        await asyncio.gather(*(one(b) for b in self.browsers))
        self.lines.append(f"after the attack, the sessions it signed in: {dict(states)}")


class Guessing(Attack):
    name = "guessing"
    seconds = 75
    user = "fieldfmt"
    network = "2001:db8:7:7::"
    ipv4 = [f"127.70.{k}.1" for k in range(1, 21)]
    rightful = "127.71.0.1"
    stranger = "127.72.0.1"
    bystanders = ("rightful user's sign-ins",)

    def describe(self):
        return (f"40 wrong passwords of {self.user!r} from 40 addresses of {self.network}/64 (X-Forwarded-For "
                f"through 127.0.0.1), then {len(self.ipv4)} IPv4 addresses guessing it (waiting as told); "
                f"its rightful user signs in from its own browser halfway and at the end")

    async def prepare(self):
        # The rightful user's phone has signed in before.
        self.phone = Browser(*self.h, timeout=PROBE_TIMEOUT, local=self.rightful)
        await sign_in(self.phone, self.user)
        await sign_out(self.phone)

    @staticmethod
    def verdict(alerts, page):
        if page == "Main Menu":
            return "signed in (!)"
        text = alerts[0] if alerts else ""
        if text.startswith(INVALID):
            return "checked: wrong password"
        if text.startswith(DELAYED):
            return "throttled: wait"
        if text.startswith(EXCEEDED):
            return "throttled: attempts exceeded"
        return "other: " + first_line(text)

    async def guess(self, b, n):
        """One wrong password in b's session (a new one past 3 attempts)."""
        if not b.page or b.attempts >= 3:
            b.cookies.clear()
            b.attempts = 0
            await b.load("/")
        b.attempts += 1
        await b.submit("LoginBtn", {"CompanyCB": option_value(b.page, "CompanyCB", COMPANY),
                                    "UserIDEdit": self.user, "PasswordEdit": f"guess{n}"})
        alerts = b.take_alerts()
        verdict = self.verdict(alerts, title(b.page))
        if verdict == "signed in (!)":
            self.breaches["a guessed password signed in"] += 1
        return verdict, alerts

    async def rightful_sign_in(self, when):
        who = "rightful user's sign-ins"
        started, t0 = time.time(), time.monotonic()
        try:
            await sign_in(self.phone, self.user)
            self.user_sample(who, started, time.monotonic() - t0, None)
            await sign_out(self.phone)
        except HttpError as e:
            self.user_sample(who, started, None, e.kind)
            self.lines.append(f"rightful user {when}: {e.kind}")

    async def attack(self, end):
        v6 = collections.Counter()
        for i in range(40):
            b = Browser(*self.h, timeout=30, headers={"X-Forwarded-For": f"{self.network}{i + 1:x}"})
            b.attempts = 0
            try:
                verdict, _ = await self.guess(b, i)
                v6[verdict] += 1
            except HttpError as e:
                v6[e.kind] += 1
            finally:
                b.close()
        self.lines.append(f"IPv6 /64, 40 addresses, one guess each: {dict(v6)}")

        v4 = collections.Counter()
        v4_start = time.monotonic()
        half = time.monotonic() + (end - time.monotonic()) / 2

        async def guesser(address, k):
            b = Browser(*self.h, timeout=30, local=address)
            b.attempts = 0
            n = 0
            while time.monotonic() < end:
                n += 1
                try:
                    verdict, alerts = await self.guess(b, k * 1000 + n)
                except HttpError as e:
                    # An ended session is followed by a new one at once.
                    v4[("session ended by the host, a new one taken" if e.kind == "session ended"
                        else e.kind)] += 1
                    b.page = ""
                    if e.kind != "session ended":
                        await asyncio.sleep(1)
                    continue
                v4[verdict] += 1
                pause = 0.5
                if verdict == "throttled: wait":
                    m = re.search(r"wait (\d+) second", alerts[0])
                    pause = int(m.group(1)) + 0.2 if m else 5
                elif verdict != "checked: wrong password":
                    pause = 10
                await asyncio.sleep(max(0.05, min(pause, end - time.monotonic())))
            b.close()

        async def rightful():
            await asyncio.sleep(max(0, half - time.monotonic()))
            await self.rightful_sign_in("halfway")
            await asyncio.sleep(max(0, end - 3 - time.monotonic()))
            await self.rightful_sign_in("at the end")

        await asyncio.gather(rightful(), *(guesser(a, k) for k, a in enumerate(self.ipv4)))
        self.lines.append(f"IPv4, {len(self.ipv4)} addresses for {time.monotonic() - v4_start:.0f} s: {dict(v4)}")
        self.lines.append(f"guesses that reached the password check: "
                          f"{v6['checked: wrong password'] + v4['checked: wrong password']}")
        # What a browser that never signed in as the user gets with the right
        # password: told, not judged (a ceiling refuses it by design).
        b = Browser(*self.h, timeout=PROBE_TIMEOUT, local=self.stranger)
        try:
            await sign_in(b, self.user)
            self.lines.append("a new browser with the right password: signed in")
            await sign_out(b)
        except HttpError as e:
            self.lines.append(f"a new browser with the right password: {e.kind}")
        finally:
            b.close()


# ---------------------------------------------------------------- crowds and the pool

# The files of a page, one for each of a browser's six connections.
PAGE_FILES = ["/files/kestrane.css", "/files/kestrane.js", "/files/ks-runtime.js", "/files/favicon.png",
              "/files/weeklytimecard.png", "/files/fieldreports.png"]


def overload_worker(h, networks, per_network, busy_share, seconds, out):
    """PER_NETWORK connections from each of NETWORKS (a /24 each, from
    addresses .1 to .250), a BUSY_SHARE of them sending their request's
    headers a byte every 2 s (in the middle of a request until the header
    deadline), the others silent; each opened again as the host closes it:
    (outcomes, open connections sampled each second)."""
    raise_file_limit()
    stats = collections.Counter()
    open_now = [0]
    samples = []

    async def one(local, busy, end, gate):
        while time.monotonic() < end:
            try:
                async with gate:
                    reader, writer = await asyncio.wait_for(
                        asyncio.open_connection(*h, local_addr=(local, 0)), 30)
            except (OSError, asyncio.TimeoutError) as e:
                stats["connect failed: " + type(e).__name__] += 1
                await asyncio.sleep(random.uniform(0.5, 1))
                continue
            stats["opened"] += 1
            open_now[0] += 1
            t0 = time.monotonic()
            try:
                head = b"GET / HTTP/1.1\r\nHost: h\r\nX-Pad: "
                sent = 0
                data = b""
                while time.monotonic() < end:
                    if busy:
                        writer.write(head[sent:sent + 1] if sent < len(head) else b"x")
                        sent += 1
                        await writer.drain()
                    try:
                        data = await asyncio.wait_for(reader.read(4096), min(2, max(0.05, end - time.monotonic())))
                        break
                    except asyncio.TimeoutError:
                        continue
                if time.monotonic() < end:
                    held = time.monotonic() - t0
                    kind = "answered " + status_of(data) if data else "closed by the host"
                    stats[f"{kind} {'at once (< 1 s)' if held < 1 else 'after 1 s or more'}"] += 1
            except (ConnectionError, OSError):
                stats["reset by the host"] += 1
            finally:
                open_now[0] -= 1
                writer.close()
            await asyncio.sleep(random.uniform(0.05, 0.5))

    async def sample(end):
        while time.monotonic() < end:
            samples.append(open_now[0])
            await asyncio.sleep(1)

    async def main():
        end = time.monotonic() + seconds
        gate = asyncio.Semaphore(200)
        tasks = [sample(end)]
        for network in networks:
            for i in range(per_network):
                tasks.append(one(f"{network}.{1 + i % 250}", i < per_network * busy_share, end, gate))
        await asyncio.gather(*tasks)
        out.put((dict(stats), samples))
    asyncio.run(main())


class Overload(Attack):
    """Every thread taken: 36 networks at their bound, a quarter of each
    network's connections in the middle of a request; then each network is
    served again."""
    name = "overload"
    seconds = 40
    networks = [f"127.62.{k}" for k in range(1, 37)]
    per_network = 128  # the host's --connections-per-address
    busy_share = 0.25

    def describe(self):
        return (f"{len(self.networks)} networks at {self.per_network} connections each (all the threads), "
                f"{self.busy_share:.0%} of them sending headers a byte every 2 s, the others silent, "
                f"opened again as the host closes them; then every network served again")

    async def attack(self, end):
        seconds = end - time.monotonic()
        n = 3
        part = len(self.networks) // n
        procs, q = run_workers(overload_worker, lambda i: (self.h, self.networks[i * part:(i + 1) * part],
                                                           self.per_network, self.busy_share, seconds), n)
        self.lines += held_lines("connections open at once (client side)", await gather_workers(procs, q, seconds + 60))

    async def cleanup(self):
        # Each network again, once its connections have gone: four requests
        # on connections of their own.
        served = 0
        for network in self.networks:
            for i in range(4):
                c = Connection(*self.h, timeout=PROBE_TIMEOUT, local=f"{network}.{251 + i}")
                started, t0 = time.time(), time.monotonic()
                try:
                    status, _, _ = await c.request("GET", STATIC)
                    kind = None if status == 200 else f"HTTP {status}"
                except HttpError as e:
                    kind = e.kind
                finally:
                    c.close()
                served += kind is None
                self.user_sample("networks after the attack", started,
                                 time.monotonic() - t0 if kind is None else None, kind)
        self.lines.append(f"after the attack: {served} of {4 * len(self.networks)} requests of the "
                          f"{len(self.networks)} networks served")


class Crew(Attack):
    """A crew of phones behind one address loading a page over six
    kept-alive connections each, beside an address of its network that
    holds idle connections."""
    name = "crew"
    seconds = 40
    phones = 40
    address = "127.63.0.1"
    abuser = "127.63.0.2"
    idle = 3000

    def describe(self):
        return (f"{self.phones} phones behind {self.address}, each loading a page of six files over six "
                f"kept-alive connections every 2 s, beside {self.idle} idle connections from {self.abuser} "
                f"(the same /24), opened again as the host closes them")

    async def attack(self, end):
        seconds = end - time.monotonic()
        procs, q = run_workers(conns_worker, lambda i: (self.h, self.abuser, self.idle, seconds), 1)

        await asyncio.gather(*(phone_loads(self, end, self.address, "crew: page loads") for _ in range(self.phones)))
        self.lines += held_lines("idle connections of the abuser (client side)",
                                 await gather_workers(procs, q, 60))


async def phone_loads(attack, end, address, who, fresh=False):
    """A phone behind address loading a page of six files over six
    connections every 2 s until end: kept alive between loads, or opened
    for each load (fresh). A page loads whole or counts as failed, with the
    first failure's kind."""
    connections = [Connection(*attack.h, timeout=PROBE_TIMEOUT, local=address) for _ in PAGE_FILES]
    await asyncio.sleep(random.uniform(0, 2))
    while time.monotonic() < end:
        started, t0 = time.time(), time.monotonic()

        async def get(c, path):
            if fresh:
                c.close()
            status, _, _ = await c.request("GET", path)
            if status != 200:
                raise HttpError(f"HTTP {status}")
        try:
            await asyncio.wait_for(asyncio.gather(*(get(c, f) for c, f in zip(connections, PAGE_FILES))),
                                   PROBE_TIMEOUT)
            attack.user_sample(who, started, time.monotonic() - t0, None)
        except HttpError as e:
            attack.user_sample(who, started, None, e.kind)
        except asyncio.TimeoutError:
            attack.user_sample(who, started, None, "timeout")
        await asyncio.sleep(max(0.05, 2 - (time.monotonic() - t0)))
    for c in connections:
        c.close()


class Preconnect(Attack):
    """A crowd of phones of one network arriving within 2 s, again and
    again, each loading a page over six new connections whose requests
    follow them by 200 ms, and keeping them open, as a browser does, until
    the crowd leaves."""
    name = "preconnect"
    seconds = 40
    phones = 40
    address = "127.65.0.1"
    bystanders = ("preconnect: page loads",)

    def describe(self):
        return (f"crowds of {self.phones} phones behind {self.address} arriving within 2 s every 5 s, each "
                f"loading a page of six files over six new connections, each request sent 200 ms after its "
                f"connection opened, the connections kept open until the crowd leaves")

    async def phone(self, leaves):
        await asyncio.sleep(random.uniform(0, 2))
        connections = [Connection(*self.h, timeout=PROBE_TIMEOUT, local=self.address) for _ in PAGE_FILES]
        started, t0 = time.time(), time.monotonic()

        async def get(c, path):
            await c._open()
            await asyncio.sleep(0.2)
            # On the connection just opened, or not at all: what a browser
            # would not send again.
            try:
                status, _, _ = await asyncio.wait_for(c._exchange("GET", path, {}, b""), PROBE_TIMEOUT)
            except (ConnectionError, OSError, asyncio.IncompleteReadError, ClosedBeforeReply):
                raise HttpError("connection closed unanswered")
            if status != 200:
                raise HttpError(f"HTTP {status}")
        try:
            await asyncio.wait_for(asyncio.gather(*(get(c, f) for c, f in zip(connections, PAGE_FILES))),
                                   PROBE_TIMEOUT)
            self.user_sample("preconnect: page loads", started, time.monotonic() - t0, None)
        except HttpError as e:
            self.user_sample("preconnect: page loads", started, None, e.kind)
        except (OSError, asyncio.TimeoutError) as e:
            self.user_sample("preconnect: page loads", started, None,
                             "timeout" if isinstance(e, asyncio.TimeoutError) else "connect")
        await asyncio.sleep(max(0.0, leaves - time.monotonic()))
        for c in connections:
            c.close()

    async def attack(self, end):
        while time.monotonic() + 5 <= end:
            leaves = time.monotonic() + 4.5
            await asyncio.gather(*(self.phone(leaves) for _ in range(self.phones)))
            await asyncio.sleep(0.5)


class Spread(Attack):
    """An abuser holding idle connections spread over many addresses of
    one network, beside phones of that network."""
    name = "spread"
    seconds = 40
    phones = 40
    idle = 1200
    addresses = [f"127.66.0.{1 + i}" for i in range(100)]
    address = "127.66.0.200"
    bystanders = ("spread: page loads",)

    def describe(self):
        return (f"{self.phones} phones behind {self.address}, each loading a page of six files over six new "
                f"connections every 2 s, beside {self.idle} idle connections spread over {len(self.addresses)} "
                f"addresses of the same /24, opened again as the host closes them")

    async def attack(self, end):
        seconds = end - time.monotonic()
        n = 2
        part = len(self.addresses) // n
        procs, q = run_workers(conns_worker, lambda i: (self.h, self.addresses[i * part:(i + 1) * part],
                                                        self.idle // n, seconds), n)
        await asyncio.gather(*(phone_loads(self, end, self.address, "spread: page loads", fresh=True)
                               for _ in range(self.phones)))
        self.lines += held_lines("idle connections of the abuser (client side)",
                                 await gather_workers(procs, q, 60))


ATTACKS = [Stall, AnonReaders, Conns, Pictures, Sessions, Guessing, Overload, Crew, Preconnect, Spread]


# ---------------------------------------------------------------- body readers and bytes

class SlowSignIns(Attack):
    """Anonymous slow bodies from 20 networks hold the anonymous share of the
    body readers; a user on a slow link (the sign-in's body 0.2 s after its
    headers) signs in and out from a network of its own."""
    name = "slow-sign-ins"
    seconds = 60
    count = 4000
    addresses = [f"127.80.{k}.1" for k in range(1, 21)]
    signer = ("grid", "127.81.0.1")

    def describe(self):
        return (f"{self.count} anonymous slow bodies (60,000 bytes declared, a byte every 5 s, opened again "
                f"as they end) from {len(self.addresses)} networks; {self.signer[0]!r} signs in and out every "
                f"1.5 s from a network of its own, its bodies 0.2 s after their headers")

    async def attack(self, end):
        seconds = end - time.monotonic()
        n = 2
        procs, q = run_workers(slow_body_process, lambda i: (self.h, self.count // n, self.addresses, seconds), n)
        await slow_link_sign_ins(self, self.signer, end)
        self.lines += held_lines("bodies open at once", await gather_workers(procs, q, 60))


async def slow_link_sign_ins(attack, signer, end):
    """SIGNER (user, address) signs in and out every 1.5 s until END on a
    slow link (its bodies 0.2 s after their headers), each a sample of the
    attack's user "USER's slow-link sign-ins"; the attack's bodies take
    their readers first."""
    who = f"{signer[0]}'s slow-link sign-ins"
    await asyncio.sleep(min(5, max(0, end - time.monotonic()) / 4))
    while time.monotonic() < end:
        started, t0 = time.time(), time.monotonic()
        b = Browser(*attack.h, timeout=PROBE_TIMEOUT, local=signer[1])
        b.conn.body_delay = 0.2
        try:
            await sign_in(b, signer[0])
            attack.user_sample(who, started, time.monotonic() - t0, None)
            await sign_out(b)
        except HttpError as e:
            attack.user_sample(who, started, None, e.kind)
        finally:
            b.close()
        await asyncio.sleep(max(0.1, 1.5 - (time.monotonic() - t0)))


async def trickled_upload(h, local, cookie, size, tail, rate, end):
    """One upload posted by hand: all but tail bytes of size at once, then
    rate bytes a second until the host answers, closes, or end: a RawBody."""
    head = (f"POST /$/upload HTTP/1.1\r\nHost: {h[0]}:{h[1]}\r\nCookie: {cookie}\r\n"
            f"Content-Type: multipart/form-data; boundary=----ksTrickle\r\nContent-Length: {size}\r\n\r\n").encode()
    return await slow_body(h, local, head, size - tail, tail, end, lambda: 0.1, step=rate // 10)


class TrickledUploads(Attack):
    """Four signed-in accounts each post a 64 MiB upload, all but the end at
    once, then 1,800 bytes a second (above the lowest rate of a window), and
    post again as soon as one ends; beside them a normal user saves a photo
    every 2 s."""
    name = "trickled-uploads"
    seconds = 60
    accounts = ["demo", "nocrew", "fieldfmt", "debug"]
    addresses = [f"127.90.{k}.1" for k in range(1, 5)]
    size = 64 * 1024 * 1024
    rate = 1800
    bystander = ("grid", "127.91.0.1")

    def describe(self):
        return (f"{len(self.accounts)} accounts ({', '.join(self.accounts)}) each post a 64 MiB upload, all but the "
                f"end at once, then {self.rate:,} B/s, and post again as one ends; {self.bystander[0]!r} saves "
                f"a {len(self.bench.photo) / 1e3:.0f} KB photo every 2 s")

    async def prepare(self):
        self.attackers = []
        outcomes = collections.Counter()
        for user, address in zip(self.accounts, self.addresses):
            b = Browser(*self.h, timeout=30, local=address)
            try:
                await sign_in(b, user)
                outcomes["signed in"] += 1
                self.attackers.append(b)
            except HttpError as e:
                outcomes[e.kind] += 1
            b.close()
        self.lines.append(f"sign-ins of the accounts: {dict(outcomes)}")
        self.victim = Browser(*self.h, timeout=30, local=self.bystander[1])
        await sign_in(self.victim, self.bystander[0])
        await open_upload_page(self.victim)

    async def attack(self, end):
        results = []

        async def attacker(b):
            # Enough of a tail that it trickles to the end of the attack.
            tail = self.rate * int(self.seconds + 30)
            cookie = b._headers().get("Cookie", "")
            while time.monotonic() < end:
                r = await trickled_upload(self.h, b.conn.local, cookie, self.size, tail, self.rate, end)
                results.append(r)
                if r.started is None:
                    await asyncio.sleep(1)

        tasks = [asyncio.create_task(attacker(b)) for b in self.attackers]
        await photo_saves(self, end)
        await asyncio.gather(*tasks, return_exceptions=True)
        self.lines.append(f"64 MiB uploads: {tally_bodies(results)}")

    async def cleanup(self):
        for b in self.attackers + [self.victim]:
            b.close()
            try:
                await sign_out(b)
            except HttpError:
                pass


def account_bodies_process(h, cookies, addresses, per_network, size, rate, seconds, out):
    """From each of ADDRESSES, PER_NETWORK posts of SIZE bytes of the
    session of the same index in COOKIES, their bodies sent at RATE bytes a
    second, each posted again a moment after it ends: (how each ended, the
    bodies open sampled once a second)."""
    raise_file_limit()
    bodies = []
    open_now = [0]
    samples = []

    async def one(address, cookie, end):
        head = (f"POST /$/event HTTP/1.1\r\nHost: {h[0]}:{h[1]}\r\nCookie: {cookie}\r\n"
                f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {size}\r\n\r\n").encode()
        while time.monotonic() < end:
            open_now[0] += 1
            r = await slow_body(h, address, head, b"", size, end, lambda: 0.5, step=rate // 2)
            open_now[0] -= 1
            bodies.append(r)
            await asyncio.sleep(random.uniform(0.5, 1.0))

    async def sample(end):
        while time.monotonic() < end:
            samples.append(open_now[0])
            await asyncio.sleep(1)

    async def main():
        end = time.monotonic() + seconds
        await asyncio.gather(sample(end), *(one(address, cookie, end) for address, cookie in zip(addresses, cookies)
                                            for _ in range(per_network)), return_exceptions=True)
        out.put((tally_bodies(bodies), samples))
    asyncio.run(main())


class AccountBodies(Attack):
    """One signed-in account without rights keeps slow bodies open from 17
    networks, with the sessions it may have (the application allows a user
    a few devices) taken in turn, every body just above the lowest rate of
    a window so that no deadline ends it and small enough that its
    sessions' bytes stay within their budget, and posts them again as they
    end; beside it users on slow links (their bodies 0.2 s after their
    headers) sign in, and save photos."""
    name = "account-bodies"
    seconds = 60
    user = "norights"
    addresses = [f"127.100.{k}.1" for k in range(1, 18)]
    per_network = 40  # past what one network may hold
    size = 12_000
    rate = 1100
    signer = ("debug", "127.101.0.1")
    bystander = ("grid", "127.102.0.1")
    bystanders = (f"{signer[0]}'s slow-link sign-ins", f"{bystander[0]}'s photo saves")

    def describe(self):
        return (f"{self.user!r} keeps {self.per_network} posts of {self.size:,} bytes open from each of "
                f"{len(self.addresses)} networks, their bodies at {self.rate:,} B/s, posted again as they end; "
                f"{self.signer[0]!r} signs in and out every 1.5 s and {self.bystander[0]!r} saves a "
                f"{len(self.bench.photo) / 1e3:.0f} KB photo every 2 s, their bodies 0.2 s after the headers, as "
                f"do the probes' events and uploads")

    async def prepare(self):
        self.sessions = []
        for address in self.addresses:
            b = Browser(*self.h, timeout=30, local=address)
            try:
                await sign_in(b, self.user)
                self.sessions.append(b)
            except HttpError as e:
                refused = first_line(e.kind, 40)
                break
            finally:
                b.close()
        else:
            refused = "none"
        self.lines.append(f"sessions of the account: {len(self.sessions)} (the next sign-in refused: {refused})")
        if not self.sessions:
            raise HttpError("the account did not sign in")
        self.victim = Browser(*self.h, timeout=30, local=self.bystander[1])
        await sign_in(self.victim, self.bystander[0])
        await open_upload_page(self.victim)
        self.victim.conn.body_delay = 0.2
        self.bench.probes.body_delay.value = 0.2

    async def attack(self, end):
        seconds = end - time.monotonic()
        sessions = [b._headers().get("Cookie", "") for b in self.sessions]
        cookies = [sessions[i % len(sessions)] for i in range(len(self.addresses))]
        procs, q = run_workers(
            account_bodies_process,
            lambda i: (self.h, cookies, self.addresses, self.per_network, self.size, self.rate, seconds), 1)

        async def saves():
            await asyncio.sleep(min(5, seconds / 4))  # the account's bodies take their readers first
            await photo_saves(self, end)
        await asyncio.gather(slow_link_sign_ins(self, self.signer, end), saves())
        for tally, samples in await gather_workers(procs, q, 60):
            held = samples[len(samples) // 5:] or samples
            self.lines.append(f"the account's bodies open at once: max {max(samples, default=0)}, median "
                              f"{statistics.median(held) if held else 0:.0f}")
            self.lines.append(f"the account's bodies: {tally}")

    async def cleanup(self):
        self.bench.probes.body_delay.value = 0.0
        for b in self.sessions + [self.victim]:
            b.close()
            try:
                await sign_out(b)
            except HttpError:
                pass


class SlowUpload(Attack):
    """A user on a slow link uploads a large photo at 10 KiB a second and
    saves it: minutes for one body, which keeps every window's pace. It
    runs its own length even in a quick run, longer than a body was once
    given in all (300 s), since that length is what it measures."""
    name = "slow-upload"
    seconds = 330
    keeps_length = True
    rate = 10 * 1024
    uploader = ("grid", "127.103.0.1")
    unhurried = (f"{uploader[0]}'s slow-link photo",)
    bystanders = unhurried

    def describe(self):
        size = len(self.bench.large_photo)
        return (f"{self.uploader[0]!r} uploads a {size / 1e6:.1f} MB photo at {self.rate // 1024} KiB/s "
                f"({size / self.rate:.0f} s) and saves it")

    async def prepare(self):
        self.b = Browser(*self.h, timeout=30, local=self.uploader[1])
        await sign_in(self.b, self.uploader[0])
        await open_upload_page(self.b)

    async def attack(self, end):
        who = self.unhurried[0]
        started, t0 = time.time(), time.monotonic()
        self.b.conn.close()
        self.b.conn.body_rate = self.rate
        try:
            told = await save_picture(self.b, "large.jpg", self.bench.large_photo)
            kind = "told: " + told if told else None
        except HttpError as e:
            kind = e.kind
        took = time.monotonic() - t0
        self.user_sample(who, started, None if kind else took, kind)
        self.lines.append(f"the photo: {kind or 'stored'} after {took:.0f} s")
        self.b.conn.body_rate = 0
        await asyncio.sleep(max(0, end - time.monotonic()))

    async def cleanup(self):
        await sign_out(self.b)


ATTACKS += [SlowSignIns, TrickledUploads, AccountBodies, SlowUpload]


# ---------------------------------------------------------------- report

def figures(samples):
    ok = [d for _, _, d, _ in samples if d is not None]
    failed = [k for _, _, d, k in samples if d is None]
    return ok, failed


def judge(probe_samples, attack, alive):
    """The verdict of one attack: (passed, reasons). probe_samples: each
    probe's samples of the "during" window; the attack's bystanders are
    judged on all their samples, and each one it names must have some."""
    reasons = []
    for probe, samples in probe_samples.items():
        ok, failed = figures(samples)
        if failed:
            reasons.append(f"{probe}: {len(failed)} failed")
        elif not ok:
            reasons.append(f"{probe}: no samples")
        elif pct(ok, 0.99) >= P99_BAR:
            reasons.append(f"{probe}: p99 {ms(pct(ok, 0.99))}")
    for who in dict.fromkeys([*attack.bystanders, *attack.users]):
        ok, failed = figures(attack.users.get(who, []))
        if failed:
            reasons.append(f"{who}: {len(failed)} failed")
        elif not ok:
            reasons.append(f"{who}: no samples")
        elif who not in attack.unhurried and pct(ok, 0.99) >= P99_BAR:
            reasons.append(f"{who}: p99 {ms(pct(ok, 0.99))}")
    for what, n in attack.breaches.items():
        reasons.append(f"{what} x{n}")
    if not alive:
        reasons.append("the host has stopped")
    return not reasons, reasons


def cell(samples):
    ok, failed = figures(samples)
    if not ok and not failed:
        return "-"
    return f"{ms(pct(ok, 0.5))} / {ms(pct(ok, 0.99))} / {len(failed)} of {len(ok) + len(failed)}"


class Bench:
    def __init__(self, a):
        self.a = a
        self.h = (a.host, a.port)
        self.host_pid = a.host_pid
        with open(a.photo, "rb") as f:
            self.photo = f.read()
        with open(a.bomb, "rb") as f:
            self.bomb = f.read()
        with open(a.large_photo, "rb") as f:
            self.large_photo = f.read()
        self.probes = None

    def backends(self):
        if not self.a.pg_dir:
            return None
        try:
            r = subprocess.run(["psql", "-X", "-tA", "-h", self.a.pg_dir, "-p", str(self.a.pg_port), "-U", "postgres",
                                "-d", self.a.database, "-c",
                                "SELECT count(*) FROM pg_stat_activity WHERE usename = 'kestrane_app'"],
                               capture_output=True, text=True, timeout=10)
            return int(r.stdout.strip())
        except (OSError, ValueError, subprocess.TimeoutExpired):
            return None

    def host_alive(self):
        return self.host_pid is None or os.path.exists(f"/proc/{self.host_pid}")

    async def run_one(self, attack):
        a = self.a
        print(f"\n== {attack.name}: {attack.describe()}; {attack.seconds:.0f} s", flush=True)
        try:
            await attack.prepare()
        except HttpError as e:
            print(f"   could not prepare the attack: {e}")
            return False
        t_before = time.time()
        await asyncio.sleep(a.before)
        t_start = time.time()
        await attack.attack(time.monotonic() + attack.seconds)
        t_end = time.time()
        await asyncio.sleep(a.after)
        t_after = time.time()
        await attack.cleanup()
        for line in attack.lines:
            print("   " + line)
        windows = [("before", t_before, t_start), ("during", t_start, t_end), ("after", t_end, t_after)]
        print(f"   {'probe':<28} {'before: p50 / p99 / failed':<34} {'during':<34} {'after':<34}")
        failures = collections.Counter()
        during = {}
        for probe in PROBES:
            row = []
            for w, t0, t1 in windows:
                samples = [s for s in self.probes.between(t0, t1) if s[0] == probe]
                row.append(cell(samples))
                if w == "during":
                    during[probe] = samples
                    failures.update(f"{probe}: {k}" for k in figures(samples)[1])
            print(f"   {probe:<28} {row[0]:<34} {row[1]:<34} {row[2]:<34}")
        for who in dict.fromkeys([*attack.bystanders, *attack.users]):
            samples = attack.users.get(who, [])
            row = [cell([s for s in samples if t0 <= s[1] < t1]) for _, t0, t1 in windows]
            failures.update(f"{who}: {k}" for k in figures(samples)[1])
            print(f"   {who:<28} {row[0]:<34} {row[1]:<34} {row[2]:<34}")
        for kind, n in failures.most_common(8):
            print(f"   failed x{n}: {kind}")
        verdict, reasons = judge(during, attack, self.host_alive())
        for reason in reasons:
            print(f"   fails on: {reason}")
        print(f"   {'PASS' if verdict else 'FAIL'}  {attack.name}: during the attack every probe's p99 under "
              f"{P99_BAR:.0f} s, no request of a normal user failed, every bystander was served and no guessed "
              f"password signed in")
        return verdict

    async def main(self):
        a = self.a
        chosen = [cls for cls in ATTACKS if not a.attacks or cls.name in a.attacks]
        unknown = set(a.attacks) - {cls.name for cls in ATTACKS}
        if unknown:
            print(f"unknown attacks: {', '.join(sorted(unknown))}; known: {', '.join(c.name for c in ATTACKS)}")
            return 2
        print(f"probes: static GET {STATIC} (new connection, every 0.25 s), signed-in event as "
              f"{PROBES['event'][0]!r} (new connection, every 0.5 s), sign-in and sign-out as "
              f"{PROBES['sign-in'][0]!r} (every 1 s), upload and save of a {len(self.photo) / 1e3:.0f} KB photo as "
              f"{PROBES['upload'][0]!r} (every 2 s); {a.before:.0f} s before and {a.after:.0f} s after each attack")
        self.probes = Probes(self.h, self.photo)
        results = []
        try:
            if not await self.probes.ready():
                self.probes.drain()
                print("the probes did not start: " + str(collections.Counter(
                    f"{p}: {k}" for p, _, d, k in self.probes.samples if d is None).most_common(5)))
                return 1
            for cls in chosen:
                attack = cls(self)
                if a.quick and not attack.keeps_length:
                    attack.seconds = a.quick
                results.append((cls.name, await self.run_one(attack)))
                if not self.host_alive():
                    break
        finally:
            self.probes.close()
        print()
        for name, ok in results:
            print(f"  {'PASS' if ok else 'FAIL'}  {name}")
        passed = sum(1 for _, ok in results if ok)
        print(f"{passed} passed, {len(results) - passed} failed")
        return 0 if passed == len(results) == len(chosen) else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("attacks", nargs="*")
    p.add_argument("--photo", required=True)
    p.add_argument("--bomb", required=True)
    p.add_argument("--large-photo", required=True)
    p.add_argument("--host-pid", type=int)
    p.add_argument("--pg-dir")
    p.add_argument("--pg-port", type=int)
    p.add_argument("--database")
    p.add_argument("--before", type=float, default=10)
    p.add_argument("--after", type=float, default=10)
    p.add_argument("--quick", type=float, default=0, help="seconds of every attack (0: each its own)")
    a = p.parse_intermixed_args()
    raise_file_limit()

    # Ctrl-C or TERM: every process of the bench ends at once (the forked
    # ones inherit this), so that the run script can stop the host.
    def stop(signum, frame):
        for child in multiprocessing.active_children():
            child.terminate()
        os._exit(128 + signum)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    sys.exit(asyncio.run(Bench(a).main()))


if __name__ == "__main__":
    main()
