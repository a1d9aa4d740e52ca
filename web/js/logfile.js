// Reading files of the data folder through the file service, with ranges.
import { API, fetchUnlessBusy, headers } from "./api.js";

const FILE = API + "proxy/get/file/";

function fileUrl(path) {
  return FILE + "?" + new URLSearchParams({ f: path }).toString();
}

// The size from a GET of the first byte, read to its end: a request the browser completes
// (it reports a HEAD poll as aborted). The total stands behind the "/" of Content-Range; a
// file of one byte is answered whole.
export async function fileSize(path) {
  const response = await fetchUnlessBusy(fileUrl(path), { headers: headers({ Range: "bytes=0-1" }), cache: "no-store" });
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  await response.arrayBuffer();
  const range = response.headers.get("Content-Range") || "";
  const total = range.slice(range.lastIndexOf("/") + 1);
  return Number(range ? total : response.headers.get("Content-Length") || 0);
}

// The length of the bytes without a UTF-8 sequence cut at their end; the cut bytes come
// again with the next read.
export function wholeLength(bytes) {
  for (let back = 1; back <= Math.min(3, bytes.length); back++) {
    const byte = bytes[bytes.length - back];
    if (byte < 0x80) return bytes.length;
    if (byte >= 0xc0) {
      const needed = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
      return needed > back ? bytes.length - back : bytes.length;
    }
  }
  return bytes.length;
}

// UTF-8 where the bytes are UTF-8, else the Latin-1 of older log lines.
export function decodeText(bytes) {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}

// Bytes from offset on; "" when nothing is new. "size" is the offset after what was read.
export async function readFrom(path, offset) {
  const response = await fetchUnlessBusy(fileUrl(path), {
    headers: headers(offset > 0 ? { Range: `bytes=${offset}-` } : {}),
    cache: "no-store",
  });
  if (response.status === 416) return { text: "", size: offset, beyond: true };
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  const received = new Uint8Array(await response.arrayBuffer());
  const bytes = received.subarray(0, wholeLength(received));
  return { text: decodeText(bytes), size: offset + bytes.length, beyond: false };
}

// The last bytes of a file, from the start of a line.
export async function readTail(path, bytes) {
  const size = await fileSize(path);
  const start = Math.max(0, size - bytes);
  if (size === 0) return "";
  const { text } = await readFrom(path, start);
  return start > 0 ? text.slice(text.indexOf("\n") + 1) : text;
}
