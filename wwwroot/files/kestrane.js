// Page functions of the Kestrane templates. The navigation protocol itself
// (navigateFunc, confirmNavigateFunc, hideActionControl, ksCallback) lives in
// ks-runtime.js; this file holds only what the templates add to it.
(function () {
  "use strict";

  var lastLoginPress = 0;

  function loginButton() {
    return document.getElementById("LOGINBTN") || document.getElementById("LoginBtn");
  }

  // Remembers when the login button was last pressed, so that one Enter key
  // (seen by both keydown and keypress) presses it only once.
  document.addEventListener("click", function (e) {
    var b = loginButton();
    if (b && e.target === b) lastLoginPress = Date.now();
  }, true);

  // Enter in the password field presses Login. Returns false for Enter so
  // that the browser does not submit the form a second way.
  window.submitenter = function (field, e) {
    var ev = e || window.event;
    var key = ev ? (ev.keyCode || ev.which) : 0;
    if (key !== 13) return true;
    if (Date.now() - lastLoginPress > 700) {
      var b = loginButton();
      if (b && !b.disabled) b.click();
    }
    if (ev && ev.preventDefault) ev.preventDefault();
    return false;
  };

  // Run by the time card pages after the employee or crew choice changes:
  // the typed employee text no longer matches the choice.
  window.ClearEmployeeText = function () {
    var fields = document.querySelectorAll("input.autocomplete");
    for (var i = 0; i < fields.length; i++) {
      if (fields[i].getAttribute("data-keep") === null) fields[i].value = "";
    }
  };

  // ---------------------------------------------------------------- typed entries

  // A typed entry (input.autocomplete) stands in for a drop-down list: the
  // list named by its data-list attribute, else the one whose id is the
  // field's without "Edit" (IWEmployeeEdit -> IWEmployee). It offers the
  // whole text of the list's items (key=description) and, once typed, takes
  // the item whose whole text it equals, no-break spaces read as blanks and
  // letter case ignored, so that the page finds the item it stands for.
  var MAX_SUGGESTIONS = 30;

  function normalized(text) {
    return String(text).replace(/\u00a0/g, " ").toLowerCase();
  }

  function entryList(field) {
    var ids = [field.getAttribute("data-list"), field.id.replace(/Edit$/, "")];
    for (var i = 0; i < ids.length; i++) {
      var list = ids[i] && ids[i] !== field.id ? document.getElementById(ids[i]) : null;
      if (list && list.options) return list;
    }
    return null;
  }

  // The whole texts of the list's items, without the no-selection entry.
  function entryItems(field) {
    var list = entryList(field);
    var items = [];
    if (!list) return items;
    for (var i = 0; i < list.options.length; i++) {
      var option = list.options[i];
      if (option.value === "-1") continue;
      items.push(option.getAttribute("data-ks-item") || option.textContent);
    }
    return items;
  }

  function isEntry(el) {
    return el instanceof HTMLInputElement && el.classList.contains("autocomplete");
  }

  function suggestionBox(field, create) {
    var box = document.getElementById(field.id + "_suggest");
    if (!box && create) {
      box = document.createElement("ul");
      box.id = field.id + "_suggest";
      box.className = "ks-suggest";
      box.setAttribute("role", "listbox");
      field.parentNode.insertBefore(box, field.nextSibling);
    }
    return box;
  }

  function closeSuggestions(field) {
    var box = suggestionBox(field, false);
    if (box) box.remove();
  }

  function pick(field, text) {
    closeSuggestions(field);
    if (field.value === text) return;
    field.value = text;
    field.dispatchEvent(new Event("change", { bubbles: true }));
  }

  function showSuggestions(field) {
    var typed = normalized(field.value);
    var matches = typed === "" ? [] : entryItems(field).filter(function (item) {
      return normalized(item).indexOf(typed) >= 0;
    });
    if (!matches.length || (matches.length === 1 && normalized(matches[0]) === typed)) {
      closeSuggestions(field);
      return;
    }
    var box = suggestionBox(field, true);
    box.style.left = field.offsetLeft + "px";
    box.style.top = field.offsetTop + field.offsetHeight + "px";
    box.style.minWidth = field.offsetWidth + "px";
    box.replaceChildren();
    matches.slice(0, MAX_SUGGESTIONS).forEach(function (item) {
      var li = document.createElement("li");
      li.setAttribute("role", "option");
      li.textContent = item;
      box.appendChild(li);
    });
  }

  // The typed text becomes the item's own text when it names one.
  function matchTyped(field) {
    var typed = normalized(field.value);
    if (typed === "") return;
    var items = entryItems(field);
    for (var i = 0; i < items.length; i++) {
      if (normalized(items[i]) === typed) {
        field.value = items[i];
        return;
      }
    }
  }

  document.addEventListener("input", function (e) {
    if (isEntry(e.target)) showSuggestions(e.target);
  });

  // The browser's own history of typed texts would cover the suggestions.
  document.addEventListener("focusin", function (e) {
    if (isEntry(e.target)) e.target.setAttribute("autocomplete", "off");
  });

  // Before the field's own change event reaches the page.
  document.addEventListener("change", function (e) {
    if (isEntry(e.target)) matchTyped(e.target);
  }, true);

  document.addEventListener("focusout", function (e) {
    if (!isEntry(e.target)) return;
    var field = e.target;
    // A tap on a suggestion blurs the field first; let the tap be read.
    setTimeout(function () { closeSuggestions(field); }, 200);
  });

  document.addEventListener("pointerdown", function (e) {
    var li = e.target instanceof Element ? e.target.closest(".ks-suggest li") : null;
    if (!li) return;
    e.preventDefault();
    var field = document.getElementById(li.parentNode.id.replace(/_suggest$/, ""));
    if (field) pick(field, li.textContent);
  });

  document.addEventListener("keydown", function (e) {
    if (!isEntry(e.target)) return;
    var field = e.target;
    var box = suggestionBox(field, false);
    if (!box) return;
    var items = Array.prototype.slice.call(box.children);
    var current = box.querySelector(".ks-active");
    var index = items.indexOf(current);
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (current) current.classList.remove("ks-active");
      index = e.key === "ArrowDown" ? Math.min(index + 1, items.length - 1) : Math.max(index - 1, 0);
      items[index].classList.add("ks-active");
      items[index].scrollIntoView({ block: "nearest" });
    } else if (e.key === "Enter" && current) {
      e.preventDefault();
      pick(field, current.textContent);
    } else if (e.key === "Escape") {
      closeSuggestions(field);
    }
  });

  // Run by the time card pages after their lists change: the suggestions
  // come from the list as it now stands.
  window.FillAutoCompleteOptions = function () {
    var fields = document.querySelectorAll("input.autocomplete");
    for (var i = 0; i < fields.length; i++) {
      fields[i].setAttribute("autocomplete", "off");
      closeSuggestions(fields[i]);
      if (document.activeElement === fields[i]) showSuggestions(fields[i]);
    }
  };
  // ---------------------------------------------------------------- names

  // The list and button builders write their markup exactly as it stands:
  // the back and home links without text (the styles draw them), an empty
  // link for a row's empty small text or second caption, the icons of list
  // captions without an alternative text, and the picture list's header
  // lines inside its list. Here the two links get their names, the empty
  // links (each a copy of its row's own link) leave the reading and tab
  // order, the icons read as the decoration they are beside their captions,
  // and the header lines stand before their list as on every other listing.
  var LINK_NAMES = { backButton: "Back", homeButton: "Home" };

  function nameMarkup() {
    Object.keys(LINK_NAMES).forEach(function (id) {
      var link = document.getElementById(id);
      if (link && !link.hasAttribute("aria-label")) link.setAttribute("aria-label", LINK_NAMES[id]);
    });
    document.querySelectorAll("img.ico:not([alt])").forEach(function (icon) { icon.setAttribute("alt", ""); });
    document.querySelectorAll("li > small > a, li.doubleRow > a").forEach(function (link) {
      if (link.textContent.trim() || link.querySelector("img") || link.getAttribute("aria-hidden")) return;
      link.setAttribute("aria-hidden", "true");
      link.tabIndex = -1;
    });
    document.querySelectorAll("ul > div#main").forEach(function (header) {
      var list = header.parentNode;
      var next = header.nextSibling;
      if (next && next.nodeName === "BR") next.remove();
      list.parentNode.insertBefore(header, list);
    });
  }

  var naming = false;
  function nameSoon() {
    if (naming) return;
    naming = true;
    Promise.resolve().then(function () { naming = false; nameMarkup(); });
  }

  document.addEventListener("DOMContentLoaded", function () {
    nameMarkup();
    // Replies replace controls, and a page shown in place the whole body:
    // their new markup is named as it comes.
    new MutationObserver(nameSoon).observe(document.documentElement, { childList: true, subtree: true });
  });

  // A picture that acts (role "button") answers Enter and Space as a button does.
  document.addEventListener("keydown", function (e) {
    var el = e.target;
    if (!(el instanceof HTMLElement) || el.getAttribute("role") !== "button" || el.tagName === "BUTTON") return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      el.click();
    }
  });

  // ---------------------------------------------------------------- time pickers

  // A time field (input.timepicker) holds "h : mm AM". A tap opens the
  // browser's own time picker, starting from the field's time, else from its
  // "default" attribute; the picked time is written back in that form and
  // the field's change reaches the page. The field stays typeable.
  function timeFieldTo24(text) {
    var m = /^\s*(\d{1,2})\s*:\s*(\d{2})\s*([AaPp][Mm])\s*$/.exec(text || "");
    if (!m) return "";
    var hour = parseInt(m[1], 10) % 12 + (m[3].toUpperCase() === "PM" ? 12 : 0);
    return (hour < 10 ? "0" : "") + hour + ":" + m[2];
  }

  function timeFieldFrom24(value) {
    var m = /^(\d{2}):(\d{2})/.exec(value || "");
    if (!m) return "";
    var hour = parseInt(m[1], 10);
    var marker = hour >= 12 ? "PM" : "AM";
    hour = hour % 12 || 12;
    return hour + " : " + m[2] + " " + marker;
  }

  function openTimePicker(field) {
    if (field.disabled || field.readOnly) return;
    document.querySelectorAll(".ks-time-native").forEach(function (old) { old.remove(); });
    var picker = document.createElement("input");
    picker.type = "time";
    picker.className = "ks-time-native";
    picker.value = timeFieldTo24(field.value) || timeFieldTo24(field.getAttribute("default"));
    var box = field.getBoundingClientRect();
    picker.style.left = box.left + window.scrollX + "px";
    picker.style.top = box.bottom + window.scrollY + "px";
    document.body.appendChild(picker);
    var done = function () {
      var text = timeFieldFrom24(picker.value);
      picker.remove();
      if (!text || text === field.value) return;
      field.value = text;
      field.dispatchEvent(new Event("change", { bubbles: true }));
    };
    picker.addEventListener("change", done);
    picker.addEventListener("blur", function () { if (picker.isConnected) picker.remove(); });
    try {
      picker.showPicker();
    } catch (e) {
      // No picker in this browser: the field is typed.
      picker.remove();
    }
  }

  document.addEventListener("click", function (e) {
    var field = e.target instanceof HTMLInputElement && e.target.classList.contains("timepicker") ? e.target : null;
    if (field) openTimePicker(field);
  });
})();
