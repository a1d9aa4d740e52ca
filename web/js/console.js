// The administration console in the browser (event 16). Its output comes escaped with
// colour markers ("<!--N-->"); the text is decoded and inserted as text, in coloured spans.
import { channel } from "./api.js";
import { el } from "./dom.js";

const EVENT_CONSOLE = 16;
const HISTORY = 50;
const MAX_NODES = 4000;
// A switch of the interface answers once it took effect, up to a minute per step of a
// restart (three steps).
const ANSWER_MS = 200000;

const COLOURS = { 7: "c-grey", 15: "c-white", 82: "c-green", 117: "c-prompt", 178: "c-amber", 196: "c-red", 208: "c-heading", 255: "c-login" };
const ENTITIES = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'" };

function decode(text) {
  return text.replace(/&(amp|lt|gt|quot|#39);/g, (entity) => ENTITIES[entity]);
}

// Spans of one output, each with the colour of the marker before it.
export function consoleNodes(buffer, colour = "") {
  const nodes = [];
  const parts = String(buffer).replace(/\r\n?/g, "\n").split(/<!--(\d{1,3})-->/);
  for (let i = 0; i < parts.length; i++) {
    if (i % 2 === 1) {
      colour = COLOURS[parts[i]] || "";
      continue;
    }
    if (parts[i]) nodes.push(el("span", { class: colour || undefined, text: decode(parts[i]) }));
  }
  return { nodes, colour };
}

export function showConsole(page) {
  const output = el("pre", { class: "console", id: "console-output", tabindex: "0", "aria-live": "polite", "aria-label": "Console output" });
  const input = el("input", { id: "console-input", autocomplete: "off", spellcheck: "false" });
  const form = el("form", { id: "console-form", class: "console-line" },
    el("label", { for: "console-input", text: "Command" }), input, el("button", { type: "submit", text: "Run" }));
  page.append(el("h1", { text: "Console" }), output, form);
  const history = [];
  let back = 0;
  let colour = "";

  function write(buffer) {
    const result = consoleNodes(buffer, colour);
    colour = result.colour;
    output.append(...result.nodes);
    while (output.childNodes.length > MAX_NODES) output.firstChild.remove();
    output.scrollTop = output.scrollHeight;
  }

  // The line typed, after the prompt the output ends with, as a terminal echoes it.
  function echo(cmd) {
    output.append(el("span", { class: "c-input", text: cmd + "\n" }));
    output.scrollTop = output.scrollHeight;
  }

  function writeError(text) {
    output.append(el("span", { class: "c-red", text: text + "\n" }));
  }

  async function run(cmd) {
    try {
      const reply = await channel.request({ event: EVENT_CONSOLE, console: true, cmd }, (m) => m.console === true, ANSWER_MS);
      if (reply.success) write(reply.buffer || "");
      else if (reply.note) writeError(reply.note);
    } catch (failure) {
      writeError(failure.message);
    }
  }

  // Lines run one after the other. A line typed while an answer is awaited is echoed once that
  // answer is shown, after its prompt, as a terminal shows a line typed ahead.
  let answered = Promise.resolve();
  function enqueue(cmd, typed) {
    answered = answered.then(() => {
      if (typed !== undefined) echo(typed);
      return run(cmd);
    });
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const cmd = input.value;
    if (cmd.trim()) history.push(cmd);
    if (history.length > HISTORY) history.shift();
    back = 0;
    input.value = "";
    enqueue(cmd.trim() ? cmd : " ", cmd);
  });
  input.addEventListener("keydown", (event) => {
    if (event.key === "ArrowUp" && back < history.length) input.value = history[history.length - ++back];
    else if (event.key === "ArrowDown" && back > 0) input.value = --back ? history[history.length - back] : "";
    else return;
    event.preventDefault();
  });
  // An empty line opens the console, which answers its prompt.
  output.append(el("span", { class: "c-grey", text: "Commands such as dir, check or time; cd /task/ enters a folder, dir lists it, cd / goes back; arrow keys recall earlier lines.\n" }));
  enqueue("");
  input.focus();
}
