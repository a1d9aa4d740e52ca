// Files: the working folders of the data folder with downloads, uploads of import scripts,
// update packages and web content, and the diagnostic archive.
import { API, channel, fetchUnlessBusy, getJson, headers, sessionUrl, failureText } from "./api.js";
import { el, clear, setStatus, formatBytes, formatTime } from "./dom.js";
import { listFolder } from "./logs.js";

const EVENT_COMMAND = 16;
const ARCHIVE = 2001;
const IMPORT = 11126;
const UPDATE = 11301;
const EVENT_IMPORTED = 21;
// An import runs while the interface answers; a long script takes a while.
const IMPORT_WAIT_MS = 120000;
// The archive task reports back; a page that hears nothing gives up waiting after this.
const ARCHIVE_WAIT_MS = 120000;

function downloadUrl(path) {
  return sessionUrl(API + "proxy/get/file/", { f: path, dl: "1" });
}

function treeNode(node) {
  if (node.dl)
    return el("li", {}, el("a", { href: downloadUrl(node.id), download: node.name, text: node.name }),
      el("span", { class: "hint", text: ` ${formatBytes(node.st_size)}, ${formatTime(node.st_mtime)}` }));
  const children = (node.children || []).map(treeNode);
  return el("li", {}, el("details", {}, el("summary", { text: node.name }), children.length ? el("ul", {}, children) : el("p", { class: "hint", text: "empty" })));
}

export function showFiles(page, context) {
  const roots = el("div", { id: "file-roots", class: "buttons", role: "group", "aria-label": "Folders" });
  const tree = el("ul", { class: "tree", id: "file-tree" });
  const treeStatus = el("p", { class: "status", role: "status", "aria-live": "polite" });
  const fileInput = el("input", { type: "file", id: "upload-file", accept: ".import,.export,.zip,.gwy" });
  const uploadStatus = el("p", { class: "status", role: "status", id: "upload-status", "aria-live": "polite" });
  const importResult = el("ul", { class: "warnings", id: "import-result" });
  const archiveStatus = el("p", { class: "status", role: "status", id: "archive-status", "aria-live": "polite" });
  const archiveButton = el("button", { type: "button", id: "archive", text: "Build diagnostic archive" });
  const uploadForm = el("form", { id: "upload-form" },
    el("div", { class: "field" }, el("label", { for: "upload-file", text: "Import script (.import, .export), update package (.zip) or web content (gui.gwy)" }), fileInput),
    el("div", { class: "buttons" }, el("button", { type: "submit", text: "Upload" })));
  page.append(
    el("h1", { text: "Files" }),
    el("section", { "aria-labelledby": "h-folders" }, el("h2", { id: "h-folders", text: "Working folders" }), roots, tree, treeStatus),
    context.admin ? el("section", { "aria-labelledby": "h-upload" }, el("h2", { id: "h-upload", text: "Upload" }), uploadForm, uploadStatus, importResult) : null,
    el("section", { "aria-labelledby": "h-archive" }, el("h2", { id: "h-archive", text: "Diagnostic archive" }),
      el("p", { class: "hint", text: "Logs, the database and the current log file in one archive, for support." }), archiveButton, archiveStatus),
  );

  async function openFolder(path) {
    clear(tree);
    setStatus(treeStatus, "Loading …");
    try {
      const root = await listFolder(path);
      for (const child of root.children || []) tree.append(treeNode(child));
      setStatus(treeStatus, (root.children || []).length ? root.id : `${root.id} is empty.`);
    } catch (failure) {
      setStatus(treeStatus, "The folder cannot be listed: " + failure.message, "error");
    }
  }

  async function fillRoots() {
    try {
      const answer = await getJson("proxy/get/local/path/");
      for (const folder of answer.data || []) {
        const name = folder.name.replace(/\/$/, "").split("/").pop();
        roots.append(el("button", { type: "button", text: name, onclick: () => openFolder(folder.id) }));
      }
    } catch (failure) {
      setStatus(treeStatus, "The folders cannot be listed: " + failure.message, "error");
    }
  }

  // The import's result: the scripts that ran, those that did not, and each failed statement
  // with the error the import's error log holds for it.
  function showImport(reply) {
    clear(importResult);
    const done = reply.done || [];
    const notRun = reply.notRun || [];
    const failed = reply.failed || [];
    if (!done.length && !notRun.length) return setStatus(uploadStatus, "No import script of this upload was found.", "warn");
    const parts = [];
    if (done.length) parts.push(`Imported ${done.join(", ")}`);
    if (failed.length) parts.push(`${failed.length} statement(s) failed`);
    if (notRun.length) parts.push(`not run: ${notRun.join(", ")} (the interface log names the reason)`);
    setStatus(uploadStatus, parts.join("; ") + ".", reply.success ? "ok" : "error");
    for (const failure of failed)
      importResult.append(el("li", {}, el("code", { text: failure.statement }), el("span", { text: " → " + failure.error })));
  }

  uploadForm.addEventListener("submit", async (event) => {
    event.preventDefault();
    const file = fileInput.files[0];
    if (!file) return setStatus(uploadStatus, "Choose a file first.", "error");
    const name = file.name.toLowerCase();
    const isImport = name.endsWith(".import") || name.endsWith(".export");
    const data = new FormData();
    data.append("file", file, file.name);
    clear(importResult);
    setStatus(uploadStatus, `Uploading ${file.name} …`);
    try {
      const response = await fetchUnlessBusy(API + "upload/", { method: "POST", headers: headers(), body: data });
      if (response.status === 413) throw new Error("the file is larger than the upload limit");
      if (response.status === 403) throw new Error("this kind of file is not taken, or not from this account");
      if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
      if (isImport) {
        setStatus(uploadStatus, "Uploaded; importing …");
        // The answer to this page carries the run's result; other pages' imports do not.
        const reply = await channel.request({ event: IMPORT }, (m) => Array.isArray(m.done), IMPORT_WAIT_MS, EVENT_IMPORTED).catch(() => null);
        if (reply) showImport(reply);
        else setStatus(uploadStatus, "Uploaded; the import did not report a result.", "warn");
      } else if (window.confirm(`${file.name} is uploaded. Install it now? The interface restarts.`)) {
        channel.send({ event: UPDATE });
        setStatus(uploadStatus, "Update requested; the interface installs it and restarts.", "ok");
      } else {
        setStatus(uploadStatus, "Uploaded; not installed.", "ok");
      }
    } catch (failure) {
      setStatus(uploadStatus, "Upload failed: " + failure.message, "error");
    }
  });

  let archiveTimer;
  archiveButton.addEventListener("click", async () => {
    archiveButton.disabled = true;
    clearTimeout(archiveTimer);
    archiveTimer = setTimeout(() => {
      archiveButton.disabled = false;
      setStatus(archiveStatus, "The interface did not report an archive; try again later.", "error");
    }, ARCHIVE_WAIT_MS);
    setStatus(archiveStatus, "Building the archive; this takes a moment …");
    try {
      const reply = await channel.request({ event: EVENT_COMMAND, cmd: ARCHIVE }, () => true, 10000);
      if (!reply.success) throw new Error(failureText(reply));
    } catch (failure) {
      clearTimeout(archiveTimer);
      setStatus(archiveStatus, "The archive cannot be built: " + failure.message, "error");
      archiveButton.disabled = false;
    }
  });
  const stop = channel.on((message) => {
    if (message.event !== ARCHIVE || message.cmd !== undefined) return;
    clearTimeout(archiveTimer);
    archiveButton.disabled = false;
    if (!message.success) return setStatus(archiveStatus, "No archive: " + failureText(message), "error");
    clear(archiveStatus);
    archiveStatus.className = "status ok";
    archiveStatus.append(`Archive ready (${formatBytes(message.st_size)}): `,
      el("a", { href: downloadUrl(message.file), download: message.name, id: "archive-link", text: message.name }));
  });

  fillRoots();
  return () => {
    clearTimeout(archiveTimer);
    stop();
  };
}
