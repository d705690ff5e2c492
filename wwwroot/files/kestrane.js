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

  // Run by the time card pages after their lists change: offers the items of
  // the list named by an autocomplete field's data-list attribute as
  // suggestions of that field. Does nothing when no field asks for it.
  window.FillAutoCompleteOptions = function () {
    var fields = document.querySelectorAll("input.autocomplete[data-list]");
    for (var i = 0; i < fields.length; i++) {
      var field = fields[i];
      var list = document.getElementById(field.getAttribute("data-list"));
      if (!list || !list.options) continue;
      var id = field.id + "_options";
      var datalist = document.getElementById(id);
      if (!datalist) {
        datalist = document.createElement("datalist");
        datalist.id = id;
        field.parentNode.insertBefore(datalist, field.nextSibling);
        field.setAttribute("list", id);
      }
      while (datalist.firstChild) datalist.removeChild(datalist.firstChild);
      for (var j = 0; j < list.options.length; j++) {
        var option = document.createElement("option");
        option.value = list.options[j].text;
        datalist.appendChild(option);
      }
    }
  };
})();
