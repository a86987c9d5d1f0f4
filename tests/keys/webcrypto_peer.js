// The web application's side of a key file, on WebCrypto (Node's implementation).
//   open <file> <pin> <challenge> <signature>  unlock a key file, check its private key
//       against its public key, verify a signature; prints the unlock material
//   create <file> <pin> <key_uid>              build a key file as the web application does;
//       prints the unlock material
//   verify <file> <challenge> <signature>      verify a signature with the file's public key
//   derive <file> <pin>                        prints the unlock material the web application
//       derives from the PIN and the file's salt and iteration count
//   pbkdf2 <pin> <salt> <iterations>           prints the milliseconds of one derivation
'use strict';
const { webcrypto } = require('node:crypto');
const fs = require('node:fs');
const { subtle } = webcrypto;

const AAD = 'VORLA-VLKEY-V1';
const enc = new TextEncoder();
const b64u = (bytes) => Buffer.from(bytes).toString('base64url');
const unb64u = (text) => new Uint8Array(Buffer.from(text, 'base64url'));

function fail(message) {
  console.error(message);
  process.exit(1);
}

async function deriveUnlock(pin, salt, iterations) {
  const base = await subtle.importKey('raw', enc.encode(pin), 'PBKDF2', false, ['deriveBits']);
  return new Uint8Array(await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base, 256));
}

async function publicKey(file) {
  return subtle.importKey('spki', unb64u(file.public_key_spki), { name: 'ECDSA', namedCurve: 'P-256' }, true, ['verify']);
}

async function verify(file, challenge, signature) {
  const key = await publicKey(file);
  return subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, key, unb64u(signature), enc.encode(challenge));
}

function readKeyFile(path) {
  const text = fs.readFileSync(path, 'utf8');
  if (text.endsWith('\n')) fail('key file ends with a line feed');
  const file = JSON.parse(text);
  const order = ['format', 'version', 'key_uid', 'key_type', 'public_key_spki', 'crypto', 'encrypted_private_jwk'];
  if (JSON.stringify(Object.keys(file)) !== JSON.stringify(order)) fail('member order: ' + Object.keys(file));
  if (JSON.stringify(file, null, 2) !== text) fail('key file is not in the two-space layout');
  return file;
}

async function open(path, pin, challenge, signature) {
  const file = readKeyFile(path);
  const c = file.crypto;
  if (c.kdf !== 'PBKDF2-SHA-256' || c.cipher !== 'AES-256-GCM' || c.curve !== 'P-256') fail('crypto parameters');
  const unlock = await deriveUnlock(pin, unb64u(c.salt), c.iterations);
  const aesKey = await subtle.importKey('raw', unlock, 'AES-GCM', false, ['decrypt']);
  const plain = new Uint8Array(await subtle.decrypt(
    { name: 'AES-GCM', iv: unb64u(c.iv), additionalData: enc.encode(c.aad || AAD), tagLength: 128 },
    aesKey, unb64u(file.encrypted_private_jwk)));
  if (plain.length !== 176) fail('JWK is ' + plain.length + ' bytes');
  const jwk = JSON.parse(Buffer.from(plain).toString('utf8'));
  if (JSON.stringify(Object.keys(jwk)) !== '["kty","crv","x","y","d"]') fail('JWK order: ' + Object.keys(jwk));
  const privateKey = await subtle.importKey('jwk', jwk, { name: 'ECDSA', namedCurve: 'P-256' }, false, ['sign']);
  const pub = await subtle.exportKey('jwk', await publicKey(file));
  if (pub.x !== jwk.x || pub.y !== jwk.y) fail('private key does not belong to the public key');
  // The private key must also sign for the file's public key.
  const probe = enc.encode('probe');
  const probeSig = await subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, privateKey, probe);
  if (!(await subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, await publicKey(file), probeSig, probe))) {
    fail('private key does not sign for the public key');
  }
  if (!(await verify(file, challenge, signature))) fail('signature does not verify');
  console.log(b64u(unlock));
}

async function create(path, pin, keyUid) {
  const pair = await subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, true, ['sign', 'verify']);
  const exported = await subtle.exportKey('jwk', pair.privateKey);
  // WebCrypto's own member order differs: the file holds the compact form in this order.
  const jwkText = JSON.stringify({ kty: exported.kty, crv: exported.crv, x: exported.x, y: exported.y, d: exported.d });
  const spki = new Uint8Array(await subtle.exportKey('spki', pair.publicKey));
  const salt = webcrypto.getRandomValues(new Uint8Array(16));
  const iv = webcrypto.getRandomValues(new Uint8Array(12));
  const unlock = await deriveUnlock(pin, salt, 310000);
  const aesKey = await subtle.importKey('raw', unlock, 'AES-GCM', false, ['encrypt']);
  const sealed = await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: enc.encode(AAD), tagLength: 128 },
    aesKey, enc.encode(jwkText));
  const file = {
    format: 'VORLA-VLKEY',
    version: 1,
    key_uid: keyUid,
    key_type: 'portable-p256',
    public_key_spki: b64u(spki),
    crypto: {
      curve: 'P-256', signature: 'ECDSA-SHA-256-P1363', cipher: 'AES-256-GCM', kdf: 'PBKDF2-SHA-256',
      iterations: 310000, salt: b64u(salt), iv: b64u(iv), aad: AAD,
    },
    encrypted_private_jwk: b64u(new Uint8Array(sealed)),
  };
  fs.writeFileSync(path, JSON.stringify(file, null, 2));
  console.log(b64u(unlock));
}

async function pbkdf2(pin, salt, iterations) {
  await deriveUnlock(pin, unb64u(salt), Number(iterations));  // warm-up
  const start = performance.now();
  await deriveUnlock(pin, unb64u(salt), Number(iterations));
  console.log((performance.now() - start).toFixed(3));
}

async function main() {
  const [command, ...args] = process.argv.slice(2);
  if (command === 'open' && args.length === 4) return open(...args);
  if (command === 'create' && args.length === 3) return create(...args);
  if (command === 'verify' && args.length === 3) {
    if (!(await verify(readKeyFile(args[0]), args[1], args[2]))) fail('signature does not verify');
    return console.log('ok');
  }
  if (command === 'derive' && args.length === 2) {
    const file = readKeyFile(args[0]);
    return console.log(b64u(await deriveUnlock(args[1], unb64u(file.crypto.salt), file.crypto.iterations)));
  }
  if (command === 'pbkdf2' && args.length === 3) return pbkdf2(...args);
  fail('usage: open|create|verify|derive|pbkdf2 ...');
}

main().catch((e) => fail(String(e && e.stack || e)));
