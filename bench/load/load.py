#!/usr/bin/env python3
"""Load and fault harness (not a test), run by bench/load/run against a host
and a PostgreSQL cluster of its own:

- SESSIONS signed-in users (load001, load002, ...), each on a keep-alive
  connection: the main menu and its events, a quick time card saved and a
  work force row of the daily report saved, both read back in the pages;
  every save carries a note of its own, so that the database can be asked at
  the end whether a write was lost or stored twice;
- a probe in a process of its own: a signed-in request on a fresh connection
  every half second, timed;
- IDLE keep-alive connections and SLOW connections that send their headers a
  byte every two seconds (opened again when the host closes them);
- ANONYMOUS visits of the login page within a minute;
- a restart of PostgreSQL and a stop of STOP seconds;
- once a second: the database's backends of the application's role and the
  host's threads and resident memory.

Prints errors by kind, the figures and the bars, then "N passed, M failed".
Standard library only.
"""
import argparse
import asyncio
import collections
import multiprocessing
import os
import random
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, HttpError, Connection, option_value, title  # noqa: E402

POOL = 4  # pooled connections of the controller for visitors not signed in
JOB, JOB_NAME = "2302", "Harbor Point Apartments"
SAVED = "Record successfully saved"


def note_kind(alert):
    """A shorter name of an alert for the tally of errors."""
    return "alert: " + alert.strip().splitlines()[0][:70]


# ---------------------------------------------------------------- sessions

class Ledger:
    """What each save looked like to its user: confirmed, refused, or unknown
    (the reply was lost, or it said the change may not have been saved)."""

    def __init__(self):
        self.writes = {}  # note -> (table, outcome)

    def put(self, table, note, outcome):
        self.writes[note] = (table, outcome)


class Session:
    def __init__(self, h, index, user, run, ledger, errors, think):
        self.h, self.index, self.user, self.run = h, index, user, run
        self.ledger, self.errors, self.think = ledger, errors, think
        self.b = None
        # The session's own daily report: the job on a day of its own.
        day = time.localtime(time.mktime((2025, 1, 1, 12, 0, 0, 0, 0, -1)) + 86400 * index)
        self.month, self.day, self.year = day.tm_mon, day.tm_mday, day.tm_year
        self.report_text = f"{self.month}/{self.day}/{self.year}-{JOB}"
        self.saves = 0
        self.cards = collections.Counter()      # outcome -> count, of this session's time cards
        self.workforce = collections.Counter()  # outcome -> count, of its work force rows
        self.iterations = 0

    async def pause(self):
        await asyncio.sleep(random.uniform(*self.think))

    def error(self, kind):
        self.errors[kind] += 1

    async def sign_in(self, state):
        self.b = Browser(*self.h)
        await self.b.load("/")
        if title(self.b.page) != "Login":
            raise HttpError(f"unexpected page: {title(self.b.page)!r} for 'Login'")
        await self.pause()
        await self.b.submit("LoginBtn", {"CompanyCB": option_value(self.b.page, "CompanyCB", "Demo Construction"),
                                         "UserIDEdit": self.user, "PasswordEdit": "demo"})
        alerts = self.b.take_alerts()
        if title(self.b.page) != "Main Menu":
            raise HttpError(note_kind(alerts[0]) if alerts else "sign-in refused")
        state["signed_in"] += 1

    async def home(self):
        """Back to the main menu from wherever an error left the session."""
        await self.b.load()
        for _ in range(8):
            if title(self.b.page) == "Main Menu":
                self.b.take_alerts()
                return
            word = "homeButton" if "navigateFunc('homeButton')" in self.b.page else "backButton"
            if f"navigateFunc('{word}')" not in self.b.page:
                break
            if not await self.b.action(word):
                await self.b.load()
        raise HttpError("lost the way home", title(self.b.page))

    async def menu_events(self):
        await self.b.event("PageTitle", "click")
        alerts = self.b.take_alerts()
        if not alerts or not alerts[0].startswith("Thank you for using"):
            raise HttpError("unexpected reply", "version alert")
        await self.pause()
        await self.b.action("Customers")
        self.expect("Customers")
        await self.pause()
        await self.b.action("backButton")
        self.expect("Main Menu")

    def expect(self, page_title):
        alerts = self.b.take_alerts()
        if alerts:
            raise HttpError(note_kind(alerts[0]))
        if title(self.b.page) != page_title:
            raise HttpError(f"unexpected page: {title(self.b.page)!r} for {page_title!r}")

    async def quick_time_card(self):
        b = self.b
        await b.action("Quick Time Card")
        self.expect("Quick Time Card")
        await self.pause()
        job = option_value(b.page, "IWJob", JOB_NAME)
        await b.event("IWJob", "change", {"IWJob": job})
        await b.load()  # the phases of the job, as the reply put them in place
        await self.pause()
        self.saves += 1
        note = f"{self.run} s{self.index} card {self.saves}"
        start, end = random.choice([(7, 15), (8, 16), (6, 14)])
        values = {
            "IWDateM": str(self.month - 1), "IWDateD": str(self.day - 1),
            "IWDateY": option_value(b.page, "IWDateY", str(self.year)),
            "IWEDMonth": str(self.month - 1), "IWEDDay": str(self.day - 1),
            "IWEDYear": option_value(b.page, "IWEDYear", str(self.year)),
            "IWEmployee": option_value(b.page, "IWEmployee", "Brooks, Daniel"),
            "IWTransCode": option_value(b.page, "IWTransCode", "Regular"), "IWJob": job,
            "IWPhase": option_value(b.page, "IWPhase", "Framing"),
            "IWStTimeH": option_value(b.page, "IWStTimeH", str(start)),
            "IWStTimeM": option_value(b.page, "IWStTimeM", "00"),
            "IWStTimeAMPM": option_value(b.page, "IWStTimeAMPM", "AM"),
            "IWEtTimeH": option_value(b.page, "IWEtTimeH", str(end - 12)),
            "IWEtTimeM": option_value(b.page, "IWEtTimeM", "30"),
            "IWEtTimeAMPM": option_value(b.page, "IWEtTimeAMPM", "PM"),
            "IWNotes": note,
        }
        outcome = await self.save(lambda: b.submit("IWSaveBtn", values), "time_cards", note, self.cards)
        if outcome != "confirmed":
            return
        # The page leaves after the alert, on its timer.
        await b.event("IWTimerSave", "timer")
        self.expect("Main Menu")

    async def save(self, send, table, note, tally):
        """Sends a save and books what the user saw."""
        try:
            await send()
        except HttpError as e:
            # A 503 is answered before the request runs; anything else may
            # have been stored.
            outcome = "refused" if e.kind.startswith("503") else "unknown"
            self.ledger.put(table, note, outcome)
            tally[outcome] += 1
            raise
        alerts = self.b.take_alerts()
        if table == "time_cards":
            ok = alerts == [SAVED]
        else:
            ok = not alerts and title(self.b.page) == "Workforce List"
        outcome = "confirmed" if ok else (
            "unknown" if any("may not have been saved" in a for a in alerts) else "refused")
        self.ledger.put(table, note, outcome)
        tally[outcome] += 1
        if not ok:
            raise HttpError(note_kind(alerts[0]) if alerts else "save not confirmed")
        return outcome

    def check_count(self, what, shown, tally):
        """What a list shows against what this session saved in it."""
        low, high = tally["confirmed"], tally["confirmed"] + tally["unknown"]
        if shown < low:
            self.error(f"read back: {what} missing")
        elif shown > high:
            self.error(f"read back: {what} more than saved")

    async def daily_report(self):
        b = self.b
        await b.action("Field Reporting")
        self.expect("Field Report List")
        await self.pause()
        await b.action("Daily Reports")
        self.expect("Daily Reports List")
        m = re.search(r"navigateFunc\('(\d+)'\);\">%s<" % re.escape(self.report_text), b.page)
        if not m:
            if self.cards["confirmed"]:
                self.error("read back: daily report missing")
            await self.home()
            return
        await self.pause()
        await b.action(m.group(1))
        self.expect("Daily Reports")
        await self.pause()
        await b.submit("TimeCardsBtn", {})
        self.expect("Time Cards")
        self.check_count("time cards", b.page.count('<li class="doubleRow">'), self.cards)
        await self.pause()
        await b.action("backButton")
        self.expect("Daily Reports")
        await b.submit("WorkForceBtn", {})
        self.expect("Workforce List")
        self.check_count("work force rows", len(re.findall(r'<li class="arrow">', b.page)), self.workforce)
        await self.pause()
        await b.action("newButton")
        self.expect("Workforce")
        category = option_value(b.page, "CategoryCB", "Concrete")
        await b.event("CategoryCB", "change", {"CategoryCB": category})
        await self.pause()
        self.saves += 1
        note = f"{self.run} s{self.index} workforce {self.saves}"
        values = {"CategoryCB": category, "ForemanEdit": "1", "ForemanHoursEdit": "8",
                  "JourneymanEdit": str(random.randint(1, 6)), "JourneymanHoursEdit": "32", "NotesMemo": note}
        await self.save(lambda: b.submit("SaveBtn", values), "daily_report_workforce", note, self.workforce)
        self.check_count("work force rows", len(re.findall(r'<li class="arrow">', b.page)), self.workforce)
        await self.pause()
        await self.home()

    async def run_until(self, deadline, state):
        # Users arrive over the first seconds, not in one instant.
        await asyncio.sleep(random.uniform(0, state["ramp"]))
        signed_in = False
        while time.monotonic() < deadline:
            try:
                if not signed_in:
                    await self.sign_in(state)
                    signed_in = True
                for step in (self.menu_events, self.quick_time_card, self.daily_report):
                    if time.monotonic() >= deadline:
                        break
                    await self.pause()
                    await step()
                self.iterations += 1
            except HttpError as e:
                self.error(e.kind)
                if e.kind == "session ended" or e.kind == "redirected":
                    if signed_in:
                        state["signed_in"] -= 1
                    signed_in = False
                await asyncio.sleep(random.uniform(1, 3))
                if signed_in:
                    try:
                        await self.home()
                    except HttpError as e2:
                        self.error("recovery: " + e2.kind)
                        # Start over as a user would: sign in again (the
                        # session left behind ends at its timeout).
                        state["signed_in"] -= 1
                        state["abandoned"] += 1
                        signed_in = False
            except Exception as e:  # a fault of the harness shows as a kind too
                self.error("harness: " + type(e).__name__ + " " + str(e)[:60])
                await asyncio.sleep(1)
        if signed_in:
            try:
                await self.home()
                await self.b.action("Logout")
            except HttpError as e:
                if e.kind not in ("redirected", "session ended"):
                    self.error("logout: " + e.kind)
            except Exception as e:
                self.error("harness: " + type(e).__name__ + " " + str(e)[:60])
            state["signed_in"] -= 1
        if self.b:
            self.b.close()
        state["running"] -= 1


# ---------------------------------------------------------------- probe

def probe_process(h, user, seconds, out):
    """Signs in, then times GET of the signed-in page on a fresh connection
    every half second: [(start time, seconds or None, error kind)]."""
    async def main():
        samples = []
        b = None
        end = time.time() + seconds
        while time.time() < end:
            started = time.time()
            try:
                if b is None:
                    b = Browser(*h, timeout=10)
                    await b.load("/")
                    await b.submit("LoginBtn", {"CompanyCB": "1", "UserIDEdit": user, "PasswordEdit": "demo"})
                    if title(b.page) != "Main Menu":
                        raise HttpError("probe sign-in refused")
                    started = time.time()
                b.conn.close()  # a fresh connection each time
                t0 = time.monotonic()
                await b.load()
                samples.append((started, time.monotonic() - t0, None))
            except HttpError as e:
                samples.append((started, None, e.kind))
                if e.kind in ("session ended", "redirected", "probe sign-in refused"):
                    b = None
            await asyncio.sleep(max(0.0, 0.5 - (time.time() - started)))
        out.put(samples)
    asyncio.run(main())


# ---------------------------------------------------------------- connections

def pressure_process(h, idle, slow, seconds, out):
    """Keeps IDLE keep-alive and SLOW header connections open for SECONDS,
    opening each again when the host closes it."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    stats = collections.Counter()
    host, port = h

    async def idle_one(end):
        while time.monotonic() < end:
            c = Connection(host, port, 30)
            try:
                await c.fresh("GET", "/files/kestrane.css")
                stats["idle opened"] += 1
                while time.monotonic() < end and not c.reader.at_eof():
                    await asyncio.sleep(1)
                if time.monotonic() < end:
                    stats["idle closed by the host"] += 1
            except Exception as e:
                stats["idle failed: " + getattr(e, "kind", type(e).__name__)] += 1
                await asyncio.sleep(1)
            finally:
                c.close()

    async def slow_one(end):
        text = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"x" * 100000
        while time.monotonic() < end:
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), 30)
                stats["slow opened"] += 1
                for byte in text:
                    if time.monotonic() > end:
                        break
                    writer.write(bytes([byte]))
                    await writer.drain()
                    await asyncio.sleep(2)
                    if reader.at_eof():
                        break
                if time.monotonic() < end:
                    stats["slow cut by the host"] += 1
                writer.close()
            except (ConnectionError, OSError):
                stats["slow cut by the host"] += 1
            except Exception as e:
                stats["slow failed: " + type(e).__name__] += 1
                await asyncio.sleep(1)

    async def main():
        end = time.monotonic() + seconds
        sem = asyncio.Semaphore(200)

        async def gated(coro):
            async with sem:
                await asyncio.sleep(0.01)
            await coro

        tasks = [asyncio.create_task(gated(idle_one(end))) for _ in range(idle)]
        tasks += [asyncio.create_task(gated(slow_one(end))) for _ in range(slow)]
        await asyncio.gather(*tasks, return_exceptions=True)
        out.put(dict(stats))
    asyncio.run(main())


def raise_file_limit():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def status_of(data):
    """"503" of b"HTTP/1.1 503 ...", else "no reply"."""
    m = re.match(rb"HTTP/\d\.\d (\d{3})", data or b"")
    return m.group(1).decode() if m else "no reply"


def slow_body_process(h, count, addresses, seconds, out):
    """Keeps COUNT connections without a cookie that each send the headers of
    a post of 60,000 bytes, then one byte of its body every 5 s, opening
    each again a moment after the host answers or closes it, from ADDRESSES:
    a list of loopback source addresses taken in turn, or a number of them
    (1: the host's own, else 127.77.x.y, as many clients would): (how each
    ended, open connections sampled once a second)."""
    raise_file_limit()
    stats = collections.Counter()
    open_now = [0]
    samples = []
    host, port = h
    head = (b"POST /$/event HTTP/1.1\r\nHost: " + f"{host}:{port}".encode() +
            b"\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n")

    async def one(end, gate, index):
        if isinstance(addresses, int):
            n = index % addresses
            local = None if addresses == 1 else (f"127.77.{n // 250}.{n % 250 + 1}", 0)
        else:
            local = (addresses[index % len(addresses)], 0)
        while time.monotonic() < end:
            try:
                async with gate:
                    reader, writer = await asyncio.wait_for(
                        asyncio.open_connection(host, port, local_addr=local), 30)
            except Exception as e:
                stats["connect failed: " + type(e).__name__] += 1
                await asyncio.sleep(1)
                continue
            open_now[0] += 1
            stats["opened"] += 1
            reply = None
            try:
                writer.write(head)
                await writer.drain()
                reply = asyncio.ensure_future(reader.read(4096))
                while time.monotonic() < end:
                    done, _ = await asyncio.wait({reply}, timeout=min(5, max(0.1, end - time.monotonic())))
                    if done:
                        break
                    writer.write(b"x")
                    await writer.drain()
                if reply.done():
                    data = reply.result()
                    stats[f"answered {status_of(data)}" if data else "closed by the host"] += 1
            except (ConnectionError, OSError):
                stats["reset by the host"] += 1
            except Exception as e:
                stats["failed: " + type(e).__name__] += 1
            finally:
                if reply and not reply.done():
                    reply.cancel()
                open_now[0] -= 1
                writer.close()
            await asyncio.sleep(random.uniform(0.5, 1.0))

    async def sample(end):
        while time.monotonic() < end:
            samples.append(open_now[0])
            await asyncio.sleep(1)

    async def main():
        end = time.monotonic() + seconds
        gate = asyncio.Semaphore(200)  # connections being opened at once
        await asyncio.gather(sample(end), *(one(end, gate, i) for i in range(count)), return_exceptions=True)
        out.put((dict(stats), samples))
    asyncio.run(main())


def slow_post_process(h, count, start, seconds, out):
    """From START for SECONDS: COUNT visitors, each with the session of an
    anonymous GET /, posting 4 MiB to the page at 46 KiB/s (the whole body in
    90 s), again a second after each reply: how the posts ended."""
    raise_file_limit()
    stats = collections.Counter()
    host, port = h
    size, piece, every = 4 * 1024 * 1024, 16 * 1024, 16 / 46

    async def one(end):
        cookie = None
        while time.monotonic() < end:
            writer = None
            try:
                if cookie is None:
                    c = Connection(host, port, 30)
                    try:
                        _, headers, _ = await c.fresh("GET", "/")
                    finally:
                        c.close()
                    for value in headers.get("set-cookie", []):
                        if value.startswith("KSSESSION="):
                            cookie = value.split(";", 1)[0]
                    if cookie is None:
                        stats["no session"] += 1
                        await asyncio.sleep(1)
                        continue
                reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), 30)
                writer.write((f"POST /$/ HTTP/1.1\r\nHost: {host}:{port}\r\nCookie: {cookie}\r\n"
                              f"Content-Type: application/x-www-form-urlencoded\r\n"
                              f"Content-Length: {size}\r\n\r\n").encode())
                await writer.drain()
                reply = asyncio.ensure_future(reader.read(4096))
                sent = 0
                while sent < size and time.monotonic() < end:
                    done, _ = await asyncio.wait({reply}, timeout=every)
                    if done:
                        break
                    n = min(piece, size - sent)
                    writer.write(b"x" * n)
                    await writer.drain()
                    sent += n
                if sent == size and not reply.done():
                    await asyncio.wait({reply}, timeout=30)
                if reply.done():
                    data = reply.result()
                    stats[(f"answered {status_of(data)}" if data else "closed by the host")
                          + (" after the whole body" if sent == size else "")] += 1
                else:
                    reply.cancel()
                    stats["held to the end"] += 1
            except (ConnectionError, OSError):
                stats["reset by the host"] += 1
            except Exception as e:
                stats["failed: " + type(e).__name__] += 1
            finally:
                if writer:
                    writer.close()
            await asyncio.sleep(1)

    async def main():
        await asyncio.sleep(start)
        end = time.monotonic() + seconds
        await asyncio.gather(*(one(end) for _ in range(count)), return_exceptions=True)
        out.put(dict(stats))
    asyncio.run(main())


def visitor_process(h, user, rounds, start, seconds, out):
    """ROUNDS new visitors spread over SECONDS from START, each signing in
    and sending one small post (the menu's title click):
    [(time, signed in, posted, error kind)]."""
    async def main():
        await asyncio.sleep(start)
        results = []
        for i in range(rounds):
            began = time.time()
            signed_in = posted = False
            kind = None
            b = Browser(*h, timeout=20)
            try:
                await b.load("/")
                await b.submit("LoginBtn", {"CompanyCB": "1", "UserIDEdit": user, "PasswordEdit": "demo"})
                signed_in = title(b.page) == "Main Menu"
                if not signed_in:
                    raise HttpError("sign-in refused")
                await b.event("PageTitle", "click")
                posted = any(a.startswith("Thank you for using") for a in b.take_alerts())
                if not posted:
                    raise HttpError("unexpected reply to the post")
                try:
                    await b.action("Logout")
                except HttpError as e:
                    if e.kind not in ("redirected", "session ended"):
                        raise
            except HttpError as e:
                kind = e.kind
            except Exception as e:
                kind = "harness: " + type(e).__name__
            finally:
                b.close()
            results.append((began, signed_in, posted, kind))
            await asyncio.sleep(max(0.0, seconds / rounds - (time.time() - began)))
        out.put(results)
    asyncio.run(main())


def anonymous_process(h, count, seconds, out):
    """COUNT visits of the login page without a cookie, spread over SECONDS,
    each on a connection of its own: (answered, error kinds, latencies)."""
    async def main():
        errors = collections.Counter()
        latencies = []
        sem = asyncio.Semaphore(100)

        async def visit(at):
            await asyncio.sleep(at)
            async with sem:
                c = Connection(*h, timeout=30)
                t0 = time.monotonic()
                try:
                    status, _, text = await c.fresh("GET", "/")
                    if status != 200 or "<title>Login</title>" not in text:
                        errors[f"HTTP {status}"] += 1
                    else:
                        latencies.append(time.monotonic() - t0)
                except HttpError as e:
                    errors[e.kind] += 1
                except Exception as e:
                    errors[type(e).__name__] += 1
                finally:
                    c.close()

        await asyncio.gather(*(visit(seconds * i / count) for i in range(count)))
        out.put((len(latencies), dict(errors), latencies))
    asyncio.run(main())


# ---------------------------------------------------------------- monitor

def psql(a, sql):
    r = subprocess.run(["psql", "-X", "-tA", "-h", a.pg_dir, "-p", str(a.pg_port), "-U", "postgres",
                        "-d", a.database, "-c", sql], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise RuntimeError(r.stderr.strip())
    return r.stdout


def host_cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def host_status(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            text = f.read()
    except OSError:
        return None
    rss = int(re.search(r"VmRSS:\s*(\d+)", text).group(1))
    threads = int(re.search(r"Threads:\s*(\d+)", text).group(1))
    return rss, threads


async def monitor(a, state, deadline, samples):
    """Samples once a second until the deadline has passed and every session
    has signed out."""
    while time.monotonic() < deadline or state["running"]:
        status = host_status(a.host_pid)
        backends = None
        if not state["db_down"]:
            try:
                backends = int(await asyncio.to_thread(
                    psql, a, "SELECT count(*) FROM pg_stat_activity WHERE usename = 'kestrane_app'"))
            except Exception:
                backends = None
        samples.append((time.time(), backends, state["signed_in"], status))
        await asyncio.sleep(1)


async def faults(a, state, start, windows):
    """A restart of the cluster, then a stop of STOP seconds."""
    pg = [os.path.join(a.root, "scripts", "pg")]

    async def run(*args):
        await asyncio.to_thread(subprocess.run, pg + list(args), check=True, capture_output=True)

    await asyncio.sleep(max(0, start + a.seconds * 0.5 - time.monotonic()))
    began = time.time()
    state["db_down"] = True
    await run("stop", a.pg_dir)
    await run("start", a.pg_dir, str(a.pg_port))
    state["db_down"] = False
    windows.append(("restart", began, time.time()))
    await asyncio.sleep(max(0, start + a.seconds * 0.7 - time.monotonic()))
    began = time.time()
    state["db_down"] = True
    await run("stop", a.pg_dir)
    await asyncio.sleep(a.stop)
    await run("start", a.pg_dir, str(a.pg_port))
    state["db_down"] = False
    windows.append(("stop", began, time.time()))


# ---------------------------------------------------------------- report

def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")


def check_writes(a, ledger):
    """The database against what the users saw: a confirmed save stored once,
    a refused one not at all, an unknown one at most once."""
    stored = collections.Counter()
    for table in ("time_cards", "daily_report_workforce"):
        rows = psql(a, f"SELECT btrim(Notes, E' \\r\\n'), count(*) FROM {table} "
                       f"WHERE Notes LIKE '{a.run} %' GROUP BY 1")
        for line in rows.splitlines():
            note, n = line.rsplit("|", 1)
            stored[(table, note)] = int(n)
    result = collections.Counter()
    for note, (table, outcome) in ledger.writes.items():
        n = stored.pop((table, note), 0)
        result[outcome] += 1
        if n > 1:
            result["doubled"] += 1
        elif outcome == "confirmed" and n == 0:
            result["lost"] += 1
        elif outcome == "refused" and n == 1:
            result["stored though refused"] += 1
        elif outcome == "unknown":
            result["unknown, stored" if n else "unknown, not stored"] += 1
    result["stored, never sent"] = len(stored)
    return result


async def main_async(a):
    h = (a.host, a.port)
    run = f"L{int(time.time()) % 100000}"
    a.run = run
    state = collections.Counter(db_down=0)
    state["ramp"] = min(30.0, a.seconds / 5)
    errors = collections.Counter()
    ledger = Ledger()
    start = time.monotonic()
    cpu_before = host_cpu_seconds(a.host_pid)
    at_start = host_status(a.host_pid) or (0, 0)
    deadline = start + a.seconds
    ctx = multiprocessing.get_context("fork")
    queues = {k: ctx.Queue() for k in ("probe", "pressure", "anonymous", "slow bodies", "slow posts", "visitors")}
    # The slow posts for 90 s at most, over before the database restarts
    # halfway; the visitors come once the posts have been under way a while.
    posts_at, posts_seconds = a.seconds * 0.18, min(90.0, a.seconds * 0.3)
    visitors_at, visitors_seconds = posts_at + posts_seconds * 0.2, posts_seconds * 0.7
    procs = [
        ctx.Process(target=probe_process, args=(h, a.probe_user, a.seconds, queues["probe"])),
        ctx.Process(target=pressure_process, args=(h, a.idle, a.slow, a.seconds, queues["pressure"])),
        ctx.Process(target=slow_body_process, args=(h, a.slow_bodies, a.slow_body_addresses, a.seconds,
                                                    queues["slow bodies"])),
        ctx.Process(target=slow_post_process, args=(h, a.slow_posts, posts_at, posts_seconds, queues["slow posts"])),
        ctx.Process(target=visitor_process, args=(h, a.probe_user, a.visitors, visitors_at, visitors_seconds,
                                                  queues["visitors"])),
    ]
    anon_seconds = min(60.0, a.seconds * 0.25)
    anon_at = a.seconds * 0.15
    for p in procs:
        p.start()

    async def anonymous_later():
        await asyncio.sleep(anon_at)
        p = ctx.Process(target=anonymous_process, args=(h, a.anonymous, anon_seconds, queues["anonymous"]))
        p.start()
        procs.append(p)

    sessions = [Session(h, i, f"load{i:03d}", run, ledger, errors, (a.think_min, a.think_max))
                for i in range(1, a.sessions + 1)]
    samples, windows = [], []
    state["running"] = len(sessions)
    background = [asyncio.create_task(monitor(a, state, deadline, samples)),
                  asyncio.create_task(anonymous_later())]
    if a.faults:
        background.append(asyncio.create_task(faults(a, state, start, windows)))
    await asyncio.gather(*(s.run_until(deadline, state) for s in sessions))
    await asyncio.gather(*background)
    results = {k: await asyncio.to_thread(q.get) for k, q in queues.items()}
    for p in procs:
        p.join()

    # ---- figures
    probe = results["probe"]
    grace = 5.0  # sessions reconnect after the database returns

    def in_outage(t):
        return any(b - 0.5 <= t <= e + grace for _, b, e in windows)

    answered = [d for t, d, _ in probe if d is not None]
    outside = [d for t, d, _ in probe if d is not None and not in_outage(t)]
    probe_errors = collections.Counter(k for t, d, k in probe if d is None)
    probe_errors_outside = sum(1 for t, d, k in probe if d is None and not in_outage(t))
    slices = []
    t0 = probe[0][0] if probe else 0
    width = max(10.0, a.seconds / 10)
    for k in range(int(a.seconds // width) + 1):
        part = [d for t, d, _ in probe if d is not None and k * width <= t - t0 < (k + 1) * width]
        failed = sum(1 for t, d, _ in probe if d is None and k * width <= t - t0 < (k + 1) * width)
        if part or failed:
            slices.append(f"{k * width:.0f}-{(k + 1) * width:.0f} s: p99 {pct(part, 0.99) * 1000:.0f} ms"
                          + (f", {failed} failed" if failed else ""))
    anon_ok, anon_errors, anon_lat = results["anonymous"]
    pressure = results["pressure"]
    writes = check_writes(a, ledger)
    backends = [(b, s) for _, b, s, _ in samples if b is not None]
    status = [st for *_, st in samples if st]
    alive = host_status(a.host_pid) is not None
    cpu = host_cpu_seconds(a.host_pid) - cpu_before
    elapsed = time.monotonic() - start
    crash_lines = []
    if a.host_log and os.path.exists(a.host_log):
        with open(a.host_log, errors="replace") as f:
            crash_lines = [line.strip() for line in f
                           if re.search(r"AddressSanitizer|terminate called|Segmentation|core dumped|Aborted", line)]

    print(f"run {run}: {a.sessions} signed-in sessions for {a.seconds:.0f} s, think {a.think_min}-{a.think_max} s; "
          f"{a.idle} idle + {a.slow} slow-header + {a.slow_bodies} slow-body connections (from "
          f"{a.slow_body_addresses} address{'es' if a.slow_body_addresses > 1 else ''}); {a.anonymous} anonymous "
          f"visits in {anon_seconds:.0f} s from {anon_at:.0f} s; {a.slow_posts} slow anonymous 4 MiB posts for "
          f"{posts_seconds:.0f} s from {posts_at:.0f} s, {a.visitors} visitors signing in and posting meanwhile; "
          f"database restart at {a.seconds * 0.5:.0f} s, {a.stop:.0f} s stop at "
          f"{a.seconds * 0.7:.0f} s" + ("" if a.faults else " (faults off)"))
    for name, b, e in windows:
        print(f"  database {name}: {e - b:.1f} s")
    iterations = sum(s.iterations for s in sessions)
    requests = sum(len(s.b.timings) for s in sessions if s.b)
    print(f"sessions: {iterations} rounds (menu events, time card, daily report); "
          f"peak signed in {max((s for _, s in backends), default=0)}; sessions abandoned after an error: "
          f"{state['abandoned']}")
    lat = [t for s in sessions if s.b for t in s.b.timings]
    if lat:
        print(f"session requests (last connection of each session): {requests}, "
              f"p50 {pct(lat, 0.5) * 1000:.1f} ms, p99 {pct(lat, 0.99) * 1000:.1f} ms")
    print("errors by kind:" + ("" if errors else " none"))
    for kind, n in errors.most_common():
        print(f"  {n:6d}  {kind}")
    print(f"writes: {dict(writes)}")
    print(f"probe: {len(answered)} answered, {sum(probe_errors.values())} failed {dict(probe_errors)}; "
          f"all: p50 {pct(answered, 0.5) * 1000:.1f} ms, p99 {pct(answered, 0.99) * 1000:.1f} ms; "
          f"outside the outages: {len(outside)} answered, {probe_errors_outside} failed, "
          f"p50 {pct(outside, 0.5) * 1000:.1f} ms, p99 {pct(outside, 0.99) * 1000:.1f} ms, "
          f"worst {pct(outside, 1.0) * 1000:.1f} ms")
    print("probe by time: " + "; ".join(slices))
    print(f"anonymous: {anon_ok}/{a.anonymous} login pages, errors {anon_errors}, "
          f"p50 {pct(anon_lat, 0.5) * 1000:.1f} ms, p99 {pct(anon_lat, 0.99) * 1000:.1f} ms")
    print(f"connections: {pressure}")
    body_stats, body_open = results["slow bodies"]
    held = body_open[len(body_open) // 10:] or body_open  # after the first tenth, when all are under way
    print(f"slow bodies: open max {max(body_open, default=0)}, median {statistics.median(held) if held else 0:.0f}; "
          f"{body_stats}")
    print(f"slow posts: {results['slow posts']}")
    visitors = results["visitors"]
    print("visitors while the slow posts were held: " + ("; ".join(
        f"{t - t0:.0f} s: sign-in {'ok' if s_ok else 'FAILED'}, post {'ok' if p_ok else 'FAILED'}"
        + (f" ({k})" if k else "") for t, s_ok, p_ok, k in visitors) or "none"))
    if backends:
        print(f"backends of the application: max {max(b for b, _ in backends)}, "
              f"median {statistics.median(b for b, _ in backends):.0f}, end {backends[-1][0]}")
    if status:
        print(f"host: at the start {at_start[0] / 1024:.0f} MB resident, {at_start[1]} threads; "
              f"resident memory max {max(r for r, _ in status) / 1024:.0f} MB, end {status[-1][0] / 1024:.0f} MB; "
              f"threads max {max(t for _, t in status)}, end {status[-1][1]}; "
              f"CPU {cpu:.0f} s in {elapsed:.0f} s ({cpu / elapsed:.2f} cores)")
    print(f"host alive at the end: {alive}" + (f"; log: {crash_lines[:3]}" if crash_lines else ""))

    # The probe's session too, and the one visitor signed in at a time.
    limit = a.sessions + 1 + (1 if a.slow_posts and a.visitors else 0) + POOL
    bars = [
        ("probe p99 under 1 s outside the outages, no probe failed there",
         bool(outside) and pct(outside, 0.99) < 1.0 and probe_errors_outside == 0),
        ("no crash", alive and not crash_lines),
        ("no lost write", writes["lost"] == 0 and (writes["confirmed"] > 0 or not a.sessions)),
        ("no doubled write", writes["doubled"] == 0 and writes["stored though refused"] == 0
         and writes["stored, never sent"] == 0),
        (f"backends at most signed-in sessions + pool ({limit})",
         bool(backends) and max(b for b, _ in backends) <= limit),
    ]
    if a.slow_bodies:
        bars.append((f"probe p99 under 2 s with {a.slow_bodies} slow-body connections held",
                     bool(outside) and pct(outside, 0.99) < 2.0 and probe_errors_outside == 0))
    if a.slow_posts and a.visitors:
        bars.append((f"with {a.slow_posts} slow anonymous 4 MiB posts held, {a.visitors} of {a.visitors} visitors "
                     f"sign in and post",
                     len(visitors) == a.visitors and all(s_ok and p_ok for _, s_ok, p_ok, _ in visitors)))
    for name, ok in bars:
        print(f"  {'PASS' if ok else 'FAIL'}  {name}")
    print(f"{sum(1 for _, ok in bars if ok)} passed, {sum(1 for _, ok in bars if not ok)} failed")
    return 0 if all(ok for _, ok in bars) else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("--host-pid", type=int, required=True)
    p.add_argument("--host-log")
    p.add_argument("--root", required=True)
    p.add_argument("--pg-dir", required=True)
    p.add_argument("--pg-port", type=int, required=True)
    p.add_argument("--database", required=True)
    p.add_argument("--seconds", type=float, default=300)
    p.add_argument("--sessions", type=int, default=200)
    p.add_argument("--probe-user", default="demo")
    p.add_argument("--idle", type=int, default=2000)
    p.add_argument("--slow", type=int, default=500)
    p.add_argument("--anonymous", type=int, default=5000)
    p.add_argument("--slow-bodies", type=int, default=4000)
    p.add_argument("--slow-body-addresses", type=int, default=1)
    p.add_argument("--slow-posts", type=int, default=70)
    p.add_argument("--visitors", type=int, default=5)
    p.add_argument("--stop", type=float, default=10)
    p.add_argument("--no-faults", dest="faults", action="store_false")
    p.add_argument("--think-min", type=float, default=0.5)
    p.add_argument("--think-max", type=float, default=2.0)
    a = p.parse_args()
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sys.exit(asyncio.run(main_async(a)))


if __name__ == "__main__":
    main()
