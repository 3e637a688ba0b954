// Suggestions under the search box as one types, from /api/search. Results
// are put in with textContent and encoded links only: stored names never
// become markup.
(function () {
  "use strict";
  const input = document.getElementById("q");
  const list = document.getElementById("suggestions");
  if (!input || !list) return;
  let timer = null;
  let asked = "";

  // An id as one path segment, as the server writes it: a segment of dots
  // alone would be taken for a step up the path, so such an id, and every
  // id that starts with "~", gets one "~" before it.
  function segment(id) {
    const escaped = id.startsWith("~") || (id !== "" && id.replace(/\./g, "") === "") ? "~" + id : id;
    return encodeURIComponent(escaped);
  }

  function clear() {
    list.replaceChildren();
    list.hidden = true;
  }

  function show(items) {
    list.replaceChildren();
    for (const hit of items) {
      const li = document.createElement("li");
      li.setAttribute("role", "option");
      const a = document.createElement("a");
      a.href = "/entity/" + segment(hit.id);
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = hit.display_name || hit.id;
      const id = document.createElement("span");
      id.className = "id";
      id.textContent = hit.id + (hit.entity_type ? " · " + hit.entity_type : "");
      a.append(name, id);
      li.append(a);
      list.append(li);
    }
    list.hidden = items.length === 0;
  }

  async function suggest() {
    const text = input.value.trim();
    if (text.length < 2) { clear(); return; }
    asked = text;
    try {
      const answer = await fetch("/api/search?limit=8&q=" + encodeURIComponent(text));
      if (!answer.ok) { clear(); return; }
      const body = await answer.json();
      if (asked === text) show(body.items);
    } catch (e) {
      clear();
    }
  }

  input.addEventListener("input", function () {
    clearTimeout(timer);
    timer = setTimeout(suggest, 150);
  });
  input.addEventListener("keydown", function (ev) {
    if (ev.key === "Escape") clear();
    if (ev.key === "ArrowDown" && !list.hidden) {
      const first = list.querySelector("a");
      if (first) { ev.preventDefault(); first.focus(); }
    }
  });
  document.addEventListener("click", function (ev) {
    if (!list.contains(ev.target) && ev.target !== input) clear();
  });
})();
