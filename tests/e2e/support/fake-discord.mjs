// A Discord desktop client for the page tests: the socket discord-ipc-0 in `folder` (the launcher's
// XDG_RUNTIME_DIR). It accepts every handshake, applies every activity, and records the "state"
// texts of the SET_ACTIVITY frames in order ("null" for a clear).
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

function frame(opcode, payload) {
    const body = Buffer.from(JSON.stringify(payload));
    const header = Buffer.alloc(8);
    header.writeUInt32LE(opcode, 0);
    header.writeUInt32LE(body.length, 4);
    return Buffer.concat([header, body]);
}

export async function startFakeDiscord(folder) {
    const socketPath = path.join(folder, 'discord-ipc-0');
    fs.rmSync(socketPath, { force: true });
    const states = [];
    const sockets = new Set();
    const server = net.createServer((socket) => {
        sockets.add(socket);
        socket.on('close', () => sockets.delete(socket));
        socket.on('error', () => {});
        let pending = Buffer.alloc(0);
        socket.on('data', (chunk) => {
            pending = Buffer.concat([pending, chunk]);
            while (pending.length >= 8) {
                const opcode = pending.readUInt32LE(0);
                const length = pending.readUInt32LE(4);
                if (pending.length < 8 + length)
                    return;
                let payload = null;
                try {
                    payload = JSON.parse(pending.subarray(8, 8 + length).toString());
                } catch (_) {
                    payload = null;
                }
                pending = pending.subarray(8 + length);
                if (opcode === 0) {
                    socket.write(frame(1, { cmd: 'DISPATCH', data: { v: 1 }, evt: 'READY', nonce: null }));
                } else if (opcode === 1 && payload?.args && 'activity' in payload.args) {
                    const activity = payload.args.activity;
                    states.push(activity === null ? 'null' : String(activity.state));
                    if (activity !== null)
                        socket.write(frame(1, { cmd: 'SET_ACTIVITY', data: {}, evt: null, nonce: payload.nonce ?? null }));
                }
            }
        });
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(socketPath, resolve);
    });
    return {
        states: () => [...states],
        async stop() {
            for (const socket of sockets)
                socket.destroy();
            await new Promise((resolve) => server.close(resolve));
            fs.rmSync(socketPath, { force: true });
        },
    };
}
