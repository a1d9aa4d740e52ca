// The session of this page: its id, the JSON API under /gwy/api/v1/ and the WebSocket
// channel /gwy/ws. The session id travels as "x-gwy-session" on requests and as "s" in
// URLs a browser opens by itself (downloads, the WebSocket).

const SESSION_KEY = "gwy.session";
export const API = "/gwy/api/v1/";

export const session = {
  id: "",
  token: "",
  info: null, // the answer of gwy.json
};

// The id handed over by the log-in page (or given as "s" in this page's URL).
export function takeSessionId() {
  const fromUrl = new URLSearchParams(location.search).get("s");
  session.id = fromUrl || sessionStorage.getItem(SESSION_KEY) || "";
  if (session.id) sessionStorage.setItem(SESSION_KEY, session.id);
  return session.id;
}

export function forgetSession() {
  sessionStorage.removeItem(SESSION_KEY);
  session.id = "";
  session.token = "";
}

// A URL the browser opens by itself, with the session id as "s".
export function sessionUrl(path, params = {}) {
  const query = new URLSearchParams({ ...params, s: session.id });
  return path + (path.includes("?") ? "&" : "?") + query.toString();
}

export function headers(extra = {}) {
  return { "x-gwy-session": session.id, ...extra };
}

// Session gone: answer codes 100 (invalid session) and 1002 without rights.
export class SessionLost extends Error {}

function checkAnswer(answer) {
  if (answer && answer.event === 100) throw new SessionLost("Invalid session.");
  return answer;
}

// A busy server answers 503 before it runs the request, and names in Retry-After the
// seconds after which to ask again: asked again so, for BUSY_PATIENCE_S at most.
const BUSY_PATIENCE_S = 30;

const pause = (seconds) => new Promise((resolve) => setTimeout(resolve, seconds * 1000));

export async function fetchUnlessBusy(url, options) {
  let waited = 0;
  for (;;) {
    const response = await fetch(url, options);
    if (response.status !== 503) return response;
    const after = Number(response.headers.get("Retry-After"));
    const seconds = Number.isFinite(after) && after > 0 ? after : 1;
    if (waited + seconds > BUSY_PATIENCE_S) return response;
    waited += seconds;
    await pause(seconds);
  }
}

export async function getJson(path, params) {
  const query = params ? "?" + new URLSearchParams(params).toString() : "";
  const response = await fetchUnlessBusy(API + path + query, { headers: headers(), cache: "no-store" });
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  return checkAnswer(await response.json());
}

export async function sendJson(method, path, body) {
  const response = await fetchUnlessBusy(API + path, {
    method,
    headers: headers({ "Content-Type": "application/json" }),
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  return checkAnswer(await response.json());
}

// The text of a failed answer: its note and hint, or the answer code.
export function failureText(answer) {
  if (!answer) return "no answer";
  const parts = [];
  if (answer.note) parts.push(answer.note);
  if (answer.hint !== undefined) parts.push(String(answer.hint));
  if (answer.item) parts.push(`(${answer.item})`);
  if (!parts.length) parts.push("failed" + (answer.event !== undefined ? ` (code ${answer.event})` : ""));
  return parts.join(" ");
}

// The WebSocket channel: every message carries "s" and "t"; listeners get every event.
export class Channel {
  constructor() {
    this.socket = null;
    this.listeners = new Set();
    this.waiting = [];
  }

  open() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    this.socket = new WebSocket(`${scheme}//${location.host}/gwy/ws?s=${encodeURIComponent(session.id)}`);
    this.socket.addEventListener("message", (e) => this.received(e.data));
    this.socket.addEventListener("close", () => this.emit({ event: -1 }));
    return new Promise((resolve, reject) => {
      this.socket.addEventListener("open", () => resolve(), { once: true });
      this.socket.addEventListener("error", () => reject(new Error("WebSocket refused")), { once: true });
    });
  }

  get open_() {
    return this.socket && this.socket.readyState === WebSocket.OPEN;
  }

  send(message) {
    if (!this.open_) return false;
    this.socket.send(JSON.stringify({ ...message, s: session.id, t: session.token }));
    return true;
  }

  // Sends and resolves with the first reply of the event number (the message's own unless
  // named) that the test accepts.
  request(message, accept = () => true, timeoutMs = 15000, replyEvent = message.event) {
    return new Promise((resolve, reject) => {
      const entry = { event: replyEvent, accept, resolve };
      entry.timer = setTimeout(() => {
        this.waiting = this.waiting.filter((w) => w !== entry);
        reject(new Error("no answer"));
      }, timeoutMs);
      this.waiting.push(entry);
      if (!this.send(message)) {
        clearTimeout(entry.timer);
        this.waiting = this.waiting.filter((w) => w !== entry);
        reject(new Error("not connected"));
      }
    });
  }

  on(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  received(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    // An event meant for another session is not ours.
    if (message.s !== undefined && String(message.s) !== session.id && message.event !== 9) return;
    const entry = this.waiting.find((w) => w.event === message.event && w.accept(message));
    if (entry) {
      clearTimeout(entry.timer);
      this.waiting = this.waiting.filter((w) => w !== entry);
      entry.resolve(message);
    }
    this.emit(message);
  }

  emit(message) {
    for (const listener of this.listeners) {
      try {
        listener(message);
      } catch (failure) {
        console.error(failure);
      }
    }
  }

  close() {
    if (this.socket) this.socket.close();
  }
}

export const channel = new Channel();
