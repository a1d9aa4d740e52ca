// The log viewer: a file of the logs folder, followed with range requests while "Follow"
// is on; the interface's "log written" event and a slow timer look for new bytes.
import { channel, getJson, failureText } from "./api.js";
import { el, clear, setStatus, formatBytes } from "./dom.js";
import { readFrom, fileSize } from "./logfile.js";

const LOG_WRITTEN = 11002;
const EVENT_STATE_EVENTS = 15;
const POLL_MS = 3000;
const START_BYTES = 64 * 1024;
const MAX_CHARS = 400 * 1024;

// Files of a listing tree, depth first.
export function filesOf(node, out = []) {
  for (const child of node.children || []) {
    if (child.dl) out.push(child);
    else filesOf(child, out);
  }
  return out;
}

export async function listFolder(folder, mask) {
  const answer = await getJson("proxy/get/folder/", mask ? { f: folder, m: mask } : { f: folder });
  if (!answer.success || !answer.data || !answer.data[0]) throw new Error(failureText(answer));
  return answer.data[0];
}

export function showLogs(page, context) {
  const picker = el("select", { id: "log-file" });
  const follow = el("input", { type: "checkbox", id: "log-follow", checked: true });
  const output = el("pre", { class: "log tall", id: "log-view", tabindex: "0", "aria-label": "Log text" });
  const status = el("p", { class: "status", role: "status", "aria-live": "polite" });
  page.append(
    el("h1", { text: "Log viewer" }),
    el("div", { class: "buttons" },
      el("label", { for: "log-file", text: "File" }), picker,
      el("span", {}, follow, el("label", { for: "log-follow", text: "Follow" }))),
    output, status,
  );
  let path = "";
  let offset = 0;
  let busy = false;

  // Appends what the file has beyond offset. A read from inside the file (a fresh start)
  // leaves out the cut line it begins with.
  async function readMore(fromInside = false) {
    if (!path || busy) return;
    busy = true;
    const reading = path;
    try {
      // The size first: bytes are asked for only when the file grew, so an idle log costs
      // one read of a byte and no refused range.
      const length = await fileSize(path);
      if (length < offset) {
        // A file that got shorter (rotated): again from near its end.
        offset = Math.max(0, length - START_BYTES);
        fromInside = offset > 0;
        output.textContent = "";
      } else if (length === offset) {
        return;
      }
      const result = await readFrom(path, offset);
      // Another file was chosen meanwhile.
      if (reading !== path) return;
      let text = result.text;
      if (fromInside) text = text.slice(text.indexOf("\n") + 1);
      if (text) {
        const atEnd = output.scrollTop + output.clientHeight >= output.scrollHeight - 4;
        output.append(document.createTextNode(text));
        if (output.textContent.length > MAX_CHARS) output.textContent = output.textContent.slice(-MAX_CHARS / 2);
        if (atEnd) output.scrollTop = output.scrollHeight;
      }
      offset = result.size;
      setStatus(status, `${path}: ${formatBytes(offset)} read.`);
    } catch (failure) {
      setStatus(status, "The file cannot be read: " + failure.message, "error");
    } finally {
      busy = false;
    }
  }

  async function open(file) {
    path = file;
    output.textContent = "";
    try {
      offset = Math.max(0, (await fileSize(path)) - START_BYTES);
    } catch {
      offset = 0;
    }
    await readMore(offset > 0);
    output.scrollTop = output.scrollHeight;
  }

  async function fill() {
    const main = context.info.meta.logFile;
    clear(picker);
    const files = [];
    try {
      files.push(...filesOf(await listFolder("logs", "\\.(log|txt)$")));
    } catch (failure) {
      setStatus(status, "The log folder cannot be listed: " + failure.message, "error");
    }
    if (main && !files.some((f) => f.id === main)) files.unshift({ id: main, name: main.split("/").pop() });
    for (const file of files) picker.append(el("option", { value: file.id, text: file.name }));
    if (main) picker.value = main;
    if (picker.value) open(picker.value);
  }

  picker.addEventListener("change", () => open(picker.value));
  const timer = setInterval(() => follow.checked && readMore(), POLL_MS);
  const stop = channel.on((message) => {
    if (message.event === LOG_WRITTEN && follow.checked) readMore();
  });
  channel.send({ event: EVENT_STATE_EVENTS, state: true });
  fill();
  return () => {
    clearInterval(timer);
    stop();
    channel.send({ event: EVENT_STATE_EVENTS, state: false });
  };
}
