// The game server status against a maintained implementation of the game's server side
// (minecraft-protocol's createServer), with the server taken from the catalogue that the launcher
// fetched from the fake central service: the commands through the browser host's bridge.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import mc from 'minecraft-protocol';

import { startFakeCentral } from './support/fake-central.mjs';
import { startLauncher } from './support/launcher.mjs';

function startGameServer({ maxPlayers }) {
    const server = mc.createServer({
        'online-mode': false,
        host: '127.0.0.1',
        port: 0,
        version: '1.7.10',
        maxPlayers,
        motd: 'Rede VTX',
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.once('listening', () => resolve(server));
    });
}

describe('get_server_status against a game server', () => {
    let central;
    let host;
    let server;
    let port;

    async function call(cmd, args = {}) {
        const response = await fetch(new URL('__vtx/invoke', host.url), {
            method: 'POST',
            headers: { Authorization: `Bearer ${host.token}` },
            body: JSON.stringify({ cmd, args }),
        });
        return response.json();
    }

    before(async () => {
        server = await startGameServer({ maxPlayers: 42 });
        port = server.socketServer.address().port;
        central = await startFakeCentral();
        await central.scenario({
            manifest: {
                packs: [{ id: 'gravemire', name: 'Gravemire Ascent', version: '2.0.0', server_id: 'vtx-primary' }],
                servers: [
                    { id: 'outro', name: 'Outro', address: '127.0.0.1', port: 1 },
                    { id: 'vtx-primary', name: 'VTX', address: ' 127.0.0.1 ', port, whitelist: false },
                ],
            },
        });
        host = await startLauncher({ env: { VTX_CENTRAL_URL: central.url } });
    });

    after(async () => {
        await host?.stop();
        await central?.stop();
        server?.close();
    });

    test('the catalogue names the server, and the server answers its status', async () => {
        const catalogue = await call('fetch_manifest');
        assert.equal(catalogue.ok.packs[0].server_id, 'vtx-primary');

        const status = await call('get_server_status', { packId: 'gravemire' });
        const { latency_ms: latency, ...rest } = status.ok;
        assert.deepEqual(rest, {
            pack_id: 'gravemire',
            server_id: 'vtx-primary',
            name: 'VTX',
            address: ' 127.0.0.1 ',
            port,
            online: true,
            whitelist: false,
            players_online: 0,
            players_max: 42,
        });
        assert.equal(typeof latency, 'number');
    });

    test('a server that has gone is offline', async () => {
        await new Promise((resolve) => {
            server.once('close', resolve);
            server.close();
        });
        server = null;
        const status = await call('get_server_status', { packId: 'gravemire' });
        assert.equal(status.ok.online, false);
        assert.equal(status.ok.players_max, 0);
        assert.equal(status.ok.latency_ms, null);
    });
});
