// The page's SHA-1, MD5 and Base64 against known vectors and Node's own digests.
//   node hash_test.js <web folder>
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createHash } from "node:crypto";
import assert from "node:assert/strict";

const webFolder = process.argv[2];
const source = readFileSync(join(webFolder, "js", "hash.js"), "utf8");
// The page's module as it is, without a package that declares it one.
const { sha1Hex, md5Hex, base64, loginProof } = await import("data:text/javascript," + encodeURIComponent(source));

const vectors = [
  // text, SHA-1, MD5
  ["", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "D41D8CD98F00B204E9800998ECF8427E"],
  ["abc", "A9993E364706816ABA3E25717850C26C9CD0D89D", "900150983CD24FB0D6963F7D28E17F72"],
  ["The quick brown fox jumps over the lazy dog", "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12", "9E107D9D372BB6826BD81D3542A419D6"],
  ["abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1", "8215EF0796A20BCAAAE116D3876C664A"],
];
const base64Vectors = [["", ""], ["f", "Zg=="], ["fo", "Zm8="], ["foo", "Zm9v"], ["foob", "Zm9vYg=="], ["fooba", "Zm9vYmE="], ["foobar", "Zm9vYmFy"]];

let failed = 0;
function test(name, body) {
  try {
    body();
    console.log(`ok - ${name}`);
  } catch (failure) {
    failed++;
    console.log(`not ok - ${name}\n  ${failure.message}`);
  }
}

test("SHA-1 and MD5 of the standard vectors", () => {
  for (const [text, sha1, md5] of vectors) {
    assert.equal(sha1Hex(text), sha1, `SHA-1 of '${text}'`);
    assert.equal(md5Hex(text), md5, `MD5 of '${text}'`);
  }
});

test("digests across block boundaries and of UTF-8 text match Node's", () => {
  const node = (kind, text) => createHash(kind).update(text, "utf8").digest("hex").toUpperCase();
  for (const length of [55, 56, 57, 63, 64, 65, 119, 120, 1000]) {
    const text = "x".repeat(length);
    assert.equal(sha1Hex(text), node("sha1", text), `SHA-1 of ${length} bytes`);
    assert.equal(md5Hex(text), node("md5", text), `MD5 of ${length} bytes`);
  }
  for (const text of ["Grüße", "日本語", "😀 emoji"]) {
    assert.equal(sha1Hex(text), node("sha1", text), `SHA-1 of '${text}'`);
    assert.equal(md5Hex(text), node("md5", text), `MD5 of '${text}'`);
  }
});

test("Base64 of the RFC 4648 vectors and of UTF-8 text", () => {
  for (const [text, encoded] of base64Vectors) assert.equal(base64(text), encoded, `Base64 of '${text}'`);
  assert.equal(base64("Grüße"), Buffer.from("Grüße", "utf8").toString("base64"));
});

test("the log-in proof is bound to the challenge and the stored hash", () => {
  const challenge = "abc123";
  const stored = md5Hex("admin" + sha1Hex("secret"));
  const { identity, proof } = loginProof(challenge, "Admin", "secret");
  assert.equal(identity, sha1Hex(challenge + base64("Admin")));
  assert.equal(proof, sha1Hex(challenge + stored));
  assert.notEqual(loginProof("other", "Admin", "secret").proof, proof);
});

console.log(failed ? `${failed} failed` : "all passed");
process.exit(failed ? 1 : 0);
