// The browser side of the web-forms layer: sends the page's asynchronous
// events and its buttons' posts, applies the replies (htmx out-of-band swaps of the changed
// controls, then alerts, script and focus; or the new active page, shown
// in place of the old one; or the load of the active page),
// runs timers and uploads, shows the loading indicator while a request
// runs, turns the phone's Back into the page's own back control, keeps
// number fields to numbers, keeps a focused field's caption clear of the
// title bar, and offers the functions the templates call.
//
// No tap is lost: the page is never covered while a request runs. An event
// raised meanwhile (a tap, a change, a submit) waits and is sent after the
// running request, with the values the fields hold then; a second tap on a
// control whose tap waits or runs sends nothing more.
//
// Every request of a page (an event, an action word, a button's post, an
// upload) goes the same way and is told when it fails: the page stays as it
// is, and a message in it says what did not happen. Each request carries a
// number that the server applies once, so a request sent again after its
// reply was lost is answered from what the server kept, not applied twice.
(function () {
  'use strict';

  var SLOW_MS = 300;       // a request that runs longer shows the indicator

  var busy = false;        // a request that shows the loading indicator runs
  var inflight = false;    // a request runs (one at a time, so replies apply in order)
  var running = null;      // the key of the event whose request runs
  var leaving = false;     // a load is under way (or the session ended): the page is going
  var queue = [];          // events raised while a request runs, sent in order
  var slowTimer = 0;       // shows the indicator once a request is slow
  var timers = new Map();  // timer element id -> {el, handle}

  var TIME_LIMIT_MS = 20000;          // a request with no answer by then has failed
  var UPLOAD_TIME_LIMIT_MS = 120000;  // the same while an upload's body is sending, from its last progress
  var RETRY_AFTER_MAX_S = 10;         // the longest wait before a refused request goes again

  // The server numbers the requests of a session when its pages carry
  // ks-seq (the number of the last request it applied).
  var numbered = false;
  var lastSeq = 0;         // the highest number this page has taken
  var acked = 0;           // the highest number whose reply applied here
  var failed = null;       // {key, seq} of the request that failed last

  function readSeq(doc) {
    var meta = doc.querySelector('meta[name="ks-seq"]');
    var applied = meta ? parseInt(meta.content, 10) : NaN;
    numbered = !isNaN(applied);
    if (!numbered) return;
    acked = applied;
    lastSeq = Math.max(lastSeq, applied);
  }

  // A request sent again by the control whose request failed takes that
  // request's number: if it did arrive, the server answers with the reply
  // it kept.
  function numberFor(key) {
    return failed && failed.key === key ? failed.seq : ++lastSeq;
  }

  if (window.htmx) {
    // Replies carry markup only: nothing in them is evaluated.
    htmx.config.allowEval = false;
    htmx.config.allowScriptTags = false;
    htmx.config.historyEnabled = false;
    htmx.config.defaultSettleDelay = 0;
  }

  function pageForm() { return document.getElementById('ksForm'); }

  function pageUrl() { return new URL('./', document.baseURI).href; }

  // The indicator shows only once a request has run for SLOW_MS, so that a
  // quick one does not flicker; ks-busy marks the whole request.
  function lock() {
    if (busy) return;
    busy = true;
    var root = document.documentElement;
    root.classList.add('ks-busy');
    clearTimeout(slowTimer);
    slowTimer = setTimeout(function () { if (busy) root.classList.add('ks-slow'); }, SLOW_MS);
  }

  function unlock() {
    busy = false;
    clearTimeout(slowTimer);
    document.documentElement.classList.remove('ks-busy', 'ks-slow');
  }

  // The page is going away (a load, an ended session): it takes no more events.
  function leave() {
    leaving = true;
    stopTimers();
    lock();
  }

  // Every enabled input of the page as the browser would submit it.
  function formFields() {
    var data = new URLSearchParams();
    var form = pageForm();
    if (!form) return data;
    new FormData(form).forEach(function (value, name) {
      if (typeof value === 'string') data.append(name, value);
    });
    return data;
  }

  // Runs now, or after the running request. A newer event of the same key
  // replaces a waiting one; the values are read when it is sent, so the
  // latest value wins. With once (taps), an event whose key runs now or
  // waits already is not sent again.
  // info: what the user did ({name, list}), for the message when the
  // request cannot be sent.
  function enqueue(key, run, once, info) {
    if (leaving) return;
    if (!inflight) { running = key; run(); return; }
    if (once && running === key) return;
    for (var i = 0; i < queue.length; i++) {
      if (queue[i].key === key) {
        if (!once) queue[i].run = run;
        return;
      }
    }
    queue.push({ key: key, run: run, info: info || {} });
  }

  function next() {
    while (!inflight && !leaving && queue.length) {
      var entry = queue.shift();
      running = entry.key;
      entry.run();
    }
  }

  // A request that got no reply the application wrote: kind is "offline",
  // "network" (a reset, a lost reply), "timeout" or "status" (a proxy's or
  // the host's page, with its status).
  function failure(kind, status) {
    var error = new Error(kind === 'status' ? 'HTTP ' + status : kind);
    error.kind = kind === 'network' && navigator.onLine === false ? 'offline' : kind;
    error.status = status || 0;
    return error;
  }

  // POSTs body. Resolves to the reply's status, headers and text; progress
  // (0..1) follows the sending of the body, which only XMLHttpRequest tells.
  // A request that has no answer in time is given up.
  function transport(url, body, progress) {
    if (!progress) {
      var controller = new AbortController();
      var limit = setTimeout(function () { controller.abort(); }, TIME_LIMIT_MS);
      return fetch(url, { method: 'POST', body: body, credentials: 'same-origin', signal: controller.signal })
        .then(function (response) {
          return response.text().then(function (text) {
            return { ok: response.ok, status: response.status, header: function (n) { return response.headers.get(n); }, text: text };
          });
        })
        .catch(function () { throw failure(controller.signal.aborted ? 'timeout' : 'network'); })
        .finally(function () { clearTimeout(limit); });
    }
    return new Promise(function (resolve, reject) {
      var xhr = new XMLHttpRequest();
      var timedOut = false;
      var limit = 0;
      var wait = function (ms) {
        clearTimeout(limit);
        limit = setTimeout(function () { timedOut = true; xhr.abort(); }, ms);
      };
      xhr.open('POST', url);
      xhr.upload.onprogress = function (e) {
        wait(UPLOAD_TIME_LIMIT_MS);
        if (e.lengthComputable && e.total > 0) progress(e.loaded / e.total);
      };
      xhr.upload.onload = function () { wait(TIME_LIMIT_MS); };
      xhr.onload = function () {
        clearTimeout(limit);
        resolve({ ok: xhr.status >= 200 && xhr.status < 300, status: xhr.status,
          header: function (n) { return xhr.getResponseHeader(n); }, text: xhr.responseText });
      };
      xhr.onerror = xhr.onabort = function () {
        clearTimeout(limit);
        reject(failure(timedOut ? 'timeout' : 'network'));
      };
      wait(UPLOAD_TIME_LIMIT_MS);
      xhr.send(body);
    });
  }

  // A refusal that says when to come again (the host's 503 with
  // Retry-After) is sent again once, after its wait, with the same number.
  function transportOnce(url, body, progress, retried) {
    return transport(url, body, progress).then(function (reply) {
      var after = reply.status === 503 ? reply.header('Retry-After') : null;
      if (after === null || retried) return reply;
      var seconds = Math.min(Math.max(Number(after) || 0, 0), RETRY_AFTER_MAX_S);
      return new Promise(function (resolve) { setTimeout(resolve, seconds * 1000); })
        .then(function () { return transportOnce(url, body, progress, true); });
    });
  }

  // The value of each single-choice list, as the request posts it: the
  // value the server holds once the request has applied.
  function listValues() {
    var form = pageForm();
    return form ? Array.prototype.filter.call(form.querySelectorAll('select'), function (list) { return !list.multiple; })
      .map(function (list) { return { list: list, value: list.value }; }) : [];
  }

  // A list whose change the server did not hear shows again the value it
  // holds: the last one a reply confirmed, else the one the page came with.
  function setBack(list) {
    var value = list.ksHeard;
    if (value === undefined) {
      var chosen = Array.prototype.find.call(list.options, function (o) { return o.defaultSelected; }) || list.options[0];
      value = chosen ? chosen.value : '';
    }
    list.value = value;
  }

  // options.key: what makes a request the same one when it is sent again.
  // options.quiet: no loading indicator (key-up events, sent while the user
  // types). options.silent: a failure is not told (timers: the user did
  // nothing). options.name: what the user tapped, for the failure's message;
  // options.list: the list whose change this is. options.kind: "event",
  // "submit" or "upload". options.answered(reply, or null and the error):
  // told before the reply applies (uploads read their outcome from it).
  // options.failedText: alerted when the request fails (a function: of the
  // error, whose status is the reply's when there was one); otherwise the
  // page tells the failure. options.progress: see transport.
  function post(url, body, options) {
    options = options || {};
    var key = options.key || url;
    var seq = numberFor(key);
    body.set('ks_seq', String(seq));
    body.set('ks_ack', String(acked));
    var sent = listValues();
    // Only a request that never left has surely done nothing.
    var offline = navigator.onLine === false;
    inflight = true;
    if (!options.quiet) lock();
    return transportOnce(url, body, options.progress, false)
      .then(function (reply) {
        // A post refused for its origin (a proxy the server does not trust)
        // is a page for whoever sets the server up: shown as it came.
        if (reply.header('X-KS-Refused') === 'origin') {
          leave();
          document.open();
          document.write(reply.text);
          document.close();
          return new Promise(function () {});
        }
        // A reply without the request's number was not written by the
        // application: a proxy's error page, say.
        if (!reply.ok || (numbered && reply.header('X-KS-Seq') === null)) throw failure('status', reply.status);
        return reply;
      })
      .then(function (reply) {
        // A button's reply is the page; a server that does not number its
        // requests answers the post with the page it redirects to.
        var page = reply.header('X-KS-Page') === '1' || (options.kind === 'submit' && !numbered);
        // An event answered with changes only shows that the server never
        // applied the request that failed before: its number is free.
        if (failed && (failed.key === key || (options.kind === 'event' && !page))) failed = null;
        acked = Math.max(acked, seq);
        sent.forEach(function (heard) { heard.list.ksHeard = heard.value; });
        if (!options.quiet && !options.silent) untell();
        if (options.answered) options.answered(reply);
        applyReply(reply.text, page);
      }, function (error) {
        if (error.kind === 'offline' && !offline) error.kind = 'network';
        failed = { key: key, seq: seq };
        inflight = false;
        running = null;
        unlock();
        if (options.list) setBack(options.list);
        var notSent = failQueue();
        if (options.answered) options.answered(null, error);
        var failedText = typeof options.failedText === 'function' ? options.failedText(error) : options.failedText;
        if (failedText) window.alert(failedText);
        if ((!failedText && !options.silent) || notSent.length)
          tell(failureText(error, failedText ? '' : options.name, options.list, notSent));
        if (window.console) console.error('ks: request failed', error);
      })
      .catch(function (error) {
        inflight = false;
        running = null;
        unlock();
        if (window.console) console.error('ks: reply not applied', error);
      });
  }

  // ---------------------------------------------------------------- failures told

  // What the user tapped, as the page names it: a list or field by its
  // caption, a button or link by its text.
  function controlName(el) {
    if (!(el instanceof Element)) return '';
    var text = '';
    if (el.tagName === 'SELECT' || el.tagName === 'TEXTAREA' ||
        (el.tagName === 'INPUT' && !/^(submit|button|image|reset)$/.test(el.type))) {
      var caption = el.id && window.CSS && CSS.escape ? document.querySelector('label[for="' + CSS.escape(el.id) + '"]') : null;
      text = caption ? caption.textContent : el.getAttribute('aria-label') || '';
    } else {
      text = el.getAttribute('aria-label') || (el.tagName === 'INPUT' ? el.value : el.textContent) || el.title || '';
    }
    text = text.replace(/\s+/g, ' ').trim().replace(/:$/, '');
    return text.length > 40 ? text.slice(0, 39) + '\u2026' : text;
  }

  // The control the user tapped last, for a request raised by its script
  // (an action word).
  var tapped = { el: null, at: 0 };
  document.addEventListener('click', function (event) {
    tapped.el = event.target instanceof Element ? event.target.closest('a, button, input, select, [data-ks-ev]') : null;
    tapped.at = Date.now();
  }, true);

  function tappedName() {
    return Date.now() - tapped.at < 1000 ? controlName(tapped.el) : '';
  }

  // Requests that wait behind a failed one are not sent: the page could
  // have changed under them. Their lists show the server's value again;
  // what the user tapped is named.
  function failQueue() {
    var names = [];
    var waiting = queue;
    queue = [];
    waiting.forEach(function (entry) {
      var info = entry.info || {};
      if (info.list) setBack(info.list);
      if (info.name && names.indexOf(info.name) < 0) names.push(info.name);
      if (entry.dropped) entry.dropped();
    });
    return names;
  }

  function causeText(error) {
    if (error.kind === 'offline') return 'No connection';
    if (error.kind === 'timeout') return 'No answer from the server in time';
    if (error.kind !== 'status') return 'The connection was lost';
    if (error.status === 502) return 'The server could not be reached (error 502)';
    if (error.status === 503) return 'The server is busy (error 503)';
    if (error.status === 504) return 'The server did not answer in time (error 504)';
    return 'The server could not answer (error ' + error.status + ')';
  }

  // What did not happen, in the page's words: name is what the user tapped,
  // list the list whose choice was not sent, notSent what waited behind.
  function failureText(error, name, list, notSent) {
    var offline = error.kind === 'offline';
    var cause = causeText(error) + ': ';
    var waited = false;
    if (!name && !list && notSent.length) { name = notSent.shift(); waited = true; }
    var text;
    if (list) {
      var caption = controlName(list) || 'the list';
      text = cause + 'your choice in ' + caption + (offline ? ' was not sent' : ' may not have gone through') +
        ', so it shows what the server holds again. What you typed is kept; choose again' +
        (offline ? ' when you have signal.' : '.');
    } else if (name) {
      var what = offline && /^save$/i.test(name) ? 'nothing was saved' :
        offline || waited ? name + ' was not sent' : name + ' may not have gone through';
      text = cause + what + '. What you typed is kept; tap ' + name + ' again' +
        (offline ? ' when you have signal.' : numbered && !waited ? ': it will not be done twice.' : '.');
    } else {
      text = cause + 'the page was not brought up to date. What you typed is kept' +
        (offline ? '; try again when you have signal.' : '.');
    }
    if (notSent.length) text += ' Also not sent: ' + notSent.join(', ') + '.';
    return text;
  }

  // The message shows at the foot of the screen until the user closes it or
  // a later request goes through; a new element each time, so that a screen
  // reader announces it again. The page gets room below its end, so that
  // any control can be scrolled clear of it, and the control just tapped
  // is moved clear at once.
  function tell(text) {
    untell();
    var box = document.createElement('div');
    box.id = 'ksMessage';
    box.className = 'ks-message';
    box.setAttribute('role', 'alert');
    var p = document.createElement('p');
    p.textContent = text;
    var close = document.createElement('button');
    close.type = 'button';
    close.className = 'ks-message-close';
    close.textContent = 'OK';
    close.addEventListener('click', untell);
    box.appendChild(p);
    box.appendChild(close);
    document.body.appendChild(box);
    var root = document.documentElement;
    root.style.setProperty('--ks-told-room', box.offsetHeight + 16 + 'px');
    root.classList.add('ks-told');
    var control = tapped.el && tapped.el.isConnected ? tapped.el : null;
    if (control) {
      var over = control.getBoundingClientRect().bottom - (box.getBoundingClientRect().top - 8);
      if (over > 0) window.scrollBy(0, over);
    }
  }

  function untell() {
    var box = document.getElementById('ksMessage');
    if (box) box.remove();
    document.documentElement.classList.remove('ks-told');
  }

  // overrides: field values fixed when the event was raised (the action word).
  function sendEvent(key, sender, event, params, overrides, info) {
    var data = formFields();
    Object.keys(overrides || {}).forEach(function (name) { data.set(name, overrides[name]); });
    data.set('ks_event', event);
    data.set('ks_sender', sender);
    Object.keys(params || {}).forEach(function (name) {
      var value = params[name];
      data.append('ks_p_' + name, value === null || value === undefined ? '' : String(value));
    });
    return post('event', data, { key: key, kind: 'event', quiet: event === 'keyup', silent: event === 'timer',
      name: info.name, list: info.list });
  }

  // key: what makes two events one (default: the event and its sender).
  // Clicks are taps: one that waits or runs is not sent again. name: what
  // the user tapped, where the sender does not say it (a row, a word).
  function raise(sender, event, params, overrides, key, name) {
    key = key || event + ':' + sender;
    var el = document.getElementById(sender);
    var tap = event === 'click' || event === 'rowclick';
    var info = {};
    if (tap || event === 'callback') info.name = name || controlName(el) || tappedName();
    if (event === 'change' && el instanceof HTMLSelectElement && !el.multiple) info.list = el;
    enqueue(key, function () { sendEvent(key, sender, event, params, overrides, info); }, tap, info);
  }

  function runScript(code, thisElement) {
    var script = document.createElement('script');
    if (thisElement && thisElement.id) {
      script.textContent = '(function(){\n' + code + '\n}).call(document.getElementById(' +
        JSON.stringify(thisElement.id) + '));';
    } else {
      script.textContent = code;
    }
    document.head.appendChild(script);
    script.remove();
  }

  // A run of like regions (the entries of a crew) comes as one hidden
  // element whose data-ks-run holds the markup they share, s, and each
  // region's own values, v, which go in between its pieces. The regions go
  // back in its place, as the same markup, before anything reads the page.
  function unpackRuns(root) {
    root.querySelectorAll('[data-ks-run]').forEach(function (packed) {
      var run;
      try { run = JSON.parse(packed.getAttribute('data-ks-run')); } catch (e) { return; }
      var html = run.v.map(function (values) {
        var markup = run.s[0];
        for (var i = 0; i < values.length; i++) markup += values[i] + run.s[i + 1];
        return markup;
      }).join('');
      packed.insertAdjacentHTML('beforebegin', html);
      packed.remove();
    });
  }

  // A list whose items equal another list's of the page comes without
  // them: data-ks-list names that list, and the list holds only its own
  // no-selection entry and selected items, so that it shows and posts its
  // choice at once. The other items are copied in from the named list, in
  // their places around the selected ones, without its selection.
  function fillListCopies(root) {
    root.querySelectorAll('select[data-ks-list]').forEach(function (copy) {
      if (copy.ksFilled) return;
      var source = document.getElementById(copy.getAttribute('data-ks-list'));
      if (!source || source.tagName !== 'SELECT' || source.hasAttribute('data-ks-list')) return;
      copy.ksFilled = true;
      var own = Array.prototype.filter.call(copy.options, function (o) { return o.value !== '-1'; });
      var next = 0;
      var missing = document.createDocumentFragment();
      Array.prototype.forEach.call(source.options, function (option) {
        if (option.value === '-1') return;
        if (next < own.length && own[next].value === option.value) {
          copy.insertBefore(missing, own[next++]);
          return;
        }
        // A new element: a clone could carry the source's selectedness.
        var item = document.createElement('option');
        Array.prototype.forEach.call(option.attributes, function (a) {
          if (a.name !== 'selected') item.setAttribute(a.name, a.value);
        });
        item.textContent = option.textContent;
        missing.appendChild(item);
      });
      copy.appendChild(missing);
    });
  }

  // The onLoad script of every element that is new in the page, once its
  // lists are whole.
  function runLoadScripts() {
    unpackRuns(document);
    fillListCopies(document);
    document.querySelectorAll('[data-ks-onload]').forEach(function (el) {
      if (el.ksLoaded) return;
      el.ksLoaded = true;
      try { runScript(el.getAttribute('data-ks-onload'), el); } catch (e) { if (window.console) console.error(e); }
    });
  }

  function syncTimers() {
    var seen = new Set();
    document.querySelectorAll('[data-ks-timer]').forEach(function (el) {
      seen.add(el.id);
      var current = timers.get(el.id);
      if (current && current.el === el) return;
      if (current) clearInterval(current.handle);
      var interval = Math.max(parseInt(el.getAttribute('data-ks-timer'), 10) || 0, 10);
      var handle = setInterval(function () {
        if (el.isConnected) raise(el.id, 'timer');
      }, interval);
      timers.set(el.id, { el: el, handle: handle });
    });
    timers.forEach(function (timer, id) {
      if (!seen.has(id)) { clearInterval(timer.handle); timers.delete(id); }
    });
  }

  // ---------------------------------------------------------------- date pickers

  // A date picker cannot be emptied: clearing it brings the last date back,
  // and nothing is sent.
  function keepDate(event) {
    var el = event.target;
    if (!(el instanceof HTMLInputElement) || el.type !== 'date') return;
    if (el.value) { el.ksLast = el.value; return; }
    var last = el.ksLast || el.defaultValue;
    if (!last) return;
    el.value = last;
    if (event.type !== 'focusout') event.stopImmediatePropagation();
  }
  document.addEventListener('input', keepDate, true);
  document.addEventListener('change', keepDate, true);
  document.addEventListener('focusout', keepDate, true);

  // Events that wait are dropped: the page they belong to is going.
  function dropQueue() {
    var dropped = queue;
    queue = [];
    dropped.forEach(function (entry) { if (entry.dropped) entry.dropped(); });
  }

  function stopTimers() {
    timers.forEach(function (timer) { clearInterval(timer.handle); });
    timers.clear();
    dropQueue();
  }

  // The ended session's message in the application's look, with the way to
  // start again: the application's address, where a new session begins.
  function showTerminated(message) {
    var main = document.createElement('main');
    main.className = 'ks-ended';
    var p = document.createElement('p');
    p.id = 'ksTerminateMessage';
    p.textContent = message;
    var again = document.createElement('a');
    again.className = 'ks-button';
    again.href = new URL('../', document.baseURI).href;
    again.textContent = 'Sign in again';
    main.appendChild(p);
    main.appendChild(again);
    document.body.replaceChildren(main);
    document.title = 'Session ended';
  }

  // What a reply or the page load asks for, in this order.
  function process(data) {
    (data.alerts || []).forEach(function (message) { window.alert(message); });
    if (data.terminate !== undefined) { leave(); unlock(); showTerminated(data.terminate); return; }
    if (data.redirect) { leave(); window.location.href = data.redirect; return; }
    if (data.load) { leave(); window.location.replace(pageUrl()); return; }
    if (data.title !== undefined) document.title = data.title;
    runLoadScripts();
    (data.script || []).forEach(function (code) { runScript(code); });
    if (data.focus) {
      var el = document.getElementById(data.focus);
      if (el && el.focus) el.focus();
    }
    syncTimers();
    keepFocusedFieldInSight();
  }

  // The focused field that the last reply replaced while it was on screen.
  var swappedInSight = null;

  // A reply that replaces the element being typed in (a box that grows on
  // focus) leaves the focus, the caret and the typed text where they were,
  // and raises no enter or exit for the swap.
  var swapping = false;

  function keepFocusAcross(swap) {
    var old = document.activeElement;
    var id = old && old !== document.body ? old.id : '';
    // Only free text is kept: a list or a date the server set back wins.
    var typing = old && (old.tagName === 'TEXTAREA' ||
      (old.tagName === 'INPUT' && /^(text|search|tel|email|number)$/.test(old.type)));
    var typed = id && typing ? old.value : null;
    var start = null, end = null;
    try { start = old.selectionStart; end = old.selectionEnd; } catch (e) { start = end = null; }
    var rect = id ? old.getBoundingClientRect() : null;
    // Looked at: on screen, and the page not scrolled since it was brought
    // into sight (the finger may have moved on to Save).
    var wasInSight = rect !== null && rect.bottom > 0 && rect.top < window.innerHeight &&
      old === sightField && Math.abs(window.scrollY - sightScrollY) < 2;
    swappedInSight = null;
    swapping = true;
    try {
      swap();
      var now = id ? document.getElementById(id) : null;
      if (now && now !== old && now.focus && !now.disabled) {
        if (typed !== null && 'value' in now && now.value !== typed) now.value = typed;
        now.focus({ preventScroll: true });
        if (wasInSight) swappedInSight = now;
        if (start !== null && now.setSelectionRange) {
          try { now.setSelectionRange(start, end); } catch (e) { /* not a text field */ }
        }
      }
    } finally {
      swapping = false;
    }
  }

  // text: the changed controls and the reply's data; or, with page, the
  // page that is active now, whole.
  function applyReply(text, page) {
    if (page) {
      inflight = false;
      running = null;
      unlock();
      showPage(text);
      return;
    }
    var target = document.getElementById('ksReply');
    keepFocusAcross(function () {
      if (window.htmx && target) {
        htmx.swap(target, text, { swapStyle: 'innerHTML', swapDelay: 0, settleDelay: 0 });
      } else if (target) {
        target.innerHTML = text;
      }
      unpackRuns(document);
    });
    var dataElement = document.getElementById('ksReplyData');
    var data = {};
    try { data = JSON.parse(dataElement ? dataElement.textContent : '{}'); } catch (e) { data = { load: true }; }
    if (target) target.textContent = '';
    if (!window.htmx && !data.terminate && !data.redirect) data.load = true;
    inflight = false;
    running = null;
    unlock();
    process(data);
    next();
  }

  // ---------------------------------------------------------------- page changes

  // What the head of every page shares: its style sheets, scripts and base.
  function headFiles(doc) {
    return Array.prototype.map.call(doc.head.querySelectorAll('link[rel~="stylesheet"], script[src], base'),
      function (el) { return el.outerHTML; }).join('\n');
  }

  // Shows a page sent whole in place of this one, with the same result as
  // its load: its title and body, the template's own scripts, load
  // scripts, timers, then its alerts, script and focus. The address and
  // the history stay. A page whose head files differ (a content file of a
  // newer version) is loaded instead.
  function showPage(html) {
    var doc = new DOMParser().parseFromString(html, 'text/html');
    var init = doc.getElementById('ksInit');
    var ended = doc.getElementById('ksTerminateMessage');
    if (!init && ended) { leave(); unlock(); showTerminated(ended.textContent); return; }
    if (!doc.body || !init || headFiles(doc) !== headFiles(document)) {
      leave();
      window.location.replace(pageUrl());
      return;
    }
    var data = {};
    try { data = JSON.parse(init.textContent); } catch (e) { data = {}; }
    stopTimers();
    closeQuestion();
    untell();
    // A number that failed on another page names nothing here.
    var pageMeta = document.querySelector('meta[name="ks-page"]');
    var nextPageMeta = doc.querySelector('meta[name="ks-page"]');
    if (!pageMeta || !nextPageMeta || pageMeta.content !== nextPageMeta.content) failed = null;
    ['ks-page', 'ks-token', 'ks-decimal', 'ks-seq'].forEach(function (name) {
      var now = document.querySelector('meta[name="' + name + '"]');
      var next = doc.querySelector('meta[name="' + name + '"]');
      if (now && next) now.content = next.content;
    });
    readSeq(doc);
    document.title = doc.title;
    var body = document.adoptNode(doc.body);
    // Parsed scripts never run: the template's own run as on a load, in
    // order, once the body is in place.
    body.querySelectorAll('script').forEach(function (parsed) {
      var script = document.createElement('script');
      Array.prototype.forEach.call(parsed.attributes, function (a) { script.setAttribute(a.name, a.value); });
      script.textContent = parsed.textContent;
      parsed.replaceWith(script);
    });
    document.documentElement.replaceChild(body, document.body);
    window.scrollTo(0, 0);
    runLoadScripts();
    syncTimers();
    // Alerts after the page has been drawn, as on a load.
    setTimeout(function () { process(data); }, 0);
  }

  // ---------------------------------------------------------------- uploads

  var uploadsWaiting = 0;  // files chosen and not yet answered

  // The server's text for a file above the uploader's limit, or null when
  // the file is within it (or the uploader names no limit).
  function tooLargeText(box, file) {
    var max = Number(box.getAttribute('data-ks-max'));
    if (!max || file.size <= max) return null;
    return (box.getAttribute('data-ks-too-large') || '').split('{file}').join(file.name);
  }

  // What a failed upload of file says: a body refused for its size (413,
  // from the server or a proxy in front) as too large, anything else as
  // the uploader's failure text.
  function uploadFailedText(box, file, error) {
    if (error && error.status === 413)
      return (box.getAttribute('data-ks-refused-too-large') || '').split('{file}').join(file.name);
    return box.getAttribute('data-ks-failed');
  }

  // A row of the list for a file that was refused before it was sent.
  function refusedRow(box, file, text) {
    var list = box.querySelector('.ks-upload-list');
    if (!list) return;
    var item = document.createElement('li');
    var name = document.createElement('span');
    var state = document.createElement('span');
    item.className = 'ks-upload-failed';
    name.className = 'ks-upload-name';
    name.textContent = file.name;
    state.className = 'ks-upload-state';
    state.textContent = text;
    item.appendChild(name);
    item.appendChild(state);
    list.appendChild(item);
  }

  // Each file goes in a request of its own; its row in the list shows its
  // place ("2 of 5"), a bar of the bytes sent while it is sent, and then
  // whether the server stored it.
  function upload(box, files) {
    if (!files || !files.length) return;
    var list = box.querySelector('.ks-upload-list');
    var chosen = Array.from(files);
    if (box.getAttribute('data-ks-upload') === '1' && chosen.length > 1) {
      window.alert(box.getAttribute('data-ks-single'));
      return;
    }
    // Files above the limit are refused here: sending them would only take
    // the user's time and data for the same answer.
    var refused = [];
    chosen = chosen.filter(function (file) {
      var text = tooLargeText(box, file);
      if (text) { refused.push(text); refusedRow(box, file, text); }
      return !text;
    });
    if (refused.length) window.alert(refused.join('\n'));
    chosen.forEach(function (file, index) {
      var item = document.createElement('li');
      var name = document.createElement('span');
      var state = document.createElement('span');
      name.className = 'ks-upload-name';
      name.textContent = file.name;
      state.className = 'ks-upload-state';
      state.textContent = (index + 1) + ' ' + box.getAttribute('data-ks-of') + ' ' + chosen.length;
      item.className = 'ks-upload-waiting';
      item.appendChild(name);
      item.appendChild(state);
      // The same file chosen again (its id) is the same upload: the server
      // stores it once, and its row takes the place of the row of its
      // failed try.
      var uploadId = box.id + ':' + file.name + ':' + file.size + ':' + file.lastModified;
      item.ksUploadId = uploadId;
      var failedRow = list ? Array.prototype.find.call(list.children, function (row) {
        return row.ksUploadId === uploadId && row.classList.contains('ks-upload-failed');
      }) : null;
      if (failedRow) list.replaceChild(item, failedRow); else if (list) list.appendChild(item);
      uploadsWaiting++;
      var bar = null;
      var progress = function (share) {
        if (!bar) {
          bar = document.createElement('progress');
          bar.className = 'ks-upload-progress';
          bar.max = 100;
          bar.setAttribute('aria-label', file.name);
          item.appendChild(bar);
        }
        bar.value = Math.round(share * 100);
      };
      var finish = function (stored, error) {
        uploadsWaiting--;
        if (bar) bar.remove();
        item.className = stored ? 'ks-upload-stored' : 'ks-upload-failed';
        state.textContent = stored ? '\u2713' : uploadFailedText(box, file, error);
      };
      var key = 'upload:' + box.id + ':' + Math.random();
      enqueue(key, function () {
        var data = new FormData();
        formFields().forEach(function (value, name) { data.append(name, value); });
        data.set('ks_event', 'upload');
        data.set('ks_sender', box.id);
        data.set('ks_upload_id', uploadId);
        data.append('files', file, file.name);
        post('upload', data, {
          key: 'upload:' + uploadId,
          kind: 'upload',
          name: file.name,
          failedText: function (error) { return uploadFailedText(box, file, error); },
          progress: progress,
          answered: function (reply, error) { finish(!!reply && Number(reply.header('X-KS-Stored')) > 0, error); },
        });
      });
      queue.forEach(function (entry) { if (entry.key === key) entry.dropped = function () { finish(false); }; });
    });
  }

  // Marks the first row of an uploader's list that shows fileName, was
  // stored and is not marked yet: saved, or not (the failure style), with
  // the text given. A page's reply script calls it once per file, in upload
  // order, so that files of one name keep their own rows.
  window.ksMarkUpload = function (uploaderId, fileName, saved, text) {
    var box = document.getElementById(uploaderId);
    var rows = box ? box.querySelectorAll('.ks-upload-list > li.ks-upload-stored:not([data-ks-marked])') : [];
    for (var i = 0; i < rows.length; i++) {
      var name = rows[i].querySelector('.ks-upload-name');
      if (!name || name.textContent !== fileName) continue;
      rows[i].setAttribute('data-ks-marked', saved ? 'saved' : 'failed');
      if (!saved) rows[i].className = 'ks-upload-failed';
      var state = rows[i].querySelector('.ks-upload-state');
      if (state) state.textContent = text;
      return;
    }
  };

  window.addEventListener('beforeunload', function (event) {
    if (uploadsWaiting <= 0) return;
    var box = document.querySelector('[data-ks-upload]');
    event.preventDefault();
    event.returnValue = box ? box.getAttribute('data-ks-leave') : '';
    return event.returnValue;
  });

  // ---------------------------------------------------------------- events

  function boundElement(event, name) {
    var el = event.target instanceof Element ? event.target.closest('[data-ks-ev]') : null;
    if (!el || el.disabled) return null;
    return el.getAttribute('data-ks-ev').split(' ').indexOf(name) >= 0 ? el : null;
  }

  function followsLink(el) {
    return el.tagName === 'A' || el.tagName === 'BUTTON' ||
      (el.tagName === 'INPUT' && (el.type === 'submit' || el.type === 'button' || el.type === 'image'));
  }

  document.addEventListener('click', function (event) {
    var el = boundElement(event, 'click');
    if (!el) return;
    if (followsLink(el)) event.preventDefault();
    raise(el.id, 'click');
  });

  // A whole-row click of a grid follows the row's link, else raises the
  // grid's row click with the row's number.
  document.addEventListener('click', function (event) {
    var row = event.target instanceof Element ? event.target.closest('tr[data-ks-row]') : null;
    if (!row || event.target.closest('a[href], input, select, textarea, button')) return;
    var link = row.querySelector('a[href]');
    if (link) { link.click(); return; }
    var grid = row.closest('[data-ks-ev]');
    if (grid && grid.getAttribute('data-ks-ev').split(' ').indexOf('rowclick') >= 0) {
      var number = row.getAttribute('data-ks-row');
      raise(grid.id, 'rowclick', { row: number }, null, 'rowclick:' + grid.id + ':' + number, controlName(row));
    }
  });

  document.addEventListener('change', function (event) {
    var input = event.target;
    var box = input instanceof Element && input.type === 'file' ? input.closest('[data-ks-upload]') : null;
    if (box) {
      upload(box, input.files);
      input.value = '';
      return;
    }
    var el = boundElement(event, 'change');
    if (el) raise(el.id, 'change');
  });

  document.addEventListener('focusin', function (event) {
    if (swapping) return;
    var el = boundElement(event, 'enter');
    if (el) raise(el.id, 'enter');
  });

  document.addEventListener('focusout', function (event) {
    if (swapping) return;
    var el = boundElement(event, 'exit');
    if (el) raise(el.id, 'exit');
  });

  document.addEventListener('keyup', function (event) {
    var el = boundElement(event, 'keyup');
    if (el) raise(el.id, 'keyup', { key: event.key, keyCode: event.keyCode });
  });

  document.addEventListener('dragover', function (event) {
    if (event.target instanceof Element && event.target.closest('[data-ks-upload]')) event.preventDefault();
  });

  document.addEventListener('drop', function (event) {
    var box = event.target instanceof Element ? event.target.closest('[data-ks-upload]') : null;
    if (!box) return;
    event.preventDefault();
    upload(box, event.dataTransfer && event.dataTransfer.files);
  });

  // A button's post goes as a request like an event's, whose reply is the
  // page: a failure leaves the page as it is. Raised while a request runs,
  // it waits for it; a second tap while it waits or runs sends nothing.
  document.addEventListener('submit', function (event) {
    var form = event.target;
    if (!form || form.id !== 'ksForm') return;
    event.preventDefault();
    var button = event.submitter;
    var id = button ? button.id : '';
    var key = 'submit:' + id;
    var name = controlName(button);
    enqueue(key, function () { sendSubmit(form, id, key, name); }, true, { name: name });
  });

  // The post of button id as the page holds it now: one that the running
  // request's reply took away or disabled is not pressed.
  function sendSubmit(form, id, key, name) {
    var button = id ? document.getElementById(id) : null;
    if (id && (!button || button.disabled || button.form !== form)) return;
    var data = formFields();
    if (button && button.name) data.append(button.name, button.value);
    data.set('ks_async', '1');
    post(pageUrl(), data, { key: key, kind: 'submit', name: name });
  }

  // ---------------------------------------------------------------- number fields

  // "integerPositive" fields take digits only, "realPositive" fields
  // digits and one decimal separator, and "real" fields the same after an
  // optional leading minus sign, typed or pasted (the web layer gives them
  // the phone's number keyboard); "selectText" fields select their text
  // when they take the focus, so that typing replaces it. The server checks
  // what it receives all the same.
  function numberKind(el) {
    if (!(el instanceof HTMLInputElement) || el.readOnly) return '';
    if (el.classList.contains('integerPositive')) return 'integer';
    if (el.classList.contains('realPositive')) return 'real';
    if (el.classList.contains('real')) return 'signed';
    return '';
  }

  // The server's decimal separator; a phone keyboard of another region may
  // offer the other one, which stands for it while the text has none.
  function decimalSeparator() {
    var meta = document.querySelector('meta[name="ks-decimal"]');
    return meta && meta.content ? meta.content : '.';
  }

  // text as a field of kind takes it, and where a caret at caret lands.
  function numbersOnly(text, kind, caret) {
    var separator = decimalSeparator();
    var marks = text.indexOf(separator) >= 0 ? [separator] : ['.', ','];
    var out = '';
    var at = 0;
    var seen = false;
    for (var i = 0; i < text.length; i++) {
      var c = text.charAt(i);
      if (c >= '0' && c <= '9') {
        out += c;
      } else if (kind === 'signed' && c === '-' && out === '') {
        out += c;
      } else if (kind !== 'integer' && !seen && marks.indexOf(c) >= 0) {
        out += separator;
        seen = true;
      }
      if (i + 1 === caret) at = out.length;
    }
    return { text: out, caret: at };
  }

  document.addEventListener('input', function (event) {
    var el = event.target;
    var kind = numberKind(el);
    if (!kind) return;
    var caret = typeof el.selectionStart === 'number' ? el.selectionStart : el.value.length;
    var taken = numbersOnly(el.value, kind, caret);
    if (taken.text === el.value) return;
    el.value = taken.text;
    try { el.setSelectionRange(taken.caret, taken.caret); } catch (e) { /* not a text field */ }
  }, true);

  // The focusing tap's own mouse up would put the caret back: the selection
  // is made after it.
  document.addEventListener('focusin', function (event) {
    var el = event.target;
    if (!(el instanceof HTMLInputElement) || !el.classList.contains('selectText')) return;
    el.ksSelecting = true;
    setTimeout(function () {
      if (document.activeElement === el) el.select();
      el.ksSelecting = false;
    }, 0);
  });

  document.addEventListener('mouseup', function (event) {
    if (event.target instanceof HTMLInputElement && event.target.ksSelecting) event.preventDefault();
  });

  // ---------------------------------------------------------------- signed numbers

  // The decimal keyboard of some phones (an iPhone's) has no minus key, so
  // a signed field is followed by a "±" button (the web layer renders it,
  // .ks-sign, naming its field by aria-controls) that flips the sign of
  // what the field holds. The button takes no focus: the field keeps it,
  // and with it the keyboard. The field's state decides: a disabled or
  // read-only field is not changed. The field then hears input (so that
  // it stays a number and counts as typed) and change, as if typed.
  function signedField(button) {
    var id = button.getAttribute('aria-controls');
    var el = id ? document.getElementById(id) : null;
    return el instanceof HTMLInputElement && numberKind(el) === 'signed' && !el.disabled ? el : null;
  }

  function flipSign(el) {
    var focused = document.activeElement === el;
    var caret = focused && typeof el.selectionStart === 'number' ? el.selectionStart : el.value.length;
    var negative = el.value.charAt(0) === '-';
    el.value = negative ? el.value.slice(1) : '-' + el.value;
    caret = Math.max(0, caret + (negative ? -1 : 1));
    if (!focused && el.focus) el.focus({ preventScroll: true });
    try { el.setSelectionRange(caret, caret); } catch (e) { /* not a text field */ }
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // Pressing the button would move the focus off the field (and close the
  // keyboard): the press is kept from focusing it.
  document.addEventListener('mousedown', function (event) {
    var button = event.target instanceof Element ? event.target.closest('button.ks-sign') : null;
    if (button) event.preventDefault();
  }, true);

  document.addEventListener('click', function (event) {
    var button = event.target instanceof Element ? event.target.closest('button.ks-sign') : null;
    if (!button) return;
    event.preventDefault();
    var el = signedField(button);
    if (el) flipSign(el);
  }, true);

  // ---------------------------------------------------------------- captions in sight

  // The title bar stays at the top of the screen, so a field that takes the
  // focus right under it would be typed into with its caption hidden behind
  // the bar (the day above an hours cell of the weekly time card), and a
  // field at the foot of the screen without what describes it (the row's job
  // and phase above that cell). The page scrolls so that the field, its
  // caption and the elements it is described by are in sight, when they fit
  // on the screen together.
  function captionAndDescription(el) {
    var parts = [];
    var caption = document.querySelector('label[for="' + CSS.escape(el.id) + '"]');
    if (caption) parts.push(caption);
    (el.getAttribute('aria-describedby') || '').split(/\s+/).forEach(function (id) {
      var part = id ? document.getElementById(id) : null;
      if (part && part.getClientRects().length) parts.push(part);
    });
    return parts;
  }

  // The field last brought into sight, and where the page then stood.
  var sightField = null;
  var sightScrollY = 0;

  function showWithCaption(el) {
    var bar = document.querySelector('.ks-bar');
    if (!(el instanceof HTMLElement) || !el.id || !bar || !window.CSS || !CSS.escape) return;
    if (el.tagName !== 'INPUT' && el.tagName !== 'SELECT' && el.tagName !== 'TEXTAREA') return;
    var parts = captionAndDescription(el);
    var field = el.getBoundingClientRect();
    var top = field.top;
    var bottom = field.bottom;
    parts.forEach(function (part) {
      var box = part.getBoundingClientRect();
      top = Math.min(top, box.top);
      bottom = Math.max(bottom, box.bottom);
    });
    // What is on screen: the visual viewport, which an open keyboard shortens.
    var view = window.visualViewport;
    var shownTop = view ? view.offsetTop : 0;
    var shownBottom = view ? view.offsetTop + view.height : window.innerHeight;
    var above = Math.max(bar.getBoundingClientRect().bottom, shownTop) + 4;
    var below = shownBottom - 4;
    sightField = el;
    if (bottom - top <= below - above) {
      var by = top < above ? top - above : bottom > below ? bottom - below : 0;
      if (by) window.scrollBy(0, by);
    }
    sightScrollY = window.scrollY;
  }

  // The focus that a reply's swap gives back is no tap: it moves nothing.
  document.addEventListener('focusin', function (event) { if (!swapping) showWithCaption(event.target); });
  // A finger put down elsewhere has moved on from the field.
  document.addEventListener('pointerdown', function (event) {
    if (event.target !== sightField) sightField = null;
  }, true);

  // A reply may move or grow the focused field (a notes box that grows
  // upward when it is entered): it is kept in sight with its caption as
  // when it took the focus. One the user has scrolled away from (to tap
  // Save, say) stays where it is, so that the page does not move under
  // the finger.
  function keepFocusedFieldInSight() {
    var el = swappedInSight;
    swappedInSight = null;
    if (el && el === document.activeElement) showWithCaption(el);
  }
  // The keyboard that opens for the field shortens the screen under it.
  if (window.visualViewport) {
    window.visualViewport.addEventListener('resize', function () { showWithCaption(document.activeElement); });
  }

  // ---------------------------------------------------------------- Back

  // The phone's Back does what the page's own back control does: its back
  // link, else its home link; a page without either stays. Every page keeps
  // an entry of its own ("guard") above its place ("page") in the history,
  // so that Back first lands in the page, which presses its control and
  // puts the guard back. Pages change in their entry; a page the browser
  // navigates to adds one; so a Back that passes over a page's place (a
  // browser that skips entries added before the user touched the page, or
  // two Backs in a row) reloads an older "page" entry: that is a Back too,
  // taken by the page the server shows now.
  var BACK_AFTER_LOAD = 'ks-back-after-load';

  function backControl() {
    return document.getElementById('backButton') || document.getElementById('homeButton');
  }

  function pressBack() {
    if (leaving) return;
    // Back while the page asks is the safe answer.
    if (closeQuestion()) return;
    var control = backControl();
    if (control) control.click();
  }

  function guardHistory() {
    if (!window.history || typeof history.pushState !== 'function') return;
    history.replaceState({ ks: 'page' }, '');
    history.pushState({ ks: 'guard' }, '');
  }

  function arrivedByBack() {
    var state = window.history ? history.state : null;
    var entry = window.performance && performance.getEntriesByType ?
      performance.getEntriesByType('navigation')[0] : null;
    var flagged = false;
    try {
      flagged = sessionStorage.getItem(BACK_AFTER_LOAD) === '1';
      sessionStorage.removeItem(BACK_AFTER_LOAD);
    } catch (e) { flagged = false; }
    return flagged || (!!state && state.ks === 'page' && !!entry && entry.type === 'back_forward');
  }

  window.addEventListener('popstate', function (event) {
    if (event.state && event.state.ks === 'guard') return;
    history.pushState({ ks: 'guard' }, '');
    pressBack();
  });

  // A page restored from the back-forward cache is out of date: it is
  // loaded again, and a Back that restored it still counts.
  window.addEventListener('pageshow', function (event) {
    if (!event.persisted) return;
    if (history.state && history.state.ks === 'page') {
      try { sessionStorage.setItem(BACK_AFTER_LOAD, '1'); } catch (e) { /* no storage: stays */ }
    }
    window.location.reload();
  });

  document.addEventListener('DOMContentLoaded', function () {
    var init = document.getElementById('ksInit');
    var data = {};
    try { data = JSON.parse(init ? init.textContent : '{}'); } catch (e) { data = {}; }
    var back = arrivedByBack();
    readSeq(document);
    guardHistory();
    runLoadScripts();
    syncTimers();
    // Alerts after the page has been drawn.
    setTimeout(function () {
      process(data);
      if (back) pressBack();
    }, 0);
  });

  // ---------------------------------------------------------------- template functions

  function actionField() {
    return document.getElementById('ACTION') || document.getElementById('Action');
  }

  // Puts the word into the page's Action field and raises its asynchronous
  // click, named as the link that was tapped.
  function sendWord(word, name, params) {
    var field = actionField();
    if (!field) return;
    field.value = word;
    var overrides = {};
    overrides[field.name || field.id] = String(word);
    raise(field.id, 'click', params, overrides, 'click:' + field.id + ':' + word, name || String(word));
  }

  window.navigateFunc = function (word) { sendWord(word, tappedName()); };

  window.confirmNavigateFunc = function (question, word) {
    var name = tappedName();
    if (window.confirm(question)) sendWord(word, name);
  };

  // ---------------------------------------------------------------- leaving with changes

  // The question a page asks when Back would drop what the user typed: a
  // dialog of the page's own, whose first answer (stay) keeps the page and
  // has the focus, so that a stray tap or the phone's Back loses nothing;
  // the second (discard) sends word again with the parameter discard=1,
  // which the server takes as the user's consent.
  var question = null;

  function closeQuestion() {
    if (!question) return false;
    var open = question;
    question = null;
    if (open.open) open.close();
    open.remove();
    return true;
  }

  window.confirmDiscardFunc = function (text, stay, discard, word) {
    if (leaving || question) return;
    var dialog = document.createElement('dialog');
    dialog.className = 'ks-ask';
    dialog.id = 'ksAsk';
    dialog.setAttribute('role', 'alertdialog');
    dialog.setAttribute('aria-labelledby', 'ksAskText');
    var p = document.createElement('p');
    p.id = 'ksAskText';
    p.textContent = text;
    var stayButton = document.createElement('button');
    stayButton.type = 'button';
    stayButton.id = 'ksAskStay';
    stayButton.className = 'ks-ask-stay';
    stayButton.textContent = stay;
    var discardButton = document.createElement('button');
    discardButton.type = 'button';
    discardButton.id = 'ksAskDiscard';
    discardButton.className = 'ks-ask-discard';
    discardButton.textContent = discard;
    stayButton.addEventListener('click', function () { closeQuestion(); });
    discardButton.addEventListener('click', function () {
      closeQuestion();
      sendWord(word, discard, { discard: '1' });
    });
    // Escape is Stay too.
    dialog.addEventListener('cancel', function (event) { event.preventDefault(); closeQuestion(); });
    var answers = document.createElement('div');
    answers.className = 'ks-ask-answers';
    answers.appendChild(stayButton);
    answers.appendChild(discardButton);
    dialog.appendChild(p);
    dialog.appendChild(answers);
    document.body.appendChild(dialog);
    question = dialog;
    if (dialog.showModal) dialog.showModal(); else dialog.setAttribute('open', '');
    stayButton.focus();
  };

  // ---------------------------------------------------------------- staying signed in

  // A minute before a session left alone ends, the page offers to keep it:
  // a button at the foot of the screen whose tap calls the page's callback,
  // a request of the user's like any other, which moves the deadline.
  window.offerStaySignedIn = function (caption, callback) {
    if (leaving || document.getElementById('ksStay')) return;
    var bar = document.createElement('div');
    bar.className = 'ks-stay';
    bar.id = 'ksStay';
    bar.setAttribute('role', 'alert');
    var button = document.createElement('button');
    button.type = 'button';
    button.id = 'ksStaySignedIn';
    button.textContent = caption;
    button.addEventListener('click', function () {
      window.withdrawStaySignedIn();
      window.ksCallback(callback);
    });
    bar.appendChild(button);
    document.body.appendChild(bar);
  };

  window.withdrawStaySignedIn = function () {
    var bar = document.getElementById('ksStay');
    if (bar) bar.remove();
  };

  window.hideActionControl = function () {
    var field = actionField();
    if (field) field.style.display = 'none';
  };

  // Calls the page's server callback registered under name.
  window.ksCallback = function (name, params) {
    raise(String(name), 'callback', params || {});
  };

  // Raises a control's asynchronous event from template script.
  window.ksEvent = function (id, event, params) {
    raise(String(id), String(event || 'click'), params || {});
  };
})();
