// The dashboard's State card: why the interface is not active, and a greyed card without
// switches while the page has lost the server. A program of its own, which these tests stop.
//   await (await import("./state_test.js")).default({ browser, programPath, artefacts, test, check });
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Program, ADMIN, waitFor } from "./program.js";

async function logInAt(base, context) {
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.on("pageerror", (error) => console.log(`  page error (state): ${error.message}`));
  page.on("dialog", (dialog) => dialog.accept());
  await page.goto(base + "/", { waitUntil: "domcontentloaded" });
  await page.waitForSelector("#user");
  await page.type("#user", ADMIN.name);
  await page.type("#password", ADMIN.password);
  await Promise.all([page.waitForNavigation({ waitUntil: "domcontentloaded" }), page.click("#login-button")]);
  await page.waitForSelector("body[data-ready='1']");
  await page.evaluate(() => { location.hash = "dashboard"; });
  await page.waitForSelector("#state dd");
  return page;
}

export default async function stateTests({ browser, programPath, artefacts, test, check }) {
  const program = new Program(programPath);
  let context;
  let page;
  let ok = true;
  const run = async (name, body) => {
    await test(name, async () => {
      try {
        await body();
      } catch (failure) {
        ok = false;
        throw failure;
      }
    });
  };
  try {
    await run("the State card says why the interface did not activate", async () => {
      await program.prepare();
      // No station id, and a web port of its own next to the other tests' program.
      program.sql("DELETE FROM 'Interface.Config' WHERE (Section='System' AND Key='StationNumber') OR " +
        "(Section='WebAccess' AND Key='Port'); INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES " +
        "('System','StationNumber','0'),('WebAccess','Port','0');");
      const port = await program.start();
      context = await browser.createBrowserContext();
      page = await logInAt(`http://127.0.0.1:${port}`, context);
      await page.setViewport({ width: 1280, height: 800 });
      check(await page.$("#state dd .reason") === null, "a reason is shown before anything failed");
      await page.click("#activate");
      await page.waitForFunction(() => [...document.querySelectorAll("#state dd .reason")]
        .some((node) => node.textContent === "no valid station id configured"), { timeout: 20000 });
      const interfaceRow = await page.$eval("#state dd", (node) => node.textContent);
      check(interfaceRow.startsWith("inactive"), `the interface row reads "${interfaceRow}"`);
      await waitFor(() => /\[4\] [^\n]*interface startup failed - no valid station id configured/.test(program.logText()),
        10000, "the level-4 line that says why");
      mkdirSync(artefacts, { recursive: true });
      await page.screenshot({ path: join(artefacts, "state-reason.png"), fullPage: true });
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
    if (ok && code === 0) program.remove();
    else console.log(`  state tests' data folder kept: ${program.root}`);
  }
}
