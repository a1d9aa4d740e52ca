// Browser tests of the web pages: the built program on a temp data folder, driven through
// the installed Chromium with one browser and a context per operator.
//   node run.js <program> <artefact folder>
// Exits 77 (skipped) with one line when the browser or the driver is missing.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { Program, ADMIN, WEB, waitFor } from "./program.js";

const SKIPPED = 77;
const CHROMIUM = process.env.GWY_CHROMIUM || "/usr/bin/chromium";
const [programPath, artefacts = "."] = process.argv.slice(2);

if (!existsSync(CHROMIUM)) {
  console.log(`browser tests skipped: no browser at ${CHROMIUM} (tools/install-deps.sh installs Debian's chromium)`);
  process.exit(SKIPPED);
}
let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch {
  console.log("browser tests skipped: puppeteer-core is not installed (npm ci in tests/browser)");
  process.exit(SKIPPED);
}

const results = [];
// Checks of the database, which the program holds exclusively while it runs.
const afterStop = [];
async function test(name, body) {
  const started = Date.now();
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok - ${name} (${Date.now() - started} ms)`);
  } catch (failure) {
    results.push({ name, ok: false });
    console.log(`not ok - ${name}\n  ${String(failure.stack || failure).split("\n").join("\n  ")}`);
  }
}

function check(condition, text) {
  if (!condition) throw new Error(text);
}

const program = new Program(programPath);
const profile = mkdtempSync(join(tmpdir(), "gwy-chromium-"));
let browser;
let base;

async function logIn(context, account) {
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.on("pageerror", (error) => console.log(`  page error (${account.name}): ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") console.log(`  console error (${account.name}): ${message.text()}`);
  });
  page.on("dialog", (dialog) => dialog.accept());
  await page.goto(base + "/", { waitUntil: "domcontentloaded" });
  check(/\/gwy\/login\.html\?r=[a-z0-9]{32}$/.test(page.url()), `GET / did not lead to the log-in page: ${page.url()}`);
  await page.waitForSelector("#user");
  await page.type("#user", account.name);
  await page.type("#password", account.password);
  await Promise.all([page.waitForNavigation({ waitUntil: "domcontentloaded" }), page.click("#login-button")]);
  await page.waitForSelector("body[data-ready='1']");
  // The server may name a start page (settings while no station is set); the dashboard
  // is one click away.
  await show(page, "dashboard", "#state dd");
  return page;
}

async function show(page, key, selector) {
  await page.evaluate((k) => { location.hash = k; }, key);
  await page.waitForSelector(selector);
}

try {
  await program.prepare();
  const port = await program.start();
  base = `http://127.0.0.1:${port}`;
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"],
  });
  const first = await browser.createBrowserContext();
  const second = await browser.createBrowserContext();
  const third = await browser.createBrowserContext();
  let admin;
  let watcher;
  let web;

  await test("GET / leads to the log-in, and logging in reaches the dashboard", async () => {
    admin = await logIn(first, ADMIN);
    await admin.waitForSelector("#state dd");
    const state = await admin.$eval("#state", (node) => node.dataset.interface);
    check(state === "1", `the interface shows state ${state}, not inactive`);
    const who = await admin.$eval("#who", (node) => node.textContent);
    check(who.includes("Administrator"), `the header names ${who}`);
    mkdirSync(artefacts, { recursive: true });
    await admin.setViewport({ width: 1280, height: 800 });
    await admin.screenshot({ path: join(artefacts, "dashboard.png"), fullPage: true });
  });

  await test("the start page opens once per session", async () => {
    const id = await admin.evaluate(() => sessionStorage.getItem("gwy.session"));
    check(/^\d+$/.test(id || ""), `the page keeps no session id: ${id}`);
    const again = await first.newPage();
    await again.goto(`${base}/gwy/index.html?s=${id}`, { waitUntil: "domcontentloaded" });
    check(again.url().includes("/gwy/login.html?r="), `a second load was not sent to the log-in: ${again.url()}`);
    await again.close();
  });

  await test("a page of another site cannot change data, and no page can be framed", async () => {
    const id = await admin.evaluate(() => sessionStorage.getItem("gwy.session"));
    const body = "--QqQ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cross.zip\"\r\n\r\nx\r\n--QqQ--\r\n";
    const post = (origin) => fetch(`${base}/gwy/api/v1/upload/`, {
      method: "POST",
      headers: { "x-gwy-session": id, "Content-Type": "multipart/form-data; boundary=QqQ", Origin: origin },
      body,
    });
    const foreign = await post("http://evil.example");
    check(foreign.status === 403, `a foreign page's upload answered ${foreign.status}`);
    check(!existsSync(join(program.data, "download", "cross.zip")), "a foreign page's upload was stored");
    await waitFor(() => /gui: request refused, foreign origin/.test(program.logText()), 10000, "the refusal line");
    const own = await post(base);
    check(own.status === 200, `the own page's upload answered ${own.status}`);
    check(existsSync(join(program.data, "download", "cross.zip")), "the own page's upload was not stored");
    for (const target of ["/", "/gwy/alive"]) {
      const answer = await fetch(base + target, { redirect: "manual" });
      check(answer.headers.get("x-frame-options") === "DENY", `${target} may be framed`);
    }
  });

  await test("saving a setting stores it, logs it and tells the other operator", async () => {
    watcher = await logIn(second, ADMIN);
    await show(admin, "config-gwy", "#cfg-System-KeepBackupDays");
    await admin.evaluate(() => [...document.querySelectorAll("[role=tab]")].find((b) => b.textContent === "Service").click());
    // The field's hint refuses a value out of its range before anything is sent.
    const field = "#cfg-System-KeepBackupDays";
    await admin.click(field, { clickCount: 3 });
    await admin.type(field, "12x");
    const hint = await admin.$eval(field + "-error", (node) => node.textContent);
    check(hint.length > 0, "a value that is no number got no hint");
    await admin.click(field, { clickCount: 3 });
    await admin.type(field, "91");
    await admin.click("#save-settings");
    await admin.waitForFunction(() => document.querySelector("#settings-status").textContent === "Saved.");
    // The running program holds its database exclusively: the shell reads it after the stop.
    afterStop.push(() => {
      const stored = program.sql("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='KeepBackupDays';");
      check(stored === "91", `the stored setting is '${stored}'`);
    });
    await waitFor(() => /gui: update interface settings \(session: \d+ user: Administrator\)/.test(program.logText()), 10000, "the action line");
    await watcher.waitForSelector("#events li[data-event='11']");
  });

  await test("a save answered busy is sent again, and stored", async () => {
    await show(admin, "config-gwy", "#cfg-PosPosting-PostedItemsReviewDays");
    await admin.evaluate(() => [...document.querySelectorAll("[role=tab]")].find((b) => b.textContent === "Service").click());
    // The first save is answered as a busy server answers, before the request runs.
    const posts = [];
    const busyOnce = (request) => {
      if (request.method() !== "POST" || !request.url().includes("/gwy/api/v1/interface/config/")) return request.continue();
      posts.push(request.url());
      if (posts.length > 1) return request.continue();
      return request.respond({ status: 503, headers: { "Retry-After": "1" }, contentType: "application/json", body: "{}" });
    };
    await admin.setRequestInterception(true);
    admin.on("request", busyOnce);
    try {
      const field = "#cfg-PosPosting-PostedItemsReviewDays";
      await admin.click(field, { clickCount: 3 });
      await admin.type(field, "12");
      await admin.click("#save-settings");
      await admin.waitForFunction(() => document.querySelector("#settings-status").textContent === "Saved.");
    } finally {
      admin.off("request", busyOnce);
      await admin.setRequestInterception(false);
    }
    check(posts.length === 2, `the save was sent ${posts.length} time(s)`);
    afterStop.push(() => {
      const stored = program.sql("SELECT Value FROM 'Interface.Config' WHERE Section='PosPosting' AND Key='PostedItemsReviewDays';");
      check(stored === "12", `the setting saved after a busy answer is stored as '${stored}'`);
    });
  });

  await test("the log viewer follows the main log as lines are written", async () => {
    await show(admin, "logs", "#log-file option");
    await admin.waitForFunction(() => document.querySelector("#log-view").textContent.includes("activated"));
    // A log-in of another account writes a line; the viewer reads it with a range request.
    web = await logIn(third, WEB);
    await admin.waitForFunction(() => /register session \(session: \d+ user: web\)/.test(document.querySelector("#log-view").textContent), { timeout: 10000 });
    const text = await admin.$eval("#log-view", (node) => node.textContent);
    check(text.split("activated'").length - 1 === (program.logText().split("activated'").length - 1),
      "the viewer's text does not match the file once (a range was read twice or skipped)");
  });

  await test("the log search finds lines and shows them", async () => {
    await show(admin, "search", "#search-pattern");
    await admin.type("#search-pattern", "register session");
    await admin.click("#search-form button[type=submit]");
    await admin.waitForSelector("#search-results button");
    await admin.click("#search-results button");
    await admin.waitForFunction(() => document.querySelector("#search-hits").textContent.includes("user: web"));
  });

  await test("the grid inserts, edits and deletes a mapping row; the web account reads it only", async () => {
    await show(admin, "mapping-room", "#grid[data-loaded]");
    await admin.click("#grid-add");
    await admin.waitForSelector("#grid tr.editing input");
    const inputs = await admin.$$("#grid tr.editing input");
    check(inputs.length === 2, `the new row has ${inputs.length} inputs`);
    await admin.type("#grid tr.editing input[name='DeviceRoom']", "D-101");
    await admin.type("#grid tr.editing input[name='HalvikRoom']", "<b>101</b>");
    await admin.click("#grid tr.editing button.save");
    await admin.waitForFunction(() => [...document.querySelectorAll("#grid td")].some((td) => td.textContent === "<b>101</b>"));
    check(await admin.$("#grid b") === null, "a cell's text became markup");

    await show(web, "mapping-room", "#grid[data-loaded]");
    const readOnly = await web.$eval("#page", (node) => node.dataset.readonly);
    check(readOnly === "1", "the web account's grid is not read only");
    check(await web.$("#grid-add") === null && await web.$("#grid button.delete") === null, "the web account is offered changes");
    // Another session reads the row back from the database.
    const cells = await web.$$eval("#grid td", (tds) => tds.map((td) => td.textContent));
    check(cells.includes("D-101") && cells.includes("<b>101</b>"), "the web account does not see the stored row");
    check(await web.$("#menu a[data-key='console']") === null, "the web account is offered the console");
    await show(web, "config-gwy", "#save-settings");
    const tabs = await web.$$eval("[role=tab]", (buttons) => buttons.map((b) => b.textContent));
    check(tabs.includes("General") && !tabs.some((t) => t.startsWith("Internal")), `the web account sees the tabs ${tabs}`);

    await admin.click("#grid button.edit");
    await admin.waitForSelector("#grid tr.editing input[name='DeviceRoom']");
    await admin.click("#grid tr.editing input[name='DeviceRoom']", { clickCount: 3 });
    await admin.type("#grid tr.editing input[name='DeviceRoom']", "D-102");
    await admin.keyboard.press("Enter");
    await admin.waitForFunction(() => [...document.querySelectorAll("#grid td")].some((td) => td.textContent === "D-102"));

    await admin.click("#grid button.delete");
    await admin.waitForFunction(() => !document.querySelector("#grid tbody tr:not(.empty)"));
    afterStop.push(() => check(program.sql("SELECT COUNT(*) FROM 'Mappings.Room';") === "0", "the deleted row is still stored"));
  });

  await test("the grid's export saves as the table's name, as the server names it", async () => {
    await show(admin, "mapping-room", "#grid[data-loaded]");
    const link = await admin.$eval("#page a[download]", (a) => ({ name: a.getAttribute("download"), href: a.href }));
    check(link.name === "mappings.room.xls", `the export saves as "${link.name}"`);
    const disposition = await admin.evaluate(async (href) => (await fetch(href)).headers.get("content-disposition"), link.href);
    check(disposition === `attachment; filename="${link.name}"`, `the export answers "${disposition}"`);
  });

  await test("the console opens with its prompt, before a line is typed", async () => {
    await show(admin, "console", "#console-input");
    await admin.waitForFunction(() => /Rezezez:\/ # $/.test(document.querySelector("#console-output").textContent));
  });

  await test("the console runs a command in the browser, its colours as spans", async () => {
    await show(admin, "console", "#console-input");
    const before = await admin.$eval("#console-output", (node) => node.textContent.length);
    await admin.type("#console-input", "dir");
    await admin.keyboard.press("Enter");
    // The answer's own prompt, not the one the console opened with.
    await admin.waitForFunction((from) => /dir\n[\s\S]*Rezezez:\/ # $/.test(document.querySelector("#console-output").textContent.slice(from)), {}, before);
    const coloured = await admin.$$eval("#console-output span[class^='c-']", (spans) => spans.length);
    check(coloured > 1, "the console's colour markers became no coloured spans");
    const kinds = await admin.$$eval("#console-output *", (nodes) => [...new Set(nodes.map((n) => n.tagName))]);
    check(kinds.every((tag) => tag === "SPAN"), `the console output holds ${kinds.join(", ")}`);
  });

  await test("a line typed while an answer is awaited shows after that answer's prompt", async () => {
    await show(admin, "console", "#console-input");
    const transcript = () => admin.$eval("#console-output", (node) => node.textContent);
    await admin.waitForFunction(() => /Rezezez:\/ # $/.test(document.querySelector("#console-output").textContent));
    const before = (await transcript()).length;
    // Both lines are entered at once, before any answer can come.
    await admin.evaluate(() => {
      const input = document.querySelector("#console-input");
      for (const line of ["dir", "cd /task/"]) {
        input.value = line;
        document.querySelector("#console-form").requestSubmit();
      }
    });
    await admin.waitForFunction((from) => /Rezezez:\/task\/ # $/.test(document.querySelector("#console-output").textContent.slice(from)), {}, before);
    const text = (await transcript()).slice(before);
    check(/^dir\n[\s\S]*database:[\s\S]*Rezezez:\/ # cd \/task\/\nRezezez:\/task\/ # $/.test(text), `the line typed ahead is not shown after the answer before it: ${JSON.stringify(text)}`);
    await admin.type("#console-input", "cd /");
    await admin.keyboard.press("Enter");
    await admin.waitForFunction((from) => /# cd \/\nRezezez:\/ # $/.test(document.querySelector("#console-output").textContent.slice(from)), {}, before);
  });

  await test("the console shows each line typed after its prompt, as a terminal does", async () => {
    await show(admin, "console", "#console-input");
    const transcript = () => admin.$eval("#console-output", (node) => node.textContent);
    const before = (await transcript()).length;
    await admin.type("#console-input", "cd /task/");
    await admin.keyboard.press("Enter");
    await admin.waitForFunction((from) => /Rezezez:\/task\/ # $/.test(document.querySelector("#console-output").textContent.slice(from)), {}, before);
    await admin.type("#console-input", "time");
    await admin.keyboard.press("Enter");
    await admin.waitForFunction((from) => /# time\n[\s\S]*Rezezez:\/task\/ # $/.test(document.querySelector("#console-output").textContent.slice(from)), {}, before);
    const text = (await transcript()).slice(before);
    check(/Rezezez:\/ # cd \/task\/\n/.test(await transcript()), `the line typed does not follow its prompt: ${JSON.stringify(text)}`);
    check(/Rezezez:\/task\/ # time\n\S/.test(text), `the answer does not follow the echoed line: ${JSON.stringify(text)}`);
    await admin.screenshot({ path: join(artefacts, "console-echo.png"), fullPage: true });
  });

  await test("the diagnostic archive is offered for download", async () => {
    await show(admin, "files", "#archive");
    await admin.click("#archive");
    // A busy machine is told so instead; both end the wait with a clear line.
    await admin.waitForFunction(() => !document.querySelector("#archive").disabled, { timeout: 20000 });
    const result = await admin.$eval("#archive-status", (node) => node.textContent);
    check(/^Archive ready|busy/.test(result), `the archive ended with: ${result}`);
    console.log(`  archive: ${result}`);
    const href = await admin.$eval("#archive-link", (a) => a.href).catch(() => "");
    if (href) {
      const status = await admin.evaluate(async (url) => (await fetch(url, { method: "HEAD" })).status, href);
      check(status === 200, `the archive link answers ${status}`);
    }
  });

  await test("an uploaded import script is stored and imported", async () => {
    await show(admin, "files", "#upload-file");
    const script = join(program.root, "rooms.import");
    writeFileSync(script, "-- an import without statements\n");
    const input = await admin.$("#upload-file");
    await input.uploadFile(script);
    await admin.click("#upload-form button[type=submit]");
    await admin.waitForFunction(() => /^Imported rooms\.import/.test(document.querySelector("#upload-status").textContent), { timeout: 20000 });
    await waitFor(() => /gui: upload file 'rooms.import' successful/.test(program.logText()), 10000, "the upload line");
    // The import names the upload by the session's random tag; the secret session id shows nowhere.
    await waitFor(() => /database execute querys from '\d+\.rooms\.import'/.test(program.logText()), 10000, "the import line");
    const id = await admin.evaluate(() => sessionStorage.getItem("gwy.session"));
    check(id && !program.logText().includes(id), "the session id is not in the log");
  });

  await (await import("./pages_test.js")).default({ browser, base, program, artefacts, test, check, logIn, show, afterStop });

  // Its minute on the log viewer passes while the tests of programs of their own run.
  const quietMinute = await (await import("./quiet_pages_test.js")).default({ browser, base, artefacts, test, check, logIn, show });

  await (await import("./state_test.js")).default({ browser, programPath, artefacts, test, check });
  await (await import("./active_dashboard_test.js")).default({ browser, programPath, artefacts, test, check });
  await quietMinute();
  await test("logging out ends the session and tells the other operator", async () => {
    await show(admin, "dashboard", "#state dd");
    await Promise.all([admin.waitForNavigation({ waitUntil: "domcontentloaded" }), admin.click("#logout")]);
    check(admin.url().includes("/gwy/login.html?r="), `after the log-out the page is ${admin.url()}`);
    await watcher.waitForSelector("#events li[data-event='91']");
    await waitFor(() => /gui: remove session/.test(program.logText()), 10000, "the log-out line");
  });
} catch (failure) {
  results.push({ name: "set-up", ok: false });
  console.log(`not ok - set-up\n  ${failure.stack || failure}`);
} finally {
  if (browser) await browser.close();
  const code = await program.stop();
  if (code !== 0) {
    results.push({ name: "program stop", ok: false });
    console.log(`not ok - the program exited with ${code}`);
  }
  if (code === 0)
    await test("the database holds what the pages stored", async () => {
      for (const checkStored of afterStop) checkStored();
    });
  rmSync(profile, { recursive: true, force: true });
  if (results.every((r) => r.ok)) program.remove();
  else console.log(`data folder kept: ${program.root}`);
}
const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
