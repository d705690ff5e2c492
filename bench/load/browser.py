"""A browser-like client of the application for the load harness: one
keep-alive connection (opened again after the host closed it), the session
cookie, the page id and token of the active page, the alerts a page or reply
shows, and the few steps a user takes (actions, selections, submits, events).
Standard library only."""
import asyncio
import html
import json
import os
import re
import time
import urllib.parse


class HttpError(Exception):
    """A reply the user would see as an error: kind names it for the tally."""

    def __init__(self, kind, detail=""):
        super().__init__(f"{kind}: {detail}" if detail else kind)
        self.kind = kind


class Connection:
    """One HTTP/1.1 keep-alive connection; reopened when the host closed it."""

    def __init__(self, host, port, timeout=30, local=None):
        self.host, self.port, self.timeout = host, port, timeout
        # The client's own address (a loopback address other than the
        # host's, as another client would have), or None.
        self.local = local
        # Seconds between a post's headers and its body, as on a slow
        # mobile link; 0 sends them together.
        self.body_delay = 0.0
        # Bytes a second at which a post's body is sent, as on a slow link;
        # 0 sends it at once.
        self.body_rate = 0
        self.reader = self.writer = None
        self.last_used = 0.0

    async def _open(self):
        local = (self.local, 0) if self.local else None
        self.reader, self.writer = await asyncio.wait_for(
            asyncio.open_connection(self.host, self.port, local_addr=local), self.timeout)

    def close(self):
        if self.writer:
            self.writer.close()
        self.reader = self.writer = None

    async def request(self, method, path, headers=None, body=b""):
        # A connection idle for longer than the host keeps it is opened anew,
        # as a browser does; a reused one that the host closed in the same
        # instant is retried once on a fresh connection (nothing was read).
        if self.writer and time.monotonic() - self.last_used > 4:
            self.close()
        for attempt in (0, 1):
            fresh = self.writer is None
            if fresh:
                try:
                    await self._open()
                except (OSError, asyncio.TimeoutError) as e:
                    raise HttpError("connect", type(e).__name__)
            try:
                return await self._exchange(method, path, headers or {}, body)
            except _ClosedBeforeReply:
                self.close()
                if fresh or attempt:
                    raise HttpError("connection closed")
            except asyncio.TimeoutError:
                self.close()
                raise HttpError("timeout")
            except (ConnectionError, OSError, asyncio.IncompleteReadError) as e:
                self.close()
                raise HttpError("connection reset", type(e).__name__)
        raise HttpError("connection closed")

    async def fresh(self, method, path):
        """One request on a new connection, left open afterwards; errors
        raise as they come."""
        await self._open()
        return await self._exchange(method, path, {}, b"")

    async def _exchange(self, method, path, headers, body):
        lines = [f"{method} {path} HTTP/1.1", f"Host: {self.host}:{self.port}"]
        lines += [f"{k}: {v}" for k, v in headers.items()]
        if method == "POST":
            lines.append(f"Content-Length: {len(body)}")
        try:
            request_head = ("\r\n".join(lines) + "\r\n\r\n").encode()
            if body and (self.body_delay > 0 or self.body_rate > 0):
                self.writer.write(request_head)
                await self.writer.drain()
                await asyncio.sleep(self.body_delay)
                # A tenth of a second's bytes at a time, at the link's pace.
                step = max(1, self.body_rate // 10) if self.body_rate > 0 else len(body)
                started = time.monotonic()
                try:
                    for at in range(0, len(body), step):
                        self.writer.write(body[at:at + step])
                        await self.writer.drain()
                        if self.body_rate > 0:
                            await asyncio.sleep(max(0.0, started + (at + step) / self.body_rate - time.monotonic()))
                except ConnectionError:
                    pass  # the host answered (from the headers, or cut the body): its reply is read below
            else:
                self.writer.write(request_head + body)
                await self.writer.drain()
            head = await asyncio.wait_for(self.reader.readuntil(b"\r\n\r\n"), self.timeout)
        except (ConnectionError, asyncio.IncompleteReadError) as e:
            if isinstance(e, asyncio.IncompleteReadError) and e.partial:
                raise
            raise _ClosedBeforeReply()
        status_line, *header_lines = head.decode("latin-1").split("\r\n")
        status = int(status_line.split(" ", 2)[1])
        reply_headers = {}
        for line in header_lines:
            if ":" in line:
                k, v = line.split(":", 1)
                reply_headers.setdefault(k.strip().lower(), []).append(v.strip())
        length = int(reply_headers.get("content-length", ["0"])[0])
        data = await asyncio.wait_for(self.reader.readexactly(length), self.timeout) if length else b""
        if "close" in ",".join(reply_headers.get("connection", [])).lower():
            self.close()
        self.last_used = time.monotonic()
        return status, reply_headers, data.decode("utf-8", "replace")


class _ClosedBeforeReply(Exception):
    pass


def meta(page, name):
    m = re.search(r'<meta name="%s" content="([^"]*)"' % re.escape(name), page)
    return m.group(1) if m else ""


def title(page):
    m = re.search(r"<title>([^<]*)</title>", page)
    return html.unescape(m.group(1)) if m else ""


def options(page, select_id):
    """(value, text) of the options of a <select>; a list sent as a copy of
    another (data-ks-list) has that list's options, as the browser fills it."""
    m = re.search(r'<select id="%s"([^>]*)>(.*?)</select>' % re.escape(select_id), page, re.S)
    if not m:
        return []
    source = re.search(r'data-ks-list="([^"]*)"', m.group(1))
    if source and source.group(1) != select_id:
        return options(page, html.unescape(source.group(1)))
    return [(html.unescape(v), html.unescape(t).strip())
            for v, t in re.findall(r'<option value="([^"]*)"[^>]*>([^<]*)', m.group(2))]


def option_value(page, select_id, text):
    """The value of the option shown as text or as "key=text"."""
    for value, shown in options(page, select_id):
        if shown == text or shown.endswith("=" + text):
            return value
    raise HttpError(f"unexpected page: no {text!r} in {select_id} on {title(page)!r}")


def unpack_runs(page):
    """The page as the runtime makes it: each run of like regions sent
    packed (data-ks-run) back as their markup."""
    def markup(m):
        run = json.loads(html.unescape(m.group(1)))
        return "".join(run["s"][0] + "".join(v + run["s"][i + 1] for i, v in enumerate(values))
                       for values in run["v"])
    return re.sub(r"<div hidden data-ks-run='([^']*)'></div>", markup, page)


def init_data(page):
    m = re.search(r'<script[^>]*id="ksInit"[^>]*>(.*?)</script>', page, re.S)
    if not m:
        return {}
    try:
        return json.loads(m.group(1))
    except ValueError:
        return {}


class Browser:
    """One user's browser: a session of the application."""

    def __init__(self, host, port, timeout=30, local=None, headers=None):
        self.conn = Connection(host, port, timeout, local)
        # Every cookie the host set, by name: the session's and any other
        # the browser keeps across sessions.
        self.cookies = {}
        # Headers sent with every request (X-Forwarded-For from a proxy, say).
        self.headers = dict(headers or {})
        self.page = ""
        self.page_id = self.token = ""
        self.alerts = []
        self.timings = []  # (seconds, kind of request)

    @property
    def cookie(self):
        """The session cookie's value, or ""."""
        return self.cookies.get("KSSESSION", "")

    def _headers(self):
        headers = dict(self.headers)
        if self.cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        return headers

    def _take_cookies(self, reply_headers):
        for cookie in reply_headers.get("set-cookie", []):
            name, _, rest = cookie.partition("=")
            value = rest.split(";", 1)[0]
            if "Max-Age=0" in cookie or not value:
                self.cookies.pop(name.strip(), None)
            else:
                self.cookies[name.strip()] = value

    async def _send(self, method, path, fields=None):
        headers = self._headers()
        body = b""
        if fields is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
            body = urllib.parse.urlencode(fields).encode()
        started = time.monotonic()
        status, reply_headers, text = await self.conn.request(method, path, headers, body)
        self.timings.append(time.monotonic() - started)
        self._take_cookies(reply_headers)
        if status == 503:
            raise HttpError("503 " + text.strip()[:60])
        if status >= 400:
            raise HttpError(f"HTTP {status}")
        return status, reply_headers, text

    def _read_page(self, text):
        if 'id="ksTerminateMessage"' in text:
            m = re.search(r'id="ksTerminateMessage">(.*?)</p>', text, re.S)
            raise HttpError("session ended", html.unescape(m.group(1)) if m else "")
        self.page = unpack_runs(text)
        self.page_id, self.token = meta(text, "ks-page"), meta(text, "ks-token")
        self.alerts += init_data(text).get("alerts", [])

    async def load(self, path="/$/"):
        status, headers, text = await self._send("GET", path)
        if status == 303:
            raise HttpError("redirected", headers.get("location", [""])[0])
        self._read_page(text)

    def _fields(self, values):
        return [("ks_page", self.page_id), ("ks_token", self.token)] + list(values.items())

    async def submit(self, button, values):
        """A full submit with the button and the values the user changed."""
        fields = self._fields(values)
        fields.append((button, ""))
        status, headers, text = await self._send("POST", "/$/", fields)
        if status == 303 and headers.get("location", [""])[0] == "./":
            await self.load()
        elif status == 303:
            raise HttpError("redirected", headers.get("location", [""])[0])
        else:
            self._read_page(text)

    async def event(self, sender, event="click", values=None, params=None):
        """An asynchronous event; takes the next page a reply carries, or
        loads the one it names. Returns whether a new page came."""
        fields = self._fields(values or {})
        fields += [("ks_event", event), ("ks_sender", sender)]
        fields += [("ks_p_" + k, v) for k, v in (params or {}).items()]
        _, headers, text = await self._send("POST", "/$/event", fields)
        if headers.get("x-ks-page"):
            # The reply is the next page itself.
            self._read_page(text)
            return True
        m = re.search(r'<div id="ksReplyData" hidden>(.*?)</div>', text, re.S)
        data = json.loads(html.unescape(m.group(1))) if m else {}
        self.alerts += data.get("alerts", [])
        if "terminate" in data:
            raise HttpError("session ended", data["terminate"])
        if "redirect" in data:
            raise HttpError("redirected", data["redirect"])
        if data.get("load"):
            await self.load()
            return True
        return False

    async def upload(self, sender, name, data, content_type="image/jpeg"):
        """One file through a page's uploader, as the runtime posts it."""
        boundary = "----ksUpload" + os.urandom(8).hex()
        fields = self._fields({}) + [("ks_event", "upload"), ("ks_sender", sender)]
        body = b""
        for k, v in fields:
            body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n{v}\r\n").encode()
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files\"; filename=\"{name}\"\r\n"
                 f"Content-Type: {content_type}\r\n\r\n").encode() + data + b"\r\n"
        body += f"--{boundary}--\r\n".encode()
        headers = self._headers()
        headers["Content-Type"] = f"multipart/form-data; boundary={boundary}"
        status, reply_headers, text = await self.conn.request("POST", "/$/upload", headers, body)
        self._take_cookies(reply_headers)
        if status == 503:
            raise HttpError("503 " + text.strip()[:60])
        if status != 200:
            raise HttpError(f"upload HTTP {status}")
        m = re.search(r'<div id="ksReplyData" hidden>(.*?)</div>', text, re.S)
        data = json.loads(html.unescape(m.group(1))) if m else {}
        self.alerts += data.get("alerts", [])

    async def action(self, word):
        """navigateFunc(word): the page's Action field, clicked."""
        field = "ACTION" if 'id="ACTION"' in self.page else "Action"
        return await self.event(field, "click", {field: word})

    def take_alerts(self):
        alerts, self.alerts = self.alerts, []
        return alerts

    def close(self):
        self.conn.close()
