// The web-forms layer: sessions, pages, controls, templates, events and
// replies. Pages are server-side objects; the browser talks to them through
// full submits (buttons) and asynchronous events.
//
// This header is the contract the application is written against. The
// implementation may add members and helpers, but keeps these names.
//
// Templates and the browser:
// - Pages are served at "/$/" (also at "/"), so "../files/x.png" in a
//   template is "/files/x.png". The master template (the controller's
//   MasterTemplate in TemplateDir) holds {%TITLE%} (the escaped Title) and
//   {%HEAD%} inside <head>, and {%BODY%} inside <body>. {%HEAD%} brings
//   htmx, ks-runtime.js, the page id and token; {%BODY%} is the page's
//   template inside the page's <form id="ksForm">, with the hidden state and
//   the non-visual controls (timers) no template places.
// - Page templates place controls by exact name, {%Name%}; other tags go to
//   the page's OnUnknownTag (empty when it sets nothing).
// - ks-runtime.js offers navigateFunc(word) (the word into the element with
//   id "ACTION" or "Action", then its asynchronous click),
//   confirmNavigateFunc(question, word), confirmDiscardFunc(question,
//   stay, discard, word) (a dialog of the page: stay keeps the page,
//   discard sends word with the event parameter discard=1),
//   hideActionControl(),
//   ksCallback(name, params) for callbacks registered with RegisterCallback,
//   and ksEvent(id, event, params).
// - A button is a full submit: POST of the form, 303 to the page, the next
//   GET shows the active page with the pending alerts. Asynchronous events
//   post the form's inputs with ks_event, ks_sender and ks_p_<param> to
//   "/$/event"; the reply holds the changed controls as htmx out-of-band
//   swaps and a JSON part (alerts, script, focus, title, or load/terminate/
//   redirect). An event after which another page is active is answered with
//   that page whole (header X-KS-Page: 1), which the runtime shows in place
//   of the old one, as a load would. Uploads go to "/$/upload", image
//   resources lie under "/$/res/".
// - A list (drop-down or list box) whose items equal those of a list created
//   before it on the page comes as a copy: its element, with its own
//   attributes, no-selection entry and selected items only, names that list
//   in data-ks-list, and ks-runtime.js fills in the other items from it
//   after every load, reply and page shown in place; the copy posts what a
//   whole list posts.
// - The browser sends one request at a time, so replies apply in order; a
//   newer event of the same kind of one control replaces a waiting one, and
//   the values are read when it is sent, so the latest value wins. A tap or
//   submit raised while a request runs is sent after it, once. Key-up events
//   show no loading indicator; a request that runs longer than 300 ms shows
//   it. The phone's Back presses the page's back (else home) link; while
//   the page asks a question, it is the question's stay answer.
#pragma once

// The layer's contract, by concern; pages include this header only.
#include "platform/web/Controls.h"
#include "platform/web/DBGrid.h"
#include "platform/web/Form.h"
#include "platform/web/Application.h"
