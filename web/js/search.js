// The log search: a pattern over the files of a folder (archives included), with the
// progress the server reports while it runs, and the matching lines of one file.
import { API, channel, fetchUnlessBusy, getJson, headers, failureText } from "./api.js";
import { el, clear, setStatus, formatBytes } from "./dom.js";

const EVENT_PROGRESS = 2010;
const LONG_RUNNING = 107;

export function showSearch(page) {
  const form = el("form", { id: "search-form" });
  const pattern = el("input", { id: "search-pattern", name: "p", required: true });
  const folder = el("input", { id: "search-folder", name: "f", value: "logs" });
  const mask = el("input", { id: "search-mask", name: "m", placeholder: "all files" });
  const progress = el("progress", { id: "search-progress", max: "1", value: "0", "aria-label": "Search progress" });
  const status = el("p", { class: "status", role: "status", "aria-live": "polite" });
  const results = el("ul", { class: "results", id: "search-results" });
  const hits = el("pre", { class: "log", id: "search-hits", tabindex: "0", hidden: true });
  form.append(
    el("div", { class: "field" }, el("label", { for: "search-pattern", text: "Pattern (regular expression)" }), pattern),
    el("div", { class: "field" }, el("label", { for: "search-folder", text: "Folder" }), folder),
    el("div", { class: "field" }, el("label", { for: "search-mask", text: "File names (regular expression)" }), mask),
    el("div", { class: "buttons" }, el("button", { type: "submit", text: "Search" })),
  );
  page.append(el("h1", { text: "Log search" }), form, progress, status, results, hits);

  const stop = channel.on((message) => {
    if (message.event !== EVENT_PROGRESS) return;
    progress.max = Math.max(1, Number(message.entries) || 1);
    progress.value = Number(message.searched) || 0;
    setStatus(status, `Searching … ${message.searched} of ${message.entries} files, ${formatBytes(message.totalSize)}`);
  });

  async function showHits(file) {
    hits.hidden = false;
    hits.textContent = "Loading …";
    try {
      const answer = await getJson("proxy/search/hits/", { f: file, p: pattern.value });
      const found = answer.files && answer.files[0];
      if (!answer.success) throw new Error(failureText(answer));
      hits.textContent = found && found.data ? found.data.map((h) => `${h.line}: ${h.data}`).join("\n") : "No matching lines.";
    } catch (failure) {
      hits.textContent = "The lines cannot be read: " + failure.message;
    }
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    clear(results);
    hits.hidden = true;
    progress.value = 0;
    setStatus(status, "Searching …");
    const params = { f: folder.value, p: pattern.value };
    if (mask.value) params.m = mask.value;
    try {
      const response = await fetchUnlessBusy(API + "proxy/search/?" + new URLSearchParams(params), { headers: headers(), cache: "no-store" });
      if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
      const answer = await response.json();
      if (!answer.success) {
        throw new Error(answer.event === LONG_RUNNING ? "The search took too long; narrow the files." : failureText(answer));
      }
      const matched = (answer.files || []).filter((f) => f.match && f.match.length);
      progress.value = progress.max;
      setStatus(status, `${matched.length} file(s) match, ${formatBytes(answer.totalSize)} searched in ${answer.rt}.`, "ok");
      for (const file of matched)
        results.append(el("li", {}, el("button", { type: "button", class: "link", onclick: () => showHits(file.file), text: `${file.file} (${file.match.length})` })));
    } catch (failure) {
      setStatus(status, "Search failed: " + failure.message, "error");
    }
  });
  return stop;
}
