// The smallest Node server that answers like the agent's /v1/gui-health, for a
// side-by-side throughput figure. Listens on a free loopback port and writes the
// port to the file named by its first argument.
'use strict';
const http = require('http');
const fs = require('fs');

const body = JSON.stringify({ ok: true, version: '1.6.42' }) + '\n';
const server = http.createServer((req, res) => {
  res.writeHead(200, {
    'Content-Type': 'application/json; charset=utf-8',
    'Cache-Control': 'no-store',
    'Content-Length': Buffer.byteLength(body),
  });
  res.end(body);
});
server.keepAliveTimeout = 30000;
server.listen(0, '127.0.0.1', () => {
  const file = process.argv[2];
  fs.writeFileSync(file + '.tmp', String(server.address().port) + '\n');
  fs.renameSync(file + '.tmp', file);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
