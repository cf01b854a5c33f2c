// The baseline of the bridge benchmark: a bare Node http server that answers the bridge's call path
// as the launcher's browser host does: a bearer token checked, the JSON call read, and the answer
// {"ok":"VERSION"} with the same headers. It prints {"url":"http://127.0.0.1:PORT/"} once listening
// and runs until it is killed.
//
//   node bench/bridge/node_server.mjs TOKEN VERSION
import http from 'node:http';

const [token, version] = process.argv.slice(2);
if (!token || !version) {
    console.error('usage: node_server.mjs TOKEN VERSION');
    process.exit(2);
}
const expected = `Bearer ${token}`;
const answer = JSON.stringify({ ok: version });

const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
        if (req.url !== '/__vtx/invoke' || req.method !== 'POST' || req.headers.authorization !== expected) {
            res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
            res.end('not found\n');
            return;
        }
        let call;
        try {
            call = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch (_) {
            call = null;
        }
        if (!call || call.cmd !== 'get_app_version') {
            res.writeHead(200, { 'Content-Type': 'application/json' });
            res.end(JSON.stringify({ err: `Command ${call && call.cmd} not found` }));
            return;
        }
        res.writeHead(200, { Server: 'Vantorix', 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
        res.end(answer);
    });
});
server.keepAliveTimeout = 10000;
server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`${JSON.stringify({ url: `http://127.0.0.1:${server.address().port}/` })}\n`);
});
