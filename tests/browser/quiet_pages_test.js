// Browser tests of what an operator meets on a quiet server: the names on the log-in page and
// the header, empty tables with their headings, the Settings page staying on the tab that
// was saved, and a minute on the log viewer that leaves the browser console clean. Each
// leaves a screenshot in the artefact folder. run.js calls the default export with its
// harness; the minute on the log viewer starts there and is checked by the function it
// returns, so that the tests of other programs run meanwhile while this server stays quiet.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { ADMIN } from "./program.js";

// The log viewer polls every 3 s and has no knob for it: the test watches it for a minute.
const QUIET_MS = 60000;
const GRATUITIES = "#cfg-PosPosting-GratuitiesProductGroup";

export default async function quietPagesTests({ browser, base, artefacts, test, check, logIn, show }) {
  mkdirSync(artefacts, { recursive: true });
  const context = await browser.createBrowserContext();
  const shot = (target, name) => target.screenshot({ path: join(artefacts, name), fullPage: true });
  // What the browser reports as failed: console errors, answers of 400 or more and requests
  // it did not complete.
  const failures = [];
  let page;

  await test("the log-in page and the header name the program", async () => {
    const login = await context.newPage();
    await login.goto(base + "/", { waitUntil: "domcontentloaded" });
    await login.waitForSelector(".login-box h1");
    const heading = await login.$eval(".login-box h1", (node) => node.textContent);
    const title = await login.title();
    check(heading === "Rezezez" && title === "Log in · Rezezez", `the log-in page reads "${heading}", "${title}"`);
    await login.close();
    page = await logIn(context, ADMIN);
    await page.setViewport({ width: 1280, height: 900 });
    page.on("console", (message) => { if (message.type() === "error") failures.push(`console: ${message.text()}`); });
    page.on("response", (answer) => { if (answer.status() >= 400) failures.push(`${answer.status()} ${answer.url()}`); });
    page.on("requestfailed", (request) => failures.push(`${request.failure()?.errorText} ${request.method()} ${request.url()}`));
    const brand = await page.$eval("#brand", (node) => node.textContent);
    check(brand.startsWith("Rezezez"), `the header reads "${brand}"`);
    check(!(await page.title()).includes("gwy"), `the window title is "${await page.title()}"`);
  });

  await test("empty tables show their column headings and a line that says so", async () => {
    const cases = [
      { key: "internal-posteditems", headings: ["Client", "RoomName", "ResNo", "HalvikRef", "Total"], shotName: "empty-posted-items.png" },
      { key: "internal-inhouse", headings: ["Client", "RoomName", "ResNo", "DisplayName", "Arrival"], shotName: "empty-inhouse.png" },
      { key: "internal-orders", headings: ["Client", "MessageID", "MessageType", "Orders", "TopRef"], shotName: "empty-orders.png" },
    ];
    for (const { key, headings, shotName } of cases) {
      await show(page, key, "#grid[data-loaded]");
      const shown = await page.$$eval("#grid thead th", (cells) => cells.map((cell) => cell.textContent));
      check(headings.every((name) => shown.includes(name)), `${key} shows the headings ${JSON.stringify(shown)}`);
      const body = await page.$$eval("#grid tbody tr", (rows) => rows.map((row) => ({
        text: row.textContent, span: row.cells.length === 1 ? Number(row.cells[0].colSpan) : 0 })));
      check(body.length === 1 && body[0].text === "no rows" && body[0].span === shown.length,
        `${key}'s body is ${JSON.stringify(body)} under ${shown.length} headings`);
      await shot(page, shotName);
    }
  });

  await test("the Settings groups carry the dashboard's names, their stored sections beside them", async () => {
    await show(page, "config-gwy", "#cfg-ComServer-IP");
    const titles = await page.$$eval("h3.form-label", (nodes) => nodes.map((node) => ({
      text: node.textContent, section: (node.querySelector(".section") || {}).textContent || "" })));
    const of = (section) => titles.find((title) => title.section === section);
    check(of("ComServer") && of("ComServer").text === "PMS link ComServer", `the PMS group reads ${JSON.stringify(titles)}`);
    check(of("Communicator") && of("Communicator").text === "Connector Communicator",
      `the connector group reads ${JSON.stringify(titles)}`);
    check(!titles.some((title) => title.text === "rBox" || title.text === "ComServer"), `a bare section name: ${JSON.stringify(titles)}`);
    await shot(page, "settings-group-names.png");
  });

  await test("saving on a later tab of the Settings page stays on that tab", async () => {
    await show(page, "config-gwy", GRATUITIES);
    const tabOf = () => page.$eval(GRATUITIES, (field) => field.closest("[role=tabpanel]").getAttribute("aria-labelledby"));
    const tab = await tabOf();
    check(tab !== "tab-button-0", "the test's field is on the first tab");
    await page.click("#" + tab);
    const label = await page.$eval("#" + tab, (button) => button.textContent);
    await page.click(GRATUITIES, { clickCount: 3 });
    await page.type(GRATUITIES, "98");
    await page.click("#save-settings");
    await page.waitForFunction(() => document.querySelector("#settings-status").textContent === "Saved.");
    const after = await page.evaluate(() => ({
      selected: [...document.querySelectorAll("[role=tab]")].filter((b) => b.getAttribute("aria-selected") === "true").map((b) => b.textContent),
      visible: [...document.querySelectorAll("[role=tabpanel]")].filter((p) => !p.hidden).map((p) => p.id),
    }));
    check(after.selected.length === 1 && after.selected[0] === label, `after the save the tab ${JSON.stringify(after.selected)} is open, not "${label}"`);
    check(after.visible.length === 1 && await page.$eval(GRATUITIES, (field) => field.offsetParent !== null && field.value === "98"),
      `after the save the panels ${JSON.stringify(after.visible)} show, the saved field hidden or changed`);
    await shot(page, "settings-saved-tab.png");
  });

  let polls = 0;
  let watchedFrom = 0;
  await test("the log viewer opens on the main log", async () => {
    failures.length = 0;
    await show(page, "logs", "#log-file option");
    await page.waitForFunction(() => document.querySelector("#log-view").textContent.includes("activated"));
    page.on("request", (request) => { if (request.url().includes("/proxy/get/file/")) polls++; });
    watchedFrom = Date.now();
  });

  return async () => {
    await test("a minute on the log viewer of a quiet server leaves the browser console clean", async () => {
      check(watchedFrom, "the log viewer did not open");
      const left = watchedFrom + QUIET_MS - Date.now();
      if (left > 0) await new Promise((done) => setTimeout(done, left));
      check(polls >= 5, `the viewer looked at the file ${polls} times in a minute`);
      check(failures.length === 0, `the browser reported ${failures.length} failures: ${failures.slice(0, 4).join("; ")}`);
      await shot(page, "log-viewer-quiet.png");
    });
    await context.close();
  };
}
