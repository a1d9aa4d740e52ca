// A table of the data API: rows as text, and for accounts with all roles insert, edit and
// delete, with the warnings of the interface's checks and an export link.
import { API, channel, getJson, sendJson, failureText, sessionUrl } from "./api.js";
import { el, clear, setStatus } from "./dom.js";

const DB = "db/";
const EVENT_DATA_CHANGED = 11;
const EVENT_CHECK = 14;
const KEY = "rowid";

function declaredColumns(text) {
  return (text || "").split(" ").filter(Boolean).map((entry) => {
    const [name, kind] = entry.split(":");
    return { name, numeric: kind === "n" };
  });
}

// Columns in the order of the rows' members (which the server writes by name).
function columnsOf(rows, declared) {
  const names = [];
  for (const row of rows) for (const name of Object.keys(row)) if (name !== KEY && !names.includes(name)) names.push(name);
  if (!names.length) return declared;
  return names.map((name) => {
    const known = declared.find((c) => c.name === name);
    const numeric = known ? known.numeric : rows.every((r) => r[name] === null || typeof r[name] === "number");
    return { name, numeric };
  });
}

function cellText(value) {
  if (value === null || value === undefined) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

// The JSON value of an input's text for its column.
function typed(column, text) {
  if (column.numeric && /^-?\d+(\.\d+)?$/.test(text.trim())) return Number(text.trim());
  return text;
}

function warningText(warning) {
  const a = warning.attributes || {};
  return [a.hint, a.error !== undefined ? `error ${a.error}` : "", a.text].filter(Boolean).join(", ") || warning.type;
}

// "interface/orders/" saves as "interface.orders.xls", the name the server gives too.
function exportName(path) {
  return path.replace(/\/+$/, "").split("/").join(".").replace(/[^A-Za-z0-9._-]/g, "_") + ".xls";
}

export function showGrid(page, context) {
  const writable = context.admin && !context.path.startsWith("internal/inhouse") && context.path !== "interface/orders/";
  const declared = declaredColumns(context.columns);
  const status = el("p", { class: "status", role: "status", id: "grid-status", "aria-live": "polite" });
  const warnings = el("ul", { class: "warnings", id: "grid-warnings" });
  const table = el("table", { class: "grid", id: "grid", "aria-describedby": "grid-caption" });
  const exportLink = el("a", { class: "button", href: sessionUrl(API + "export/" + context.path), download: exportName(context.path), text: "Export" });
  const addButton = el("button", { type: "button", id: "grid-add", text: "Add row" });
  const refresh = el("button", { type: "button", text: "Refresh" });
  const toolbar = el("div", { class: "buttons" }, refresh, writable ? addButton : null, exportLink);
  page.append(
    el("h1", { text: context.title }),
    el("p", { id: "grid-caption", class: "hint", text: writable ? `Table ${context.path}` : `Table ${context.path} (read only)` }),
    toolbar, warnings, el("div", { class: "table-wrap" }, table), status,
  );
  page.dataset.readonly = writable ? "0" : "1";
  let rows = [];
  let columns = [];
  let warned = new Map();

  function showWarnings(check) {
    clear(warnings);
    warned = new Map();
    if (!Array.isArray(check)) return;
    for (const warning of check) {
      warned.set(String(warning.id), warningText(warning));
      warnings.append(el("li", { text: `Row ${warning.id}: ${warningText(warning)}` }));
    }
  }

  function render() {
    clear(table);
    columns = columnsOf(rows, declared);
    const head = el("tr", {}, columns.map((c) => el("th", { scope: "col", text: c.name })));
    if (writable) head.append(el("th", { scope: "col" }, el("span", { class: "visually-hidden", text: "Actions" })));
    table.append(el("thead", {}, head));
    const body = el("tbody");
    for (const row of rows) body.append(rowNode(row));
    if (!rows.length) body.append(el("tr", { class: "empty" }, el("td", { colspan: String(Math.max(1, head.children.length)), text: "no rows" })));
    table.append(body);
  }

  function rowNode(row) {
    const key = row[KEY];
    const tr = el("tr", { "data-rowid": cellText(key) });
    if (warned.has(String(key))) {
      tr.classList.add("warned");
      tr.title = warned.get(String(key));
    }
    for (const c of columns) tr.append(el("td", { text: cellText(row[c.name]) }));
    if (writable) {
      const label = columns.length ? cellText(row[columns[0].name]) : cellText(key);
      tr.append(el("td", { class: "actions" },
        el("button", { type: "button", class: "edit", "aria-label": `Edit row ${label}`, text: "Edit", onclick: () => edit(tr, row) }),
        el("button", { type: "button", class: "delete", "aria-label": `Delete row ${label}`, text: "Delete", onclick: () => remove(row) })));
    }
    return tr;
  }

  // An editing row: one input per column; Enter saves, Escape cancels.
  function editor(values, onSave, onCancel) {
    const tr = el("tr", { class: "editing" });
    const inputs = columns.map((c) => {
      const input = el("input", { "aria-label": c.name, name: c.name, inputmode: c.numeric ? "decimal" : undefined });
      input.value = cellText(values[c.name]);
      tr.append(el("td", {}, input));
      return input;
    });
    const save = () => onSave(Object.fromEntries(columns.map((c, i) => [c.name, inputs[i].value])));
    tr.append(el("td", { class: "actions" },
      el("button", { type: "button", class: "save", text: "Save", onclick: save }),
      el("button", { type: "button", text: "Cancel", onclick: onCancel })));
    tr.addEventListener("keydown", (e) => {
      if (e.key === "Enter") save();
      else if (e.key === "Escape") onCancel();
    });
    setTimeout(() => inputs[0] && inputs[0].focus());
    return tr;
  }

  function afterWrite(answer, done) {
    if (!answer.success) {
      setStatus(status, failureText(answer), "error");
      return false;
    }
    setStatus(status, done, "ok");
    const check = answer.check && answer.check.check;
    if (Array.isArray(check)) {
      showWarnings(check);
      setStatus(status, `${done} The interface's checks found ${check.length} problem(s).`, "warn");
    } else if (check === true) showWarnings([]);
    return true;
  }

  function add() {
    if (!columns.length) return setStatus(status, "The columns of this table are not known while it is empty.", "error");
    const body = table.tBodies[0];
    const tr = editor({}, async (values) => {
      const insert = {};
      for (const c of columns) if (values[c.name] !== "") insert[c.name] = typed(c, values[c.name]);
      try {
        const answer = await sendJson("POST", DB + context.path, { insert });
        if (afterWrite(answer, "Row added.")) await load(false);
      } catch (failure) {
        setStatus(status, "Not added: " + failure.message, "error");
      }
    }, () => (rows.length ? tr.remove() : render()));
    const empty = body.querySelector("tr.empty");
    if (empty) empty.remove();
    body.prepend(tr);
  }

  function edit(shown, row) {
    const tr = editor(row, async (values) => {
      const update = { [KEY]: row[KEY] };
      for (const c of columns) if (values[c.name] !== cellText(row[c.name])) update[c.name] = typed(c, values[c.name]);
      try {
        const answer = await sendJson("POST", DB + context.path, { rowid: KEY, update });
        if (afterWrite(answer, "Row saved.")) await load(false);
      } catch (failure) {
        setStatus(status, "Not saved: " + failure.message, "error");
      }
    }, () => tr.replaceWith(rowNode(row)));
    shown.replaceWith(tr);
  }

  async function remove(row) {
    const label = columns.map((c) => cellText(row[c.name])).join(" / ");
    if (!window.confirm(`Delete the row ${label}?`)) return;
    try {
      const answer = await sendJson("DELETE", DB + context.path + encodeURIComponent(row[KEY]));
      if (afterWrite(answer, "Row deleted.")) await load(false);
    } catch (failure) {
      setStatus(status, "Not deleted: " + failure.message, "error");
    }
  }

  async function load(announce = true) {
    if (announce) setStatus(status, "Loading …");
    try {
      const answer = await getJson(DB + context.path);
      if (!answer.success) throw new Error(failureText(answer));
      rows = answer.data || [];
      render();
      if (announce) setStatus(status, `${rows.length} row(s).`);
      table.dataset.loaded = String(Date.now());
    } catch (failure) {
      setStatus(status, "The table cannot be read: " + failure.message, "error");
    }
  }

  async function check() {
    const reply = await channel.request({ event: EVENT_CHECK, path: context.path }, (m) => m.path === context.path).catch(() => null);
    if (reply && reply.success) {
      showWarnings(reply.check);
      render();
    }
  }

  refresh.addEventListener("click", () => load());
  addButton.addEventListener("click", add);
  const stop = channel.on((message) => {
    if (message.event === EVENT_DATA_CHANGED && message.id === context.path) {
      setStatus(status, "Another operator changed this table.", "warn");
      load(false);
    }
  });
  load().then(check);
  return stop;
}
