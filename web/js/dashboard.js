// The dashboard: the interface's state, switching it on and off, the devices, the live
// events and the latest lines of the main log.
import { channel, getJson } from "./api.js";
import { el, clear } from "./dom.js";
import { readTail } from "./logfile.js";

const EVENT_JOIN = 1;
const EVENT_STATE = 2;
const EVENT_SWITCHED = 4;
const EVENT_DATA_CHANGED = 11;
const EVENT_DEVICES = 12;
const EVENT_STATE_EVENTS = 15;
const DEVICE_CHANGED = 11136;
const DEVICE_SETTINGS = "db/interface/config/devices/";
const FILE_DEVICE = 1;
const ACTIVATE = 11101;
const DEACTIVATE = 11102;
const LOG_WRITTEN = 11002;
const TAIL_BYTES = 6000;
const MAX_EVENTS = 50;
// The log is read again on "log written" events, and at this pace besides.
const LOG_POLL_MS = 5000;
// A part's reason may change without an event of its own: the state is asked again after
// log lines were written, at most this often.
const STATE_AFTER_LOG_MS = 2000;

const EVENT_NAMES = {
  2001: "diagnostic archive ready",
  4: "interface switched by an operator",
  11: "data changed by an operator",
  90: "operator joined",
  91: "operator logged out",
  92: "operator's page closed",
  11002: "log written",
  11101: "interface activated",
  11102: "interface deactivated",
  11103: "interface shutting down",
  11108: "interface restarts",
  11130: "connector alive",
  11136: "device state changed",
  13003: "web port moved",
  15001: "connector disconnected",
  15002: "connector connected",
  15003: "PMS server lost",
  15004: "PMS server detected",
  15100: "interface error recorded",
};
// Codes without a name of their own.
const OTHER_EVENT = "other interface event";

function interfaceText(state) {
  return { 1: "inactive", 2: "active", 3: "shutting down" }[state.interface] || "unknown";
}

// "pos (1)" from a device's settings row, its number alone without one.
function deviceLabel(id, settings) {
  return settings && settings.name ? `${settings.name} (${id})` : String(id);
}

// Number -> { name, type } from the rows of the device settings.
function deviceSettings(rows) {
  const byId = new Map();
  for (const row of rows || []) {
    let config = row.Config;
    try {
      if (typeof config === "string") config = JSON.parse(config);
    } catch {
      config = null;
    }
    byId.set(Number(row.DeviceID), { name: row.DeviceName || "", type: config ? Number(config.DeviceType) : 0 });
  }
  return byId;
}

function yesNo(value, yes = "connected", no = "not connected") {
  return value === undefined ? "not configured" : value ? yes : no;
}

// The server's reason why a part does not work, shown under its state.
function withReason(text, reason) {
  return reason ? [text, el("span", { class: "reason", text: reason })] : [text];
}

export function showDashboard(page, context) {
  const stateList = el("dl", { class: "state", id: "state" });
  const devices = el("tbody");
  const events = el("ol", { class: "events", id: "events", "aria-live": "polite" });
  const log = el("pre", { class: "log", id: "log-tail", tabindex: "0" });
  const notice = el("p", { class: "status", role: "status" });
  const activate = el("button", { type: "button", id: "activate", text: "Activate" });
  const deactivate = el("button", { type: "button", id: "deactivate", text: "Deactivate" });

  const stateCard = el("section", { "aria-labelledby": "h-state", id: "state-card" },
    el("h2", { id: "h-state", text: "State" }), stateList,
    el("div", { class: "buttons" }, activate, deactivate), notice);
  page.append(
    el("h1", { text: "Dashboard" }),
    stateCard,
    el("section", { "aria-labelledby": "h-devices" },
      el("h2", { id: "h-devices", text: "Devices" }),
      el("table", { class: "grid" },
        el("thead", {}, el("tr", {}, el("th", { text: "Device" }), el("th", { text: "State" }),
          el("th", { text: "Connections" }), el("th", { text: "Error" }))),
        devices)),
    el("section", { "aria-labelledby": "h-events" }, el("h2", { id: "h-events", text: "Live events" }), events),
    el("section", { "aria-labelledby": "h-log" }, el("h2", { id: "h-log", text: "Latest log lines" }), log),
  );

  let interfaceState = 0;
  let offline = false;
  function enableButtons() {
    activate.disabled = offline || interfaceState === 2;
    deactivate.disabled = offline || interfaceState !== 2;
  }

  // The last "interface deactivated" line: a state that says the start failed renames it. It
  // waits for such a state (an answer asked for before the event may still come first) until
  // the next activation or deactivation event.
  let pendingSwitch = null;
  function showState(state, rbox) {
    clear(stateList);
    const reason = state.reason || {};
    const rows = [
      ["Interface", withReason(interfaceText(state), reason.interface)],
      ["PMS link", withReason(yesNo(state.comserver, "logged in", "not logged in"), reason.comserver)],
      ["Function server", [yesNo(state.functionserver, "logged in", "not logged in")]],
      ["Connector", withReason(yesNo(state.rbox) + (rbox && rbox.version ? ` (version ${rbox.version})` : ""), reason.rbox)],
    ];
    for (const [name, value] of rows) stateList.append(el("dt", { text: name }), el("dd", {}, ...value));
    stateList.dataset.interface = String(state.interface);
    interfaceState = state.interface;
    if (pendingSwitch && state.interface !== 2 && state.startFailed) {
      pendingSwitch.lastChild.textContent = `interface ${reason.interface || "start failed"}`;
      pendingSwitch.classList.add("failed");
      pendingSwitch = null;
    }
    enableButtons();
  }

  // While the page has no live connection the card shows old data: greyed, no switching.
  function showOffline(lost) {
    offline = lost;
    stateCard.classList.toggle("offline", lost);
    stateCard.setAttribute("aria-disabled", String(lost));
    enableButtons();
  }

  // The names and kinds of the devices, from their settings; read again when data changed.
  let settings = new Map();
  let settingsRead = null;
  function readSettings() {
    settingsRead = getJson(DEVICE_SETTINGS)
      .then((answer) => { settings = deviceSettings(answer.success ? answer.data : []); })
      .catch(() => {});
    return settingsRead;
  }

  // A file device has no connections; the others count theirs while they run.
  function connectionsText(device, kind) {
    if (device.peers !== undefined) return String(device.peers);
    return kind && kind.type === FILE_DEVICE ? "none (file device)" : "";
  }

  let lastStates = new Map();
  // A "device state changed" line waiting for the list that tells which device changed.
  let pendingChange = null;
  async function showDevices(list) {
    await settingsRead;
    clear(devices);
    const states = new Map((list || []).map((device) => [device.id, device.state || ""]));
    if (pendingChange) {
      const changes = [...states].filter(([id, state]) => lastStates.get(id) !== state)
        .map(([id, state]) => `${deviceLabel(id, settings.get(Number(id)))} ${state || "gone"}`);
      if (changes.length) pendingChange.append(": " + changes.join(", "));
      pendingChange = null;
    }
    lastStates = states;
    if (!list || !list.length) {
      devices.append(el("tr", {}, el("td", { colspan: "4", text: "No devices run (the interface is not active)." })));
      return;
    }
    for (const device of list) {
      const kind = settings.get(Number(device.id));
      devices.append(el("tr", { "data-device": device.id },
        el("td", { text: deviceLabel(device.id, kind) }), el("td", { text: device.state || "" }),
        el("td", { text: connectionsText(device, kind) }), el("td", { text: device.error ?? "" })));
    }
  }

  // One line per event in words; its number shows as the line's tooltip.
  function addEvent(message) {
    const code = message.event;
    let text = EVENT_NAMES[code] || OTHER_EVENT;
    if (code === EVENT_DATA_CHANGED && message.id) text += `: ${message.id}`;
    if (message.peer && typeof message.peer === "object" && message.peer.name) text += `: ${message.peer.name}`;
    const line = el("li", { "data-event": code, title: `event ${code}` }, el("time", { text: new Date().toLocaleTimeString() }), " ", text);
    events.prepend(line);
    while (events.children.length > MAX_EVENTS) events.lastChild.remove();
    return line;
  }

  let tailBusy = false;
  async function refreshLog() {
    const file = context.info.meta.logFile;
    if (!file || tailBusy) return;
    tailBusy = true;
    try {
      const text = await readTail(file, TAIL_BYTES);
      const lines = text.split("\n").filter((l) => l.length);
      log.textContent = lines.slice(-40).join("\n");
      log.scrollTop = log.scrollHeight;
    } catch (failure) {
      log.textContent = "The log cannot be read: " + failure.message;
    } finally {
      tailBusy = false;
    }
  }

  const refreshState = () => channel.send({ event: EVENT_STATE });
  let stateAskedAt = 0;
  function refreshStateAfterLog() {
    if (Date.now() - stateAskedAt < STATE_AFTER_LOG_MS) return;
    stateAskedAt = Date.now();
    refreshState();
  }
  const refreshDevices = () => channel.send({ event: EVENT_DEVICES });

  async function switchInterface(code) {
    notice.textContent = "";
    try {
      const reply = await channel.request({ event: code }, () => true, 2000).catch(() => null);
      if (reply && reply.success === false) notice.textContent = reply.note || "Refused.";
    } finally {
      setTimeout(refreshState, 500);
    }
  }
  activate.addEventListener("click", () => switchInterface(ACTIVATE));
  deactivate.addEventListener("click", () => switchInterface(DEACTIVATE));

  const stop = channel.on((message) => {
    if (message.event === -1) return showOffline(true);
    if (message.event === EVENT_JOIN && offline) {
      showOffline(false);
      return refreshState();
    }
    if (message.event === EVENT_STATE && message.state) {
      showState(message.state, message.rbox);
      refreshDevices();
      return;
    }
    if (message.event === EVENT_DEVICES) return showDevices(message.data);
    if (message.event === LOG_WRITTEN) {
      refreshStateAfterLog();
      return refreshLog();
    }
    if ([1, 3, 9, 10, 13, 16, 2010].includes(message.event) || message.event < 0) return;
    const line = addEvent(message);
    if (message.event === DEVICE_CHANGED) {
      pendingChange = line;
      refreshDevices();
    }
    if (message.event === DEACTIVATE) pendingSwitch = line;
    if (message.event === ACTIVATE) pendingSwitch = null;
    // The reasons depend on settings (the station id).
    if (message.event === EVENT_DATA_CHANGED) {
      readSettings();
      refreshState();
    }
    if (message.event === EVENT_SWITCHED || (message.event > 11000 && message.event < 11200)) refreshState();
  });

  showState(context.info.state, context.info.rbox);
  if (!channel.open_) showOffline(true);
  // The state of the log-in may be old: settings saved meanwhile change the reasons.
  else refreshState();
  readSettings();
  refreshDevices();
  refreshLog();
  const timer = setInterval(refreshLog, LOG_POLL_MS);
  // Log lines are announced while some page asks for the live events.
  channel.send({ event: EVENT_STATE_EVENTS, state: true });
  return () => {
    clearInterval(timer);
    stop();
    channel.send({ event: EVENT_STATE_EVENTS, state: false });
  };
}
