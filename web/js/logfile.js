// Reading files of the data folder through the file service, with ranges.
import { API, headers } from "./api.js";

const FILE = API + "proxy/get/file/";

function fileUrl(path) {
  return FILE + "?" + new URLSearchParams({ f: path }).toString();
}

export async function fileSize(path) {
  const response = await fetch(fileUrl(path), { method: "HEAD", headers: headers(), cache: "no-store" });
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  return Number(response.headers.get("Content-Length") || 0);
}

// Bytes from offset on; "" when nothing is new. The text is decoded as UTF-8 (log lines are
// written in it); a cut character at the start of a tail is replaced.
export async function readFrom(path, offset) {
  const response = await fetch(fileUrl(path), {
    headers: headers(offset > 0 ? { Range: `bytes=${offset}-` } : {}),
    cache: "no-store",
  });
  if (response.status === 416) return { text: "", size: offset, beyond: true };
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  return { text: new TextDecoder().decode(bytes), size: offset + bytes.length, beyond: false };
}

// The last bytes of a file, from the start of a line.
export async function readTail(path, bytes) {
  const size = await fileSize(path);
  const start = Math.max(0, size - bytes);
  if (size === 0) return "";
  const { text } = await readFrom(path, start);
  return start > 0 ? text.slice(text.indexOf("\n") + 1) : text;
}
