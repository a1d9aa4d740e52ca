// The start page: sets the session up (gwy.json), joins the WebSocket channel, builds the
// menu from the server's list and shows one page at a time, chosen by the address's "#".
import { session, channel, takeSessionId, forgetSession, getJson, SessionLost } from "./api.js";
import { el, clear, setStatus } from "./dom.js";
import { TABLES, GROUPS, OWN_PAGES, TOOL_PAGES } from "./pages.js";
import { showDashboard } from "./dashboard.js";
import { showSettings } from "./settings.js";
import { showDevices } from "./devices.js";
import { showGrid } from "./grid.js";
import { showLogs } from "./logs.js";
import { showSearch } from "./search.js";
import { showFiles } from "./files.js";
import { showConsole } from "./console.js";

const EVENT_JOIN = 1;
const EVENT_REFUSED = 9;
const EVENT_LOGOUT = 91;
const RECONNECT_FIRST_MS = 1000;
const RECONNECT_LAST_MS = 30000;

const page = document.getElementById("page");
let leavePage = null;
let shownKey = "";
let loggingOut = false;

// Replaces this page in the history: Back from the log-in page does not come here again.
function toLogin() {
  forgetSession();
  location.replace("/gwy/");
}

// A page the browser restores from its back-forward cache (Back after a log-out) shows
// nothing as connected before its session proves valid.
async function checkRestored(event) {
  if (!event.persisted) return;
  if (!session.id) return toLogin();
  showConnection(false);
  try {
    await getJson("proxy/get/local/path/");
  } catch (failure) {
    if (failure instanceof SessionLost) return toLogin();
  }
  if (!channel.open_) reconnect();
  else showConnection(true);
}

function isAdmin() {
  return Boolean(session.info && session.info.account && session.info.account.admin);
}

function pageKeys() {
  const menu = (session.info.config && session.info.config.menu) || [];
  return menu;
}

function buildMenu() {
  const nav = clear(document.getElementById("menu"));
  const list = el("ul");
  let group = list;
  for (const key of pageKeys()) {
    if (GROUPS[key]) {
      group = el("ul");
      list.append(el("li", { class: "group" }, el("span", { text: GROUPS[key] }), group));
      continue;
    }
    const title = OWN_PAGES[key] || (TABLES[key] && TABLES[key].title);
    if (!title) continue;
    group.append(el("li", {}, el("a", { href: "#" + key, "data-key": key, text: title })));
  }
  const tools = el("ul");
  for (const tool of TOOL_PAGES)
    if (!tool.admin || isAdmin()) tools.append(el("li", {}, el("a", { href: "#" + tool.key, "data-key": tool.key, text: tool.title })));
  list.append(el("li", { class: "group" }, el("span", { text: "Tools" }), tools));
  nav.append(list);
}

function currentKey() {
  const key = decodeURIComponent(location.hash.slice(1)).replace(".", "-");
  return key || "dashboard";
}

function showPage() {
  const key = currentKey();
  if (key === shownKey) return;
  if (leavePage) leavePage();
  leavePage = null;
  shownKey = key;
  for (const link of document.querySelectorAll("#menu a"))
    if (link.dataset.key === key) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  clear(page);
  const context = { admin: isAdmin(), info: session.info };
  let leave;
  if (key === "dashboard") leave = showDashboard(page, context);
  else if (key === "config-gwy") leave = showSettings(page, context);
  else if (key === "config-device") leave = showDevices(page, context);
  else if (TABLES[key]) leave = showGrid(page, { ...context, ...TABLES[key], key });
  else if (key === "logs") leave = showLogs(page, context);
  else if (key === "search") leave = showSearch(page, context);
  else if (key === "files") leave = showFiles(page, context);
  else if (key === "console" && isAdmin()) leave = showConsole(page, context);
  else page.append(el("h1", { text: "Not found" }), el("p", { text: "This page does not exist." }));
  leavePage = typeof leave === "function" ? leave : null;
  page.focus({ preventScroll: true });
}

export function logOut() {
  // The reply comes before the session is gone; without a channel the sweeper ends it.
  const done = () => toLogin();
  loggingOut = true;
  channel.request({ event: EVENT_LOGOUT }, () => true, 3000).then(done, done);
}

function watchIdle(limitMs) {
  if (!limitMs) return;
  let timer;
  const restart = () => {
    clearTimeout(timer);
    timer = setTimeout(logOut, limitMs);
  };
  for (const kind of ["keydown", "pointerdown", "wheel"]) document.addEventListener(kind, restart, { passive: true });
  restart();
}

function showConnection(on) {
  const connection = document.getElementById("connection");
  connection.textContent = on ? "connected" : "disconnected, reconnecting …";
  connection.className = "connection " + (on ? "on" : "off");
}

// Opens the channel and joins; true when joined.
async function join() {
  try {
    await channel.open();
    await channel.request({ event: EVENT_JOIN });
    showConnection(true);
    return true;
  } catch {
    return false;
  }
}

// A lost channel is opened again, waiting longer after each failure.
let reconnectMs = RECONNECT_FIRST_MS;
function reconnect() {
  showConnection(false);
  setTimeout(async () => {
    if (await join()) reconnectMs = RECONNECT_FIRST_MS;
    else {
      reconnectMs = Math.min(reconnectMs * 2, RECONNECT_LAST_MS);
      // A refused channel may be a session that has ended: a plain request tells.
      getJson("proxy/get/local/path/").catch((failure) => failure instanceof SessionLost && toLogin());
      if (channel.socket.readyState !== WebSocket.CLOSED) channel.close();
    }
  }, reconnectMs);
}

function onChannel(message) {
  if (message.event === -1) {
    if (!loggingOut) reconnect();
    return;
  }
  if (message.event === EVENT_REFUSED) toLogin();
  if (message.event === EVENT_LOGOUT && message.peer === session.info.account.peer) toLogin();
}

async function start() {
  if (!takeSessionId()) return toLogin();
  // The id stays out of the address shown and kept in the history.
  if (location.search) history.replaceState(null, "", location.pathname + location.hash);
  const status = document.getElementById("page-status");
  try {
    const info = await getJson("gwy.json");
    if (!info || !info.account) throw new SessionLost();
    session.info = info;
    session.token = info.account.token;
  } catch (failure) {
    if (failure instanceof SessionLost) return toLogin();
    setStatus(status, "The interface did not answer: " + failure.message, "error");
    return;
  }
  const { meta, account } = session.info;
  document.title = meta.hotel ? `${meta.name} · ${meta.hotel}` : meta.name;
  document.getElementById("brand").textContent = `${meta.name} ${meta.hotel || ""}`.trim();
  document.getElementById("who").textContent = account.name + (account.admin ? " (admin)" : "");
  document.getElementById("logout").addEventListener("click", logOut);
  buildMenu();
  channel.on(onChannel);
  if (!(await join())) setStatus(status, "No live connection yet; the page keeps trying.", "error");
  // Marks a page that is set up and joined.
  document.body.dataset.ready = "1";
  watchIdle(account.autoLogout);
  window.addEventListener("hashchange", showPage);
  showPage();
}

window.addEventListener("pageshow", checkRestored);
start();
