// The dashboard's State card: why the interface is not active (from the first start on), and
// a greyed card without switches while the page has lost the server. A program of its own,
// which these tests stop.
//   await (await import("./state_test.js")).default({ browser, programPath, artefacts, test, check });
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Program, waitFor } from "./program.js";
import { logInAt, pressActivate, trackedTests } from "./page_support.js";

export default async function stateTests({ browser, programPath, artefacts, test, check }) {
  const program = new Program(programPath);
  let context;
  let page;
  const tests = trackedTests(test);
  const run = tests.run;
  const reasons = () => page.$$eval("#state dd .reason", (nodes) => nodes.map((node) => node.textContent));
  try {
    await run("the State card says why the interface did not activate", async () => {
      await program.prepare();
      // No station id, and a web port of its own next to the other tests' program.
      program.sql("DELETE FROM 'Interface.Config' WHERE (Section='System' AND Key='StationNumber') OR " +
        "(Section='WebAccess' AND Key='Port'); INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES " +
        "('System','StationNumber','0'),('WebAccess','Port','0');");
      // A first start as run.sh makes it: not switched on yet, no --stop.
      const port = await program.start([]);
      context = await browser.createBrowserContext();
      page = await logInAt(`http://127.0.0.1:${port}`, context, "state");
      await page.setViewport({ width: 1280, height: 800 });
      const first = await reasons();
      check(first.length === 1 && first[0] === "switched off: set the station id, then press Activate",
        `before any activation the State card says ${JSON.stringify(first)}`);
      const switchedOff = /\[4\] [^\n]*interface not active: switched off: set the station id, then press Activate/g;
      const said = () => (program.logText().match(switchedOff) || []).length;
      await waitFor(() => said() > 0, 10000, "the level-4 line that says why the start did not activate");
      check(said() === 1, `the start logged ${said()} times why it is not active`);
      mkdirSync(artefacts, { recursive: true });
      await page.screenshot({ path: join(artefacts, "first-start.png"), fullPage: true });
      await pressActivate(page, program);
      const failed = "start failed: no valid station id configured; set the station id, then press Activate";
      await page.waitForFunction((text) => [...document.querySelectorAll("#state dd .reason")]
        .some((node) => node.textContent === text), { timeout: 20000 }, failed);
      const interfaceRow = await page.$eval("#state dd", (node) => node.textContent);
      check(interfaceRow.startsWith("inactive"), `the interface row reads "${interfaceRow}"`);
      // The live event says that the start failed, and why; not that the interface was deactivated.
      await page.waitForFunction((text) => [...document.querySelectorAll("#events li[data-event='11102']")]
        .some((line) => line.textContent.endsWith(` interface ${text}`)), { timeout: 20000 }, failed)
        .catch(async (failure) => {
          const lines = await page.$$eval("#events li", (items) => items.map((li) => li.textContent));
          throw new Error(`${failure.message}: the live events read ${JSON.stringify(lines)}`);
        });
      await waitFor(() => /\[4\] [^\n]*interface startup failed - no valid station id configured/.test(program.logText()),
        10000, "the level-4 line that says why");
      await page.screenshot({ path: join(artefacts, "state-reason.png"), fullPage: true });
    });

    await run("an empty station id is refused on the Settings page with its range", async () => {
      check(page, "no dashboard from the test before");
      await page.evaluate(() => { location.hash = "config-gwy"; });
      const field = "#cfg-System-StationNumber";
      await page.waitForSelector(field);
      await page.click(field, { clickCount: 3 });
      await page.keyboard.press("Backspace");
      await page.click("#save-settings");
      await page.waitForFunction(() => document.querySelector("#settings-status").textContent === "1 value(s) need correcting.");
      const said = await page.$eval(field + "-error", (node) => node.textContent);
      check(said.includes("Allowed from 1 to 65535."), `the field says "${said}"`);
    });

    await run("a station id saved in the Settings changes the reason at once", async () => {
      check(page, "no dashboard from the test before");
      await page.evaluate(() => { location.hash = "config-gwy"; });
      const field = "#cfg-System-StationNumber";
      await page.waitForSelector(field);
      await page.click(field, { clickCount: 3 });
      await page.type(field, "12");
      await page.click("#save-settings");
      await page.waitForFunction(() => document.querySelector("#settings-status").textContent === "Saved.");
      await page.evaluate(() => { location.hash = "dashboard"; });
      const wanted = "start failed: no valid station id was configured; press Activate";
      await page.waitForFunction((text) => [...document.querySelectorAll("#state dd .reason")]
        .some((node) => node.textContent === text), { timeout: 20000 }, wanted)
        .catch(async (failure) => {
          throw new Error(`${failure.message}: the State card says ${JSON.stringify(await reasons())}`);
        });
      await page.screenshot({ path: join(artefacts, "state-station-saved.png"), fullPage: true });
    });

    await run("without the server the State card greys out and offers no switch", async () => {
      check(page, "no dashboard from the test before");
      const before = await page.$eval("#state-card", (node) => ({
        offline: node.classList.contains("offline"),
        activate: document.querySelector("#activate").disabled,
      }));
      check(!before.offline && !before.activate, `the card is not live before the stop: ${JSON.stringify(before)}`);
      // A page told that its session ended would leave for the log-in instead.
      const visited = [];
      const note = (frame) => { if (frame === page.mainFrame()) visited.push(frame.url()); };
      page.on("framenavigated", note);
      const code = await program.stop();
      check(code === 0, `the program exited with ${code}`);
      await page.waitForSelector("#state-card.offline", { timeout: 60000 }).catch((failure) => {
        throw new Error(`${failure.message}; the page went to: ${visited.join(", ") || "nowhere"}`);
      });
      page.off("framenavigated", note);
      check(visited.length === 0, `the page left the dashboard for ${visited.join(", ")}`);
      const after = await page.$eval("#state-card", (node) => ({
        disabled: node.getAttribute("aria-disabled"),
        opacity: Number(getComputedStyle(node).opacity),
        buttons: [...node.querySelectorAll("button")].map((b) => b.disabled),
      }));
      check(after.disabled === "true", `the card's aria-disabled is ${after.disabled}`);
      check(after.opacity < 1, `the card's opacity is ${after.opacity}`);
      check(after.buttons.length === 2 && after.buttons.every(Boolean), `the buttons' disabled states: ${after.buttons}`);
      await page.screenshot({ path: join(artefacts, "state-offline.png"), fullPage: true });
    });
  } finally {
    if (context) await context.close();
    const code = await program.stop();
    if (code !== 0) console.log(`  the state tests' program exited with ${code}`);
    if (tests.ok && code === 0) program.remove();
    else console.log(`  state tests' data folder kept: ${program.root}`);
  }
}
