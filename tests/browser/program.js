// The built program as a subprocess on a temp data folder, with an all-roles account and
// the web account, and the port its web server listens on.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync, openSync, closeSync } from "node:fs";
import { tmpdir, constants } from "node:os";
import { join, resolve } from "node:path";
import { createHash } from "node:crypto";

export const ADMIN = { name: "admin", password: "Admin-Pass-1" };
export const WEB = { name: "web", password: "Web-Pass-2" };

const hex = (kind, text) => createHash(kind).update(text).digest("hex").toUpperCase();
// The stored form of an account: MD5 of the lower-case name and the password's SHA-1.
export const storedHash = (name, password) => hex("md5", name.toLowerCase() + hex("sha1", password));

export async function waitFor(test, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export class Program {
  constructor(programPath) {
    this.programPath = resolve(programPath);
    this.root = mkdtempSync(join(tmpdir(), "gwy-browser-"));
    this.data = join(this.root, "data");
    this.home = join(this.root, "home");
    mkdirSync(this.data);
    mkdirSync(this.home);
    this.log = join(this.data, "logs", "Rezezez.log");
    this.child = null;
  }

  logText() {
    return existsSync(this.log) ? readFileSync(this.log, "latin1") : "";
  }

  sql(statement) {
    return execFileSync("sqlite3", [join(this.data, "data.gwy"), statement], { encoding: "utf8" }).trim();
  }

  // Not a service run, and a home of its own (the program imports web files found there).
  environment() {
    const env = { ...process.env, HOME: this.home };
    delete env.INVOCATION_ID;
    delete env.NOTIFY_SOCKET;
    return env;
  }

  // Starts deactivated (without "--stop" as the settings say); resolves with the web port
  // once the GUI logged it.
  async start(options = ["--stop"]) {
    const offset = this.logText().length;
    const output = join(this.root, `program-${Date.now()}.out`);
    const out = openSync(output, "w");
    this.child = spawn(this.programPath, ["-c", ...options, "--f", `'${this.data}'`], {
      cwd: this.root,
      stdio: ["ignore", out, out],
      env: this.environment(),
    });
    closeSync(out);
    this.exited = new Promise((done) => {
      this.child.on("exit", (code, signal) => done(code ?? 128 + (constants.signals[signal] || 0)));
      this.child.on("error", () => done(-1));
    });
    const line = await waitFor(() => {
      if (this.child.exitCode !== null || this.child.pid === undefined) throw new Error(`the program ended: ${readFileSync(output, "utf8")}`);
      const match = /gui: '[^']*:(\d+)' activated/.exec(this.logText().slice(offset));
      return match && match[1];
    }, 30000, "the web server");
    this.port = Number(line);
    return this.port;
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return 0;
    this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 20000);
    const code = await this.exited;
    clearTimeout(timer);
    return code;
  }

  // A data folder with both accounts: the first start makes the database, the web account
  // is a setting that the GUI reads when it starts.
  async prepare() {
    writeFileSync(join(this.data, "accounts.txt"),
      `# name;hash;label;role mask\n${ADMIN.name};${storedHash(ADMIN.name, ADMIN.password)};Administrator;0xFFFF\n`,
      { mode: 0o600 });
    await this.start();
    await this.stop();
    this.sql(`DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key='User'; INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','User','${WEB.name}:${storedHash(WEB.name, WEB.password)}');`);
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}
