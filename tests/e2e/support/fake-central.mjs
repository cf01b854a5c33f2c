// The fake central service (vtx_fake_central, built beside the launcher) as a process of its own
// for the page tests: point the launcher's VTX_CENTRAL_URL at `url` (and VTX_TEST_OUTSIDE_URLS at
// `outsideUrls`, the fake game vendor beside it), pick scenarios through the control routes, read
// back what the launcher sent. With `packWorld` it also serves the outside of a playable pack (the
// pack host, the game vendor's files, the Java runtime API, the agent publisher; `pack` is the
// pack's catalogue entry, `packRequests()` what reached the pack host). It ends when its standard input closes, so
// it never outlives the test runner that holds the pipe.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

import { programPath } from './launcher.mjs';

export function fakeCentralPath() {
    return process.env.VTX_FAKE_CENTRAL ?? path.join(path.dirname(programPath()), 'tests', 'vtx_fake_central');
}

export async function startFakeCentral({ timeoutMs = 15000, packWorld = false } = {}) {
    const program = fakeCentralPath();
    if (!fs.existsSync(program))
        throw new Error(`no fake central service at ${program} (build vtx_fake_central, or set VTX_FAKE_CENTRAL)`);
    const child = spawn(program, packWorld ? ['--pack-world'] : [], { stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
        stderr += chunk;
    });
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

    const announced = new Promise((resolve, reject) => {
        readline.createInterface({ input: child.stdout }).once('line', (line) => {
            try {
                resolve(JSON.parse(line));
            } catch (_) {
                reject(new Error(`the fake central service printed an unreadable line: ${line}`));
            }
        });
    });
    let timer;
    let announcement;
    try {
        announcement = await Promise.race([
            announced,
            exited.then(({ code, signal }) => {
                throw new Error(`the fake central service ended (${code ?? signal}) before listening:\n${stderr}`);
            }),
            new Promise((_, reject) => {
                timer = setTimeout(() => reject(new Error('the fake central service did not start in time')),
                    timeoutMs);
            }),
        ]);
    } catch (error) {
        child.kill('SIGKILL');
        throw error;
    } finally {
        clearTimeout(timer);
    }
    const base = announcement.url.replace(/\/+$/, '');

    async function control(method, route, body) {
        const init = { method };
        if (body instanceof Uint8Array) {
            init.body = body;
            init.headers = { 'Content-Type': 'application/octet-stream' };
        } else if (body !== undefined) {
            init.body = JSON.stringify(body);
            init.headers = { 'Content-Type': 'application/json' };
        }
        const response = await fetch(`${base}${route}`, init);
        const answer = await response.json();
        if (!response.ok)
            throw new Error(`${method} ${route}: ${response.status} ${JSON.stringify(answer)}`);
        return answer;
    }

    return {
        url: base,
        outsideUrls: announcement.outside_urls,
        pack: announcement.pack,
        packRequests: () => control('GET', '/__fake/pack/requests'),
        // Applies a scenario object (see the control API of vtx_fake_central).
        scenario: (scenario) => control('POST', '/__fake/scenario', scenario),
        reset: () => control('POST', '/__fake/scenario', { reset: true }),
        // The bytes served as the installer download; answers {size, sha256}.
        setInstaller: (bytes) => control('POST', '/__fake/installer', typeof bytes === 'string'
            ? new TextEncoder().encode(bytes)
            : bytes),
        requests: () => control('GET', '/__fake/requests'),
        // The texture uploads, each {kind, parts: [{name, filename, content_type, data (base64)}]}.
        uploads: () => control('GET', '/__fake/uploads'),
        // Players the fake vendor knows: [{name, skin (base64)}]; and the requests it received.
        addVendorPlayers: (players) => control('POST', '/__fake/vendor', { players }),
        vendorRequests: () => control('GET', '/__fake/vendor/requests'),
        clearRequests: () => control('DELETE', '/__fake/requests'),
        // {open, received, tokens} of the WebSocket channel.
        sockets: () => control('GET', '/__fake/ws'),
        push: (event, data) => control('POST', '/__fake/scenario', { push: { event, data } }),
        closeSockets: () => control('POST', '/__fake/scenario', { ws: 'close' }),
        stderr: () => stderr,
        async stop() {
            if (child.exitCode === null && child.signalCode === null) {
                child.stdin.end();
                const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
                await exited;
                clearTimeout(killer);
            }
        },
    };
}
