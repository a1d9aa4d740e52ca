// The log-in page: phase 1 fetches a challenge for a token of this page, phase 2 proves the
// account with digests bound to that challenge. The page's own address carries the nonce
// ("r") that the server checks through the Referer.
import { fetchUnlessBusy } from "./api.js";
import { loginProof } from "./hash.js";
import { setStatus } from "./dom.js";

const LOGIN = "/gwy/login.json";

function randomToken() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

async function loginCall(headers) {
  const response = await fetchUnlessBusy(LOGIN, { headers, cache: "no-store" });
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  return response.json();
}

export async function logIn(name, password) {
  const token = randomToken();
  const first = await loginCall({ "x-gwy-t": token });
  const challenge = first && first.salt && first.salt.id;
  if (!first.success || !challenge) throw new Error("The server gave no challenge.");
  const { identity, proof } = loginProof(challenge, name, password);
  const second = await loginCall({ "x-gwy-t": token, "x-gwy-i": identity, "x-gwy-s": proof });
  if (!second.success || !second.session) return null;
  return second.session;
}

function start() {
  const form = document.getElementById("login");
  const status = document.getElementById("login-status");
  const button = document.getElementById("login-button");
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const name = form.user.value.trim();
    const password = form.password.value;
    button.disabled = true;
    setStatus(status, "Logging in …");
    try {
      const session = await logIn(name, password);
      if (!session) {
        setStatus(status, "Log-in refused: check user name and password (after failures the server waits a while).", "error");
        form.password.select();
        return;
      }
      sessionStorage.setItem("gwy.session", session.id);
      // With the nonce bound the Referer names the session; otherwise the address does.
      let target = session.location || "/gwy/index.html";
      if (!session.ref) target += "?s=" + encodeURIComponent(session.id);
      if (session.hash) target += "#" + encodeURIComponent(session.hash);
      setStatus(status, "Logged in.", "ok");
      location.assign(target);
    } catch (failure) {
      setStatus(status, "Log-in failed: " + failure.message, "error");
    } finally {
      button.disabled = false;
    }
  });
}

start();
