// Device settings: the rows of the device table, each edited through fields for the members
// the interface reads (device type, paths, log level, connector id, the connector's address)
// and, behind "Advanced", as the raw JSON texts. Members without a field travel through the
// raw text unchanged. Saving goes through the device route, which restarts the devices.
import { channel, getJson, sendJson, failureText } from "./api.js";
import { el, clear, setStatus } from "./dom.js";
import { checkItem } from "./formcheck.js";

const DB_PREFIX = "db/";
const ROWS = DB_PREFIX + "interface/config/devices/";
const SAVE = "interface/config/devices/";
const EVENT_DATA_CHANGED = 11;
const MAX_NUMBER = 4294967295;

const TYPES = [
  [1, "1 – file device"],
  [2, "2 – serial line"],
  [3, "3 – TCP client, one connection"],
  [4, "4 – TCP server, one connection"],
  [5, "5 – TCP client, many connections"],
  [6, "6 – TCP server, many connections"],
];
const LOG_LEVELS = [
  [0, "0 – no packet log"],
  [1, "1 – packets in the main log"],
  [2, "2 – main log and the device's .incoming.log"],
  [3, "3 – the device's .incoming.log only"],
];
// TCP devices are bound to a connector by its id.
const NEEDS_CONNECTOR = new Set([3, 4, 5, 6]);

// A stored text as the interface reads it: JSON, or failing that with apostrophes taken as
// double quotes. null when it is no object; {} for an empty text.
export function parseStored(text) {
  if (text && typeof text === "object") return text;
  const value = String(text ?? "").trim();
  if (!value) return {};
  for (const candidate of [value, value.replace(/'/g, '"')]) {
    try {
      const parsed = JSON.parse(candidate);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) return parsed;
      return null;
    } catch {
      // the next reading
    }
  }
  return null;
}

// A folder as the server takes it: no control characters and no ".." step.
function folderProblem(text) {
  if ([...text].some((ch) => ch.charCodeAt(0) < 0x20)) return "A folder cannot hold control characters.";
  if (text.split(/[\\/]/).includes("..")) return 'A folder cannot step up with "..".';
  return "";
}

function hostProblem(text) {
  return /^[A-Za-z0-9.:\-[\]_]+$/.test(text) ? "" : "A host name or an IP address, without blanks.";
}

// The fields: the member they edit, in which object, and how a value is checked and stored.
const FIELDS = [
  { id: "DeviceType", label: "Device type", object: "config", select: TYPES, unset: "(choose one)", number: true },
  { id: "LocalPath", label: "Local path (files on this machine)", object: "config", check: folderProblem },
  { id: "RemotePath", label: "Remote path (files on the connector's machine)", object: "config", check: folderProblem },
  { id: "LogLevel", label: "Log level", object: "config", select: LOG_LEVELS, unset: "(not set: no packet log)", number: true },
  { id: "CommunicatorID", label: "Connector id", object: "config", number: true, item: { numeric: { min: 0, max: MAX_NUMBER } } },
  { id: "IP", label: "Connector address (rBox)", object: "rbox", check: hostProblem },
  { id: "Port", label: "Connector port (rBox)", object: "rbox", number: true, item: { numeric: { min: 1, max: 65535 } } },
];

function memberText(value) {
  if (value === undefined || value === null) return "";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

function compact(object) {
  return Object.keys(object).length ? JSON.stringify(object) : "";
}

// One device's editor. `row` is a stored row, or null for a new device.
function deviceEditor(row, { onSaved, onCancel }) {
  const isNew = !row;
  let config = isNew ? { DeviceType: 1, LogLevel: 1 } : parseStored(row.Config);
  let rbox = isNew ? {} : parseStored(row.rBox);
  const status = el("p", { class: "status", role: "status", id: "device-status", "aria-live": "polite" });
  const form = el("form", { id: "device-form", novalidate: true });
  const inputs = new Map();
  const errors = new Map();

  function field(id, label, control) {
    const error = el("span", { class: "field-error", id: `dev-${id}-error`, role: "alert" });
    control.id = `dev-${id}`;
    control.setAttribute("aria-describedby", error.id);
    inputs.set(id, control);
    errors.set(id, error);
    return el("div", { class: "field" }, el("label", { for: control.id, text: label }), control, error);
  }

  const number = el("input", { inputmode: "numeric", autocomplete: "off" });
  number.value = isNew ? "" : memberText(row.DeviceID);
  number.readOnly = !isNew;
  const name = el("input", { autocomplete: "off" });
  name.value = isNew ? "" : memberText(row.DeviceName);
  const rows = [field("DeviceID", "Device number", number), field("DeviceName", "Name", name)];
  for (const f of FIELDS) {
    let control;
    if (f.select) {
      control = el("select", {}, el("option", { value: "", text: f.unset }));
      for (const [value, text] of f.select) control.append(el("option", { value: String(value), text }));
    } else {
      control = el("input", { autocomplete: "off", inputmode: f.number ? "numeric" : undefined });
    }
    control.name = f.id;
    rows.push(field(f.id, f.label, control));
  }

  const rawConfig = el("textarea", { rows: 5, cols: 60, spellcheck: "false" });
  const rawRbox = el("textarea", { rows: 2, cols: 60, spellcheck: "false" });
  const advanced = el("div", { id: "device-advanced", hidden: true },
    el("p", { class: "hint", text: "The stored texts, with the members that have no field above. Each is one JSON object; the connector's may be empty." }),
    field("Config", "Configuration (Config)", rawConfig), field("rBox", "Connector (rBox)", rawRbox));
  const toggle = el("button", { type: "button", class: "link", id: "device-advanced-toggle", "aria-expanded": "false", "aria-controls": "device-advanced", text: "Advanced: raw text" });
  toggle.addEventListener("click", () => showAdvanced(advanced.hidden));
  function showAdvanced(on) {
    advanced.hidden = !on;
    toggle.setAttribute("aria-expanded", on ? "true" : "false");
  }

  function objectOf(f) {
    return f.object === "rbox" ? rbox : config;
  }

  // Fields from the objects; the raw texts from the objects unless one is being typed in.
  function showObjects(except) {
    for (const f of FIELDS) {
      const control = inputs.get(f.id);
      const object = objectOf(f);
      const value = object ? memberText(object[f.id]) : "";
      if (f.select && value !== "" && ![...control.options].some((o) => o.value === value))
        control.append(el("option", { value, text: `${value} – not a known value` }));
      control.value = value;
      control.disabled = !object;
    }
    if (except !== rawConfig) rawConfig.value = config ? JSON.stringify(config, null, 1) : memberText(row && row.Config);
    if (except !== rawRbox) rawRbox.value = rbox ? (Object.keys(rbox).length ? JSON.stringify(rbox, null, 1) : "") : memberText(row && row.rBox);
  }

  function problemOf(f, text) {
    if (f.item) {
      const problem = checkItem(f.item, text);
      if (problem) return problem;
    }
    if (f.check && text !== "") return f.check(text);
    if (f.id === "DeviceType" && text === "") return "Choose the device type.";
    if (f.id === "CommunicatorID" && config && NEEDS_CONNECTOR.has(Number(config.DeviceType)) && !(Number(text) > 0))
      return "A TCP device needs the id of its connector.";
    return "";
  }

  function show(id, problem) {
    errors.get(id).textContent = problem;
    inputs.get(id).setAttribute("aria-invalid", problem ? "true" : "false");
    return !problem;
  }

  // Every check; true when all pass. The first field at fault is named in the status.
  function validate() {
    const problems = [];
    const numberText = number.value.trim();
    const numberProblem = isNew ? checkItem({ required: true, numeric: { min: 1, max: MAX_NUMBER } }, numberText) : "";
    if (!show("DeviceID", numberProblem)) problems.push("Device number");
    const configOk = show("Config", config ? "" : "Not one JSON object; the fields cannot show it.");
    const rboxOk = show("rBox", rbox ? "" : "Not one JSON object (or empty).");
    if (!configOk) problems.push("Configuration");
    if (!rboxOk) problems.push("Connector");
    for (const f of FIELDS) {
      if (!objectOf(f)) continue;
      const control = inputs.get(f.id);
      if (!show(f.id, problemOf(f, control.value.trim()))) problems.push(f.label);
    }
    if (!configOk || !rboxOk) showAdvanced(true);
    return problems;
  }

  // A field's value into its object: numbers as numbers, an empty field leaves no member.
  function takeField(f) {
    const object = objectOf(f);
    if (!object) return;
    const text = inputs.get(f.id).value.trim();
    if (text === "") delete object[f.id];
    else object[f.id] = f.number && /^\d+$/.test(text) ? Number(text) : text;
  }

  for (const f of FIELDS) {
    const control = inputs.get(f.id);
    const changed = () => {
      takeField(f);
      showObjects();
      show(f.id, problemOf(f, control.value.trim()));
      if (f.id === "DeviceType") show("CommunicatorID", problemOf(FIELDS.find((x) => x.id === "CommunicatorID"), inputs.get("CommunicatorID").value.trim()));
    };
    control.addEventListener("input", changed);
    control.addEventListener("change", changed);
  }
  rawConfig.addEventListener("input", () => {
    config = parseStored(rawConfig.value);
    if (rawConfig.value.trim() === "") config = null;
    show("Config", config ? "" : "Not one JSON object; the fields cannot show it.");
    showObjects(rawConfig);
  });
  rawRbox.addEventListener("input", () => {
    rbox = parseStored(rawRbox.value);
    show("rBox", rbox ? "" : "Not one JSON object (or empty).");
    showObjects(rawRbox);
  });
  number.addEventListener("input", () => isNew && show("DeviceID", checkItem({ required: true, numeric: { min: 1, max: MAX_NUMBER } }, number.value.trim())));

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const problems = validate();
    if (problems.length) {
      setStatus(status, `Not saved: correct ${problems.join(", ")}.`, "error");
      return;
    }
    const device = { DeviceId: isNew ? Number(number.value.trim()) : Number(row.DeviceID), DeviceName: name.value, Config: config };
    if (Object.keys(rbox).length) device.rBox = rbox;
    setStatus(status, "Saving …");
    try {
      const answer = await sendJson("POST", SAVE, { device: [device] });
      if (!answer.success) return setStatus(status, "Not saved: " + failureText(answer), "error");
      setStatus(status, "Saved.", "ok");
      onSaved(device.DeviceId);
    } catch (failure) {
      setStatus(status, "Not saved: " + failure.message, "error");
    }
  });

  showObjects();
  if (!config || !rbox) {
    validate();
    setStatus(status, "The stored text is no JSON object: correct it under Advanced.", "error");
  }
  form.append(el("div", { class: "columns" }, el("div", { class: "column" }, rows.slice(0, 5)), el("div", { class: "column" }, rows.slice(5))),
    toggle, advanced,
    el("div", { class: "buttons" }, el("button", { type: "submit", id: "device-save", text: "Save" }),
      el("button", { type: "button", text: "Cancel", onclick: onCancel })));
  return el("section", { "aria-labelledby": "h-device", id: "device-editor" },
    el("h2", { id: "h-device", text: isNew ? "New device" : `Device ${row.DeviceID}` }), form, status);
}

function typeName(config) {
  const type = config && Number(config.DeviceType);
  const known = TYPES.find(([value]) => value === type);
  return known ? known[1].replace(/^\d – /, "") : config ? `type ${memberText(config.DeviceType)}` : "(unreadable)";
}

export function showDevices(page, context) {
  const status = el("p", { class: "status", role: "status", id: "devices-status", "aria-live": "polite" });
  const table = el("table", { class: "grid", id: "devices" });
  const addButton = el("button", { type: "button", id: "device-add", text: "Add device" });
  const editorSlot = el("div", { id: "device-slot" });
  page.append(el("h1", { text: "Device settings" }),
    el("p", { class: "hint", text: context.admin ? "Saving restarts the devices of an active interface." : "Read only." }),
    context.admin ? el("div", { class: "buttons" }, addButton) : null,
    el("div", { class: "table-wrap" }, table), status, editorSlot);
  let rows = [];

  function close() {
    clear(editorSlot);
  }

  function open(row) {
    clear(editorSlot);
    editorSlot.append(deviceEditor(row, {
      onSaved: (id) => {
        close();
        load(`Device ${id} saved.`, "ok");
      },
      onCancel: close,
    }));
    editorSlot.querySelector("input:not([readonly]), select").focus();
  }

  async function remove(row) {
    if (!window.confirm(`Delete device ${row.DeviceID} (${row.DeviceName})?`)) return;
    try {
      const answer = await sendJson("DELETE", ROWS + encodeURIComponent(row.rowid));
      if (!answer.success) return setStatus(status, "Not deleted: " + failureText(answer), "error");
      close();
      await load(`Device ${row.DeviceID} deleted.`, "ok");
    } catch (failure) {
      setStatus(status, "Not deleted: " + failure.message, "error");
    }
  }

  function render() {
    clear(table);
    const head = el("tr", {}, ["Device", "Name", "Type", "Connector id", "Local path", "Remote path"].map((t) => el("th", { scope: "col", text: t })));
    if (context.admin) head.append(el("th", { scope: "col" }, el("span", { class: "visually-hidden", text: "Actions" })));
    const body = el("tbody");
    for (const row of rows) {
      const config = parseStored(row.Config);
      const tr = el("tr", { "data-device": memberText(row.DeviceID) },
        [memberText(row.DeviceID), memberText(row.DeviceName), typeName(config),
          memberText(config && config.CommunicatorID), memberText(config && config.LocalPath), memberText(config && config.RemotePath)]
          .map((text) => el("td", { text })));
      if (context.admin)
        tr.append(el("td", { class: "actions" },
          el("button", { type: "button", class: "edit", "aria-label": `Edit device ${memberText(row.DeviceID)}`, text: "Edit", onclick: () => open(row) }),
          el("button", { type: "button", class: "delete", "aria-label": `Delete device ${memberText(row.DeviceID)}`, text: "Delete", onclick: () => remove(row) })));
      body.append(tr);
    }
    table.append(el("thead", {}, head), body);
  }

  async function load(note = "", kind = "") {
    try {
      const answer = await getJson(ROWS);
      if (!answer.success) throw new Error(failureText(answer));
      rows = answer.data || [];
      render();
      setStatus(status, note || `${rows.length} device(s).`, kind);
      table.dataset.loaded = String(Date.now());
    } catch (failure) {
      setStatus(status, "The devices cannot be read: " + failure.message, "error");
    }
  }

  addButton.addEventListener("click", () => open(null));
  const stop = channel.on((message) => {
    if (message.event !== EVENT_DATA_CHANGED) return;
    if (message.device || message.id === ROWS.slice(DB_PREFIX.length))
      load("Another operator changed the devices.", "warn");
  });
  load();
  return stop;
}
