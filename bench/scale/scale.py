#!/usr/bin/env python3
"""The application at 1x, 10x and 100x the demo's data (not a test), run by
bench/scale/run against a PostgreSQL cluster with a database per size
(grown by bench/scale/grow.sql) and a host per size.

Every page of the list below is opened OPENINGS times at each size (after
one opening to warm up; a page of a few milliseconds QUICK_FACTOR times as
often), the sizes taking turns, by a phone signed in to
each size's host: the way to the page is walked untimed, then the last
step, the one that opens the page, is timed. Per page and size it prints the
median of the openings' times (the requests of the opening, on loopback:
the server's time), the bytes the phone received for the opening and the
statements the application sent meanwhile (as the server logs the
statements of the application's role in that size's database). At the end a
verdict per page against the bars:

- a page whose shown content does not grow with the data takes at 100x
  within 1.5x of its time at 1x;
- a page whose content grows takes, per listed row, at 100x within 1.5x of
  its time per row at 10x, and sends as many statements at every size.

A page's rows are the list items and choices it shows; a page whose rows at
100x are more than twice those at 1x is one whose content grows.
Standard library only.
"""
import argparse
import asyncio
import gc
import json
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "load"))
from browser import Browser, HttpError, option_value, title  # noqa: E402

TIME_BAR = 1.5


# ---------------------------------------------------------------- the pages

def first_word(pattern):
    """A step that clicks the first list item whose word matches pattern."""
    return ("word", pattern)


def action(word):
    return ("action", word)


def submit(button):
    """A full submit of the page with its button."""
    return ("submit", button)


# Words of the demo's records: the deck pour report (1001) holds rows of
# every section, cards with and without phase and equipment, and pictures.
REPORT = "1001"
GRID_REPORT = "1081"  # the grid user's report, whose cards the multi-phase card shows
NUMBER = r"\d+"

# name: (login, steps from the main menu, title of the page opened by the
# last step). Every step but the last is walked untimed.
PAGES = [
    ("Main Menu", ("demo", [action("Home")], "Main Menu")),
    ("Customers", ("demo", [action("Customers")], "Customers")),
    ("Customer", ("demo", [action("Customers"), first_word(r"[^']+")], "Customer")),
    ("Vendors", ("demo", [action("Vendors")], "Vendor List")),
    ("Vendor", ("demo", [action("Vendors"), first_word(r"[^']+")], "Vendor")),
    ("Employees", ("demo", [action("Employees")], "Employees")),
    ("Employee", ("demo", [action("Employees"), first_word(r"[^']+")], "Employee")),
    ("Field Reporting", ("demo", [action("Field Reporting")], "Field Report List")),
    ("Daily Reports", ("demo", [action("Field Reporting"), action("Daily Reports")], "Daily Reports List")),
    ("Crews", ("demo", [action("Field Reporting"), action("Crew Setup")], "Crews")),
    ("Crew", ("demo", [action("Field Reporting"), action("Crew Setup"), first_word(NUMBER)], "Edit Crew")),
    ("Daily Report", ("demo", [action("Field Reporting"), action("Daily Reports"), action(REPORT)], "Daily Reports")),
]

# The sections of the deck pour report: (name, button, listing title, record title).
SECTIONS = [
    ("Time Cards", "TimeCardsBtn", "Time Cards", "Quick Time Card"),
    ("Work Force", "WorkForceBtn", "Workforce List", "Workforce"),
    ("Visitors", "VisitorsBtn", "Visitors", "Visitor"),
    ("Equipment", "EquipmentBtn", "Equipment List", ""),  # the equipment record has no title
    ("Materials", "MaterialsBtn", "Material List", "Material"),
    ("Weather", "WeatherBtn", "Weather List", "Weather"),
    # The demo user counts production units on the details page, no listing.
    ("Production Units", "ProductionUnitsBtn", "Prod Unit List", None),
    ("Jobsite Pictures", "JobsitePicturesBtn", "Job Pics", "View Pictures"),
]
TO_REPORT = [action("Field Reporting"), action("Daily Reports"), action(REPORT)]
for name, button, listing_title, record_title in SECTIONS:
    PAGES.append((name, ("demo", TO_REPORT + [submit(button)], listing_title)))
    if record_title is not None:
        word = first_word(r"open:.*") if name == "Jobsite Pictures" else first_word(NUMBER)
        PAGES.append((name + ": a record", ("demo", TO_REPORT + [submit(button), word], record_title)))

PAGES += [
    ("Eight-Row Time Card", ("demo", TO_REPORT + [submit("TimeCardsBtn"), action("TimeCards")], "Time Card")),
    ("Quick Time Card", ("demo", [action("Quick Time Card")], "Quick Time Card")),
    ("Pending Time Cards", ("demo", [action("Quick Time Card"), action("totalsButton")], "Time Card List")),
    ("Weekly Time Card", ("demo", [action("Weekly Time Card")], "Weekly Time Card")),
    ("Pending (weekly)", ("demo", [action("Weekly Time Card"), action("totalsButton")], "Time Card List")),
    ("Multi-Phase Time Card", ("grid", [action("Field Reporting"), action("Daily Reports"), action(GRID_REPORT),
                                         submit("TimeCardsBtn")], "Multi-Phase Time Card")),
    ("Reports", ("demo", [action("Reports")], "Report List")),
    ("Report Group", ("demo", [action("Reports"), first_word(r"[^']+")], "Reports")),
    ("My Reports", ("demo", [action("Reports"), action("reportsButton")], "My Reports")),
    ("Quorvex", ("demo", [action("Quorvex")], "Quorvex Categories")),
    ("Quorvex Entries", ("demo", [action("Quorvex"), first_word(NUMBER)], "")),  # a page without title
]


# Words of the pages' own buttons, not of their lists.
NAVIGATION = {"Home", "Logout", "ActionFilter", "backButton", "newButton", "saveButton", "homeButton",
              "totalsButton", "deleteButton", "reportsButton"}


# A page that opens in a few milliseconds moves by a few tenths of one from
# opening to opening on a shared machine, as much as its bar allows between
# sizes: it is opened QUICK_FACTOR times as often, which costs little.
QUICK_MS = 3.0
QUICK_FACTOR = 4


def quick(runs):
    """Whether every size's openings so far took under QUICK_MS (median)."""
    return all(r and statistics.median(ms for ms, *_ in r) < QUICK_MS for r in runs.values())


class Failure(Exception):
    pass


def listed_words(page):
    """The words of the page's list items, in order."""
    return re.findall(r"navigateFunc\('([^']*)'\)", page)


def shown_rows(page):
    """List items and choices the page shows."""
    return len(re.findall(r"<li\b", page)) + len(re.findall(r"<option\b", page))


class CountingBrowser(Browser):
    """Counts the bytes of the replies' bodies."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.received = 0

    async def _send(self, method, path, fields=None):
        status, headers, text = await super()._send(method, path, fields)
        self.received += len(text.encode("utf-8"))
        return status, headers, text


class Phone:
    """One signed-in session and the way to each page."""

    def __init__(self, host, port, login):
        self.b = CountingBrowser(host, port, timeout=120)
        self.login = login

    async def sign_in(self):
        b = self.b
        await b.load("/")
        await b.submit("LoginBtn", {"CompanyCB": option_value(b.page, "CompanyCB", "Demo Construction"),
                                    "UserIDEdit": self.login, "PasswordEdit": "demo"})
        if title(b.page) != "Main Menu":
            raise Failure(f"{self.login}: sign-in refused: {b.take_alerts()}")

    async def step(self, kind, value):
        b = self.b
        if kind == "action":
            await b.action(value)
        elif kind == "submit":
            await b.submit(value, {})
        elif kind == "word":
            words = [w for w in listed_words(b.page) if re.fullmatch(value, w) and w not in NAVIGATION]
            if not words:
                raise Failure(f"no list item matching {value!r} on {title(b.page)!r}")
            await b.action(words[0])
        else:
            raise Failure(f"unknown step {kind}")

    async def home(self):
        await self.b.load()
        if title(self.b.page) != "Main Menu":
            await self.b.action("Home")
        self.b.take_alerts()


class StatementLog:
    """The statements the application's role sends, as the server logs them
    (log_statement "all" for that role, each line prefixed with its database
    in brackets): exactly what a client sent, one line per statement, and
    nothing of what the procedures run inside."""

    def __init__(self, path):
        self.path = path
        self.mark = 0

    def start(self):
        self.mark = os.path.getsize(self.path)

    def since(self, database):
        """The statements sent to the database since start()."""
        with open(self.path, "rb") as f:
            f.seek(self.mark)
            text = f.read().decode("utf-8", "replace")
        head = f"[{database}] LOG:  "
        return [line[len(head):] for line in text.splitlines()
                if line.startswith(head) and line[len(head):].startswith(("statement: ", "execute "))]


async def open_once(phone, steps, expect, log, database):
    """One opening: the way to the page untimed, then the last step timed.
    Returns (milliseconds, bytes received, statements sent, rows shown)."""
    await phone.home()
    for kind, value in steps[:-1]:
        await phone.step(kind, value)
    b = phone.b
    log.start()
    first, received = len(b.timings), b.received
    # No collection of this client's garbage inside the timed step: the
    # long pages before it leave much, and its time is the server's.
    gc.disable()
    try:
        await phone.step(*steps[-1])
    finally:
        gc.enable()
    spent = sum(b.timings[first:])
    sent = log.since(database)
    alerts = b.take_alerts()
    if title(b.page) != expect:
        raise Failure(f"opened {title(b.page)!r} for {expect!r} {alerts}")
    return spent * 1000, b.received - received, sent, shown_rows(b.page)


async def measure(hosts, openings, log, only, show_statements):
    """Every page at every size, the sizes' openings taking turns; prints a
    line per page and returns {size: {page: figures}}."""
    sizes = sorted(hosts)
    results = {size: {} for size in sizes}
    phones = {}
    for name, (login, steps, expect) in PAGES:
        if only and name not in only:
            continue
        runs = {size: [] for size in sizes}
        errors, texts = {}, {}
        rounds, n = openings + 1, 0
        while True:
            if n == rounds:
                if rounds != openings + 1 or not quick(runs):
                    break
                rounds = QUICK_FACTOR * openings + 1
            for size in sizes:
                if size in errors:
                    continue
                if (size, login) not in phones:
                    phone = Phone("127.0.0.1", hosts[size], login)
                    await phone.sign_in()
                    phones[size, login] = phone
                try:
                    ms, received, sent, rows = await open_once(phones[size, login], steps, expect, log,
                                                               f"kestrane_scale_{size}")
                except (Failure, HttpError) as e:
                    errors[size] = str(e)
                    continue
                if n > 0:  # the first opening warms up
                    runs[size].append((ms, received, len(sent), rows))
                if show_statements and n == openings:
                    texts[size] = sent
            n += 1
        parts = []
        for size in sizes:
            if size in errors:
                results[size][name] = {"error": errors[size]}
                parts.append(f"{size}x failed: {errors[size]}")
                continue
            ms, sent, counted, rows = zip(*runs[size])
            results[size][name] = {"ms": statistics.median(ms), "bytes": int(statistics.median(sent)),
                                   "statements": max(counted), "statements_min": min(counted), "rows": max(rows)}
            r = results[size][name]
            parts.append(f"{size}x {r['ms']:7.1f} ms {r['bytes']:7d} B {r['statements']:5d} st {r['rows']:5d} rows")
        print(f"  {name:<27}" + " | ".join(parts), flush=True)
        for size in sorted(texts):
            print(f"    statements of the last opening at {size}x:")
            for line in texts[size]:
                print("      " + line[:150])
    for phone in phones.values():
        phone.b.close()
    return results


def verdicts(sizes, results):
    """Lines of the verdict per page; returns (lines, failed)."""
    lines, failed = [], 0
    one, ten, hundred = sizes[0], sizes[1], sizes[-1]
    for name, _ in PAGES:
        per = [results[s].get(name) for s in sizes]
        if any(p is None for p in per):
            continue
        if any("error" in p for p in per):
            lines.append(f"{name:<28} failed: {next(p['error'] for p in per if 'error' in p)}")
            failed += 1
            continue
        a, b, c = results[one][name], results[ten][name], results[hundred][name]
        grows = c["rows"] > 2 * max(a["rows"], 1)
        statements = " / ".join(str(results[s][name]["statements"]) for s in sizes)
        if grows:
            per_row_10 = b["ms"] / max(b["rows"], 1)
            per_row_100 = c["ms"] / max(c["rows"], 1)
            ratio = per_row_100 / per_row_10
            same = len({results[s][name]["statements"] for s in sizes}) == 1 and all(
                results[s][name]["statements"] == results[s][name]["statements_min"] for s in sizes)
            ok = ratio <= TIME_BAR and same
            lines.append(f"{name:<28} grows ({a['rows']} / {b['rows']} / {c['rows']} rows): time per row "
                         f"{hundred}x / {ten}x {ratio:.2f} (bar {TIME_BAR}), statements {statements}"
                         f"{'' if same else ' (bar: the same)'}: {'passed' if ok else 'failed'}")
        else:
            ratio = c["ms"] / a["ms"]
            ok = ratio <= TIME_BAR
            lines.append(f"{name:<28} steady ({a['rows']} / {c['rows']} rows): time {hundred}x / {one}x "
                         f"{ratio:.2f} (bar {TIME_BAR}), statements {statements}: {'passed' if ok else 'failed'}")
        failed += 0 if ok else 1
    return lines, failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosts", required=True, help="size:port of each size's host, separated by commas")
    parser.add_argument("--pg-log", required=True, help="the cluster's server log")
    parser.add_argument("--openings", type=int, default=7)
    parser.add_argument("--pages", default="", help="names of pages to measure, separated by commas")
    parser.add_argument("--json", default="", help="a file for the figures")
    parser.add_argument("--statements", action="store_true",
                        help="print the statements of each page's last opening")
    args = parser.parse_args()
    hosts = {int(size): int(port) for size, port in (h.split(":") for h in args.hosts.split(","))}
    sizes = sorted(hosts)
    only = [p for p in args.pages.split(",") if p]
    log = StatementLog(args.pg_log)
    print(f"{' / '.join(f'{s}x' for s in sizes)}: median of {args.openings} openings each "
          f"({QUICK_FACTOR * args.openings} for a page under {QUICK_MS:g} ms), the sizes taking turns; "
          f"load average {os.getloadavg()[0]:.2f}", flush=True)
    results = asyncio.run(measure(hosts, args.openings, log, only, args.statements))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    if len(sizes) < 3:
        return 0
    lines, failed = verdicts(sizes, results)
    print("verdicts:")
    for line in lines:
        print("  " + line)
    print(f"{len(lines) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
