// What the browser tests of a program of their own share: logging in as the administrator
// up to the dashboard, and tests that note a failure so that the data folder is kept.
import { ADMIN, waitFor } from "./program.js";

const PRESS_AGAIN_MS = 5000;
const PRESS_MS = 60000;

export async function logInAt(base, context, tag) {
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.on("pageerror", (error) => console.log(`  page error (${tag}): ${error.message}`));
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

// Presses Activate on the dashboard until the program logs the activation asked for: a page
// message that finds the web interface busy is dropped.
export async function pressActivate(page, program) {
  const asked = () => (program.logText().match(/^\[\d\] \S+ \S+ activate interface\r?$/gm) || []).length;
  const before = asked();
  const end = Date.now() + PRESS_MS;
  while (Date.now() < end) {
    await page.click("#activate");
    if (await waitFor(() => asked() > before, PRESS_AGAIN_MS, "the activation").catch(() => false)) return;
  }
  throw new Error("the program did not take Activate");
}

// The harness's test, and whether every test run through it passed.
export function trackedTests(test) {
  const tracked = {
    ok: true,
    run: async (name, body) => {
      await test(name, async () => {
        try {
          await body();
        } catch (failure) {
          tracked.ok = false;
          throw failure;
        }
      });
    },
  };
  return tracked;
}
