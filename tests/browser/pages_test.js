// Browser tests of the export's file name, the Back button after a log-out, the device
// settings page and the Files page's import result. Each leaves a screenshot in the artefact
// folder. run.js calls the default export with its harness.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { ADMIN, waitFor } from "./program.js";

const PAGE_MS = 15000;

export default async function pagesTests({ browser, base, program, artefacts, test, check, logIn, show, afterStop }) {
  mkdirSync(artefacts, { recursive: true });
  const downloads = mkdtempSync(join(program.root, "downloads-"));
  const context = await browser.createBrowserContext({ downloadBehavior: { policy: "allow", downloadPath: downloads } });
  let page;
  const shot = (target, name) => target.screenshot({ path: join(artefacts, name), fullPage: true });
  // The page's own data API, with its session.
  const api = (target, path, init = {}) => target.evaluate(async (p, i) => {
    const answer = await fetch("/gwy/api/v1/" + p, { ...i, headers: { "x-gwy-session": sessionStorage.getItem("gwy.session"), "Content-Type": "application/json" } });
    return answer.json();
  }, path, init);

  await test("the export downloads as <table>.xls, the name the server gives", async () => {
    page = await logIn(context, ADMIN);
    await page.setViewport({ width: 1280, height: 900 });
    await show(page, "pos-outlet", "#grid[data-loaded]");
    const link = await page.$eval("#page a[download]", (a) => ({ name: a.getAttribute("download"), href: a.href }));
    check(link.name === "pos.outlets.xls", `the link saves as "${link.name}"`);
    const disposition = await page.evaluate(async (href) => (await fetch(href)).headers.get("content-disposition"), link.href);
    check(disposition === 'attachment; filename="pos.outlets.xls"', `the export answers "${disposition}"`);
    await page.click("#page a[download]");
    await waitFor(() => existsSync(join(downloads, "pos.outlets.xls")), PAGE_MS, "the downloaded file");
    check(!readdirSync(downloads).includes("download"), "a file named \"download\" was saved");
    await shot(page, "export.png");
  });

  await test("the device settings page edits a row through its fields and explains a bad value", async () => {
    await show(page, "config-device", "#devices[data-loaded]");
    await page.click("button[aria-label='Edit device 1']");
    await page.waitForSelector("#device-form");
    const stored = (await api(page, "db/interface/config/devices/")).data.find((row) => Number(row.DeviceID) === 1);
    // The default row holds a member without a field of its own; it must survive the edit.
    check(/JID/.test(typeof stored.Config === "string" ? stored.Config : JSON.stringify(stored.Config)), `the default row has no JID: ${JSON.stringify(stored)}`);

    const replace = async (selector, text) => {
      await page.click(selector, { clickCount: 3 });
      await page.keyboard.press("Backspace");
      if (text) await page.type(selector, text);
    };
    const bad = [
      { field: "#dev-LocalPath", value: "../outside", hint: /\.\./ },
      { field: "#dev-Port", value: "70000", hint: /1 to 65535/ },
    ];
    for (const { field, value, hint } of bad) {
      await replace(field, value);
      const text = await page.$eval(field + "-error", (node) => node.textContent);
      check(hint.test(text), `${field} "${value}" is explained as "${text}"`);
    }
    // A TCP device without its connector id is refused before anything is sent.
    await page.select("#dev-DeviceType", "5");
    await replace("#dev-CommunicatorID", "");
    await page.click("#device-save");
    const refused = await page.$eval("#device-status", (node) => node.textContent);
    check(/^Not saved: correct .*Local path.*Connector id.*Connector port/.test(refused), `the refusal reads "${refused}"`);
    const connectorHint = await page.$eval("#dev-CommunicatorID-error", (node) => node.textContent);
    check(/connector/.test(connectorHint), `the connector id is explained as "${connectorHint}"`);
    await shot(page, "device-refused.png");
    const unchanged = (await api(page, "db/interface/config/devices/")).data.find((row) => Number(row.DeviceID) === 1);
    check(JSON.stringify(unchanged) === JSON.stringify(stored), "a refused edit changed the row");

    const local = join(program.data, "exchange") + "/";
    await replace("#dev-LocalPath", local);
    await replace("#dev-RemotePath", "C:/tills/export/");
    await page.select("#dev-LogLevel", "2");
    await replace("#dev-CommunicatorID", "12005");
    await replace("#dev-IP", "127.0.0.1");
    await replace("#dev-Port", "6654");
    // An unknown member typed into the raw text is kept, and the fields follow the text.
    await page.click("#device-advanced-toggle");
    const raw = await page.$eval("#dev-Config", (node) => JSON.parse(node.value));
    check(raw.CommunicatorID === 12005 && raw.LocalPath === local, `the raw text does not follow the fields: ${JSON.stringify(raw)}`);
    await page.$eval("#dev-Config", (node, text) => {
      node.value = text;
      node.dispatchEvent(new Event("input", { bubbles: true }));
    }, JSON.stringify({ ...raw, Baud: 9600 }));
    await shot(page, "device-fields.png");
    await page.click("#device-save");
    await page.waitForFunction(() => document.querySelector("#devices-status").textContent === "Device 1 saved.", { timeout: PAGE_MS });
    await waitFor(() => /gui: update device settings \(session: \d+ user: Administrator\)/.test(program.logText()), PAGE_MS, "the action line");

    // Read back: the row as the interface reads it.
    const saved = (await api(page, "db/interface/config/devices/")).data.find((row) => Number(row.DeviceID) === 1);
    const config = typeof saved.Config === "string" ? JSON.parse(saved.Config) : saved.Config;
    const rbox = typeof saved.rBox === "string" ? JSON.parse(saved.rBox) : saved.rBox;
    const want = { DeviceType: 5, LocalPath: local, RemotePath: "C:/tills/export/", LogLevel: 2, CommunicatorID: 12005, Baud: 9600 };
    for (const [key, value] of Object.entries(want))
      check(config[key] === value, `Config.${key} is ${JSON.stringify(config[key])}, not ${JSON.stringify(value)}`);
    check("JID" in config, `the member without a field was lost: ${JSON.stringify(config)}`);
    check(rbox.IP === "127.0.0.1" && rbox.Port === 6654, `rBox is ${JSON.stringify(rbox)}`);
    check(saved.DeviceName === stored.DeviceName, `the name became "${saved.DeviceName}"`);
    const cells = await page.$$eval("#devices tr[data-device='1'] td", (tds) => tds.map((td) => td.textContent));
    check(cells.includes("12005") && cells.includes(local), `the list shows ${cells}`);
    await shot(page, "device-saved.png");
    afterStop.push(() => {
      const text = program.sql("SELECT Config FROM 'Interface.Config.Devices' WHERE DeviceID=1;");
      check(JSON.parse(text).CommunicatorID === 12005, `the stored Config is ${text}`);
    });
  });

  await test("an import started on the Files page shows its result: done, or the failed statements", async () => {
    const upload = async (name, text) => {
      await show(page, "files", "#upload-file");
      const script = join(program.root, name);
      writeFileSync(script, text);
      await (await page.$("#upload-file")).uploadFile(script);
      await page.click("#upload-form button[type=submit]");
      await page.waitForFunction(() => /^(Imported|No import|Uploaded; the import did not|Upload failed)|not run/.test(document.querySelector("#upload-status").textContent), { timeout: 60000 });
      return page.$eval("#upload-status", (node) => ({ text: node.textContent, kind: node.className }));
    };
    const good = await upload("shifts.import", "INSERT INTO 'Pos.Shifts'(Shift,FromTime,ToTime,Description) VALUES(9,0,0,'night import');\r\n");
    check(good.text === "Imported shifts.import." && good.kind.includes("ok"), `the good import shows "${good.text}" (${good.kind})`);
    check(await page.$("#import-result li") === null, "the good import lists failures");
    const shifts = await api(page, "db/pos/shifts/");
    check(shifts.data.some((row) => row.Description === "night import"), "the imported row is not in the table");
    await shot(page, "import-done.png");

    const failing = await upload("broken.import",
      "INSERT INTO 'Pos.Shifts'(Shift,FromTime,ToTime,Description) VALUES(10,0,0,'kept');\r\nINSERT INTO 'No.Such.Table' VALUES(1);\r\n");
    check(/^Imported broken\.import; 1 statement\(s\) failed\.$/.test(failing.text) && failing.kind.includes("error"),
      `the failing import shows "${failing.text}" (${failing.kind})`);
    const listed = await page.$$eval("#import-result li", (items) => items.map((li) => li.textContent));
    check(listed.length === 1 && listed[0].includes("'No.Such.Table'") && /no such table: No\.Such\.Table/.test(listed[0]),
      `the failures read ${JSON.stringify(listed)}`);
    await shot(page, "import-failed.png");
  });

  await test("after a log-out the Back button lands on the log-in page", async () => {
    // Two entries of the app in the history: Back after the log-out reaches one of them.
    await show(page, "dashboard", "#state dd");
    await show(page, "files", "#upload-file");
    await waitFor(() => page.$eval("#connection", (node) => node.textContent === "connected"), PAGE_MS, "the live connection");
    await Promise.all([page.waitForNavigation({ waitUntil: "domcontentloaded" }), page.click("#logout")]);
    check(page.url().includes("/gwy/login.html?r="), `after the log-out the page is ${page.url()}`);
    await page.goBack({ waitUntil: "domcontentloaded" }).catch(() => null);
    await page.waitForFunction(() => location.pathname === "/gwy/login.html" && document.querySelector("#login"), { timeout: PAGE_MS });
    const app = await page.$("#connection");
    check(app === null, "the app's page is shown after Back");
    await shot(page, "logout-back.png");
  });

  await context.close();
  rmSync(join(program.root, "shifts.import"), { force: true });
}
