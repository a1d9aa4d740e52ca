// The dashboard of an interface that runs: a program of its own between the fake PMS and the
// fake connector (tests/peers, started here on free ports), activated by the operator. The
// State card names the connector's version, the Devices table the device by its name, and
// the Live events read as words with the event's number as the tooltip.
//   await (await import("./active_dashboard_test.js")).default({ browser, programPath, artefacts, test, check });
import { spawn } from "node:child_process";
import { mkdirSync, existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Program, waitFor } from "./program.js";
import { logInAt, pressActivate, trackedTests } from "./page_support.js";

const PEERS = join(dirname(fileURLToPath(import.meta.url)), "..", "peers");
const PEER_MS = 20000;
const ACTIVE_MS = 60000;
const CONNECTOR_ID = 7;
const CONNECTOR_VERSION = "1.2";

// A peer in --serve mode; resolves with the first number of its ready line.
async function startPeer(script, options, readyFile) {
  const child = spawn("python3", [join(PEERS, script), "--serve", "--ready-file", readyFile, ...options],
    { stdio: ["ignore", "ignore", "inherit"] });
  const ready = await waitFor(() => {
    if (child.exitCode !== null) throw new Error(`${script} ended with ${child.exitCode}`);
    return existsSync(readyFile) && readFileSync(readyFile, "utf8").trim();
  }, PEER_MS, `${script}'s ready line`);
  return { child, port: Number(ready.split(" ")[1]) };
}

async function stopPeer(peer) {
  if (!peer || peer.child.exitCode !== null) return;
  const ended = new Promise((done) => peer.child.on("exit", done));
  peer.child.kill("SIGTERM");
  await ended;
}

const rowOf = (page, name) => page.evaluate((wanted) => {
  const terms = [...document.querySelectorAll("#state dt")];
  const term = terms.find((node) => node.textContent === wanted);
  return term ? term.nextElementSibling.textContent : "";
}, name);

export default async function activeDashboardTests({ browser, programPath, artefacts, test, check }) {
  const program = new Program(programPath);
  const tills = join(program.root, "tills");
  mkdirSync(tills);
  let pms;
  let connector;
  let context;
  const tests = trackedTests(test);
  const run = tests.run;
  try {
    let page;
    await run("an activated interface shows the connector's version and the device by its name", async () => {
      pms = await startPeer("pms_peer.py", [], join(program.root, "pms.ready"));
      connector = await startPeer("connector_peer.py", ["--auto-device", "--files", tills], join(program.root, "connector.ready"));
      await program.prepare();
      const set = (section, key, value) =>
        `DELETE FROM 'Interface.Config' WHERE Section='${section}' AND Key='${key}'; ` +
        `INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('${section}','${key}','${value}');`;
      program.sql(set("System", "StationNumber", "12") + set("ComServer", "IP", "127.0.0.1") +
        set("ComServer", "Port", String(pms.port)) + set("Communicator", "IP", "127.0.0.1") +
        set("Communicator", "Port", String(connector.port)) + set("WebAccess", "Port", "0") +
        "INSERT OR IGNORE INTO 'Interface.Clients'(Client,Hotel,Disabled) VALUES(1,'Hotel',0); " +
        "DELETE FROM 'Interface.Config.Devices' WHERE DeviceID=1; " +
        "INSERT INTO 'Interface.Config.Devices'(DeviceID,DeviceName,Config,rBox) VALUES(1,'pos'," +
        `'{"DeviceType":1,"CommunicatorID":${CONNECTOR_ID},"RemotePath":"c:/pos/"}','{}');`);
      const port = await program.start([]);
      context = await browser.createBrowserContext();
      page = await logInAt(`http://127.0.0.1:${port}`, context, "active");
      await page.setViewport({ width: 1280, height: 900 });
      const before = await rowOf(page, "Interface");
      check(before.includes("switched off: press Activate"), `before the activation the interface row reads "${before}"`);
      await pressActivate(page, program);
      await page.waitForFunction(() => document.querySelector("#state").dataset.interface === "2", { timeout: ACTIVE_MS });
      await waitFor(async () => (await rowOf(page, "Connector")) === `connected (version ${CONNECTOR_VERSION})`,
        ACTIVE_MS, "the connector's version on the State card").catch(async (failure) => {
        throw new Error(`${failure.message}: the row reads "${await rowOf(page, "Connector")}"`);
      });
      await page.waitForFunction(() => [...document.querySelectorAll("#page tr[data-device='1'] td")]
        .map((td) => td.textContent).join("|") === "pos (1)|running|none (file device)|", { timeout: ACTIVE_MS })
        .catch(async (failure) => {
          const cells = await page.$$eval("#page tbody tr", (rows) => rows.map((row) => row.textContent));
          throw new Error(`${failure.message}: the devices read ${JSON.stringify(cells)}`);
        });
      await page.screenshot({ path: join(artefacts, "dashboard-active.png"), fullPage: true });
    });

    await run("the live events read as words, their numbers in the tooltip", async () => {
      check(page, "no dashboard from the test before");
      const events = () => page.$$eval("#events li", (items) => items.map((li) => ({
        code: li.dataset.event, title: li.title,
        text: [...li.childNodes].filter((node) => node.nodeName !== "TIME").map((node) => node.textContent).join("").trim() })));
      await page.waitForFunction(() => document.querySelector("#events li[data-event='11101']"), { timeout: ACTIVE_MS });
      await page.waitForFunction(() => document.querySelector("#events li[data-event='15004']"), { timeout: ACTIVE_MS });
      const shown = await events();
      for (const item of shown) {
        check(item.title === `event ${item.code}`, `the line "${item.text}" has the tooltip "${item.title}"`);
        check(!/\d{4,}/.test(item.text) && !/^event /.test(item.text), `the line "${item.text}" shows a number, not words`);
      }
      const words = Object.fromEntries(shown.map((item) => [item.code, item.text]));
      check(words["11101"] === "interface activated" && words["15004"] === "PMS server detected",
        `the events read ${JSON.stringify(words)}`);
      await page.screenshot({ path: join(artefacts, "live-events.png"), fullPage: true });
    });

    await run("after Deactivate the State card says why the interface is off and what to do", async () => {
      check(page, "no dashboard from the test before");
      await page.click("#deactivate");
      await page.waitForFunction(() => document.querySelector("#state").dataset.interface === "1", { timeout: ACTIVE_MS });
      await waitFor(async () => (await rowOf(page, "Interface")) === "inactivedeactivated: press Activate",
        ACTIVE_MS, "the reason of the deactivation").catch(async (failure) => {
        throw new Error(`${failure.message}: the row reads "${await rowOf(page, "Interface")}"`);
      });
      await page.waitForFunction(() => [...document.querySelectorAll("#events li[data-event='11102']")]
        .some((line) => line.textContent.endsWith(" interface deactivated")), { timeout: ACTIVE_MS });
      await page.screenshot({ path: join(artefacts, "state-deactivated.png"), fullPage: true });
    });
  } finally {
    if (context) await context.close();
    const code = await program.stop();
    if (code !== 0) console.log(`  the active dashboard's program exited with ${code}`);
    await stopPeer(connector);
    await stopPeer(pms);
    if (tests.ok && code === 0) program.remove();
    else console.log(`  active dashboard's data folder kept: ${program.root}`);
  }
}
