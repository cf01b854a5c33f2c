// The real-time channel of js/account/05-realtime.js: the WebSocket to the central service, its keep-alive, the
// silence limit, the reconnects and the fan-out of notices as window events. The channel's logic
// runs in a script context of Node with a stand-in socket and shortened periods; the channel on
// the launcher's page then talks to the fake central service.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';
import { fakeBridge, openHookedPage } from './support/doubles.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { until } from './support/wait.mjs';

// Values made in the script context are compared here as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));

// Timer functions that keep count of the timers still to fire, so that a test can tell when
// nothing is left that could ever run.
const everyTimerSet = new Set();
function countedTimers() {
    const live = new Set();
    everyTimerSet.add(live);
    return {
        live,
        setTimeout(fn, ms, ...args) {
            const handle = setTimeout(() => {
                live.delete(handle);
                fn(...args);
            }, ms);
            live.add(handle);
            return handle;
        },
        clearTimeout(handle) {
            live.delete(handle);
            clearTimeout(handle);
        },
        setInterval(fn, ms, ...args) {
            const handle = setInterval(fn, ms, ...args);
            live.add(handle);
            return handle;
        },
        clearInterval(handle) {
            live.delete(handle);
            clearInterval(handle);
        },
    };
}

// A test that fails midway leaves its channel's keep-alive and reconnects running; they are
// stopped after each test, so that the file still ends.
afterEach(() => {
    for (const live of everyTimerSet) {
        for (const handle of live)
            clearTimeout(handle);
        live.clear();
    }
    everyTimerSet.clear();
});

// Loads the namespace and core with a socket stand-in. `scale` shortens every period of the
// channel (0.01: keep-alive 300 ms, silence 900 ms, reconnect 50 ms). With `answerPings` the
// service answers every keep-alive frame with a PONG.
function loadChannel({ answers = {}, scale = 0.01, player = null, autoOpen = true, answerPings = false } = {}) {
    const sockets = [];
    const timers = countedTimers();
    class FakeWebSocket {
        static CONNECTING = 0;
        static OPEN = 1;
        static CLOSING = 2;
        static CLOSED = 3;

        constructor(url) {
            this.url = url;
            this.readyState = FakeWebSocket.CONNECTING;
            this.sent = [];
            this.sentAt = [];
            this.createdAt = Date.now();
            this.openedAt = null;
            this.closeCalledAt = null;
            this.closedAt = null;
            sockets.push(this);
            if (autoOpen)
                timers.setTimeout(() => this.serverOpen(), 0);
        }

        send(data) {
            if (this.readyState !== FakeWebSocket.OPEN)
                throw new Error('not open');
            this.sent.push(data);
            this.sentAt.push(Date.now());
            if (answerPings)
                timers.setTimeout(() => this.receive({ event: 'PONG' }), 0);
        }

        close() {
            if (this.readyState >= FakeWebSocket.CLOSING)
                return;
            this.closeCalledAt = Date.now();
            this.readyState = FakeWebSocket.CLOSING;
            timers.setTimeout(() => this.serverClose(), 0);
        }

        // The service's side.
        serverOpen() {
            if (this.readyState !== FakeWebSocket.CONNECTING)
                return;
            this.readyState = FakeWebSocket.OPEN;
            this.openedAt = Date.now();
            this.onopen?.({});
        }

        receive(frame) {
            this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
        }

        serverClose() {
            if (this.readyState === FakeWebSocket.CLOSED)
                return;
            this.readyState = FakeWebSocket.CLOSED;
            this.closedAt = Date.now();
            this.onclose?.({});
        }
    }

    const events = [];
    const warnings = [];
    const syncs = [];
    const avatars = [];
    const bridge = fakeBridge({ get_central_url: 'http://127.0.0.1:8200/', auth_get_session: null, ...answers });
    let pendingCalls = 0;
    const answer = bridge.invoke.bind(bridge);
    bridge.invoke = (cmd, args) => {
        pendingCalls += 1;
        const done = () => {
            pendingCalls -= 1;
        };
        const reply = answer(cmd, args);
        reply.then(done, done);
        return reply;
    };
    const quiet = () => {};
    const ctx = loadClassicScripts(['js/vtx-namespace.js', 'js/core.js', 'js/account/05-realtime.js'], {
        __VTX_BRIDGE__: bridge,
        setTimeout: timers.setTimeout,
        clearTimeout: timers.clearTimeout,
        setInterval: timers.setInterval,
        clearInterval: timers.clearInterval,
        __VTX_TEST_TIME_SCALE__: scale,
        WebSocket: FakeWebSocket,
        CustomEvent: class {
            constructor(type, init) {
                this.type = type;
                this.detail = init && 'detail' in init ? init.detail : null;
            }
        },
        dispatchEvent: (event) => {
            events.push({ type: event.type, detail: plain(event.detail ?? null) });
            return true;
        },
        console: { log: quiet, info: quiet, error: quiet, warn: (...args) => warnings.push(String(args[0])) },
        vtxCurrentPlayer: player,
        // The features the notices reach, as their modules publish them.
        VTX: {
            auth: {
                syncCurrentPlayerState: (options) => {
                    syncs.push(plain(options));
                    return Promise.resolve(null);
                },
            },
            miniAvatarSurfaces: { refreshAllPlayerAvatars: (...args) => avatars.push(plain(args)) },
        },
    });
    // No timer left and no command unanswered: the channel can do nothing more, ever. (Checked
    // between event-loop turns, so every continuation of an answer has run.)
    const idle = () => timers.live.size === 0 && pendingCalls === 0;
    return { ctx, bridge, sockets, events, warnings, syncs, avatars, idle };
}

describe('real-time channel', () => {
    test('the address turns the central base into ws or wss and encodes the token', async () => {
        const cases = [
            ['http://127.0.0.1:8200/', 'a/b ç', 'ws://127.0.0.1:8200/ws?token=a%2Fb%20%C3%A7'],
            ['HTTPS://central.example.com.br', 'tok&x=1', 'wss://central.example.com.br/ws?token=tok%26x%3D1'],
        ];
        for (const [base, token, url] of cases) {
            const channel = loadChannel({ answers: { get_central_url: base } });
            await channel.ctx.connectCentralWebSocket(token);
            assert.deepEqual(channel.sockets.map((s) => s.url), [url], base);
            channel.ctx.disconnectCentralWebSocket();
        }
    });

    test('one socket at most; no token opens nothing; the operation is registered on the namespace', async () => {
        const channel = loadChannel({ autoOpen: false });
        await channel.ctx.connectCentralWebSocket('');
        await channel.ctx.connectCentralWebSocket(null);
        assert.equal(channel.sockets.length, 0);
        await Promise.all([channel.ctx.connectCentralWebSocket('t'), channel.ctx.connectCentralWebSocket('t')]);
        await channel.ctx.connectCentralWebSocket('t');
        assert.equal(channel.sockets.length, 1, 'a connecting socket counts as the current one');
        channel.sockets[0].serverOpen();
        await channel.ctx.connectCentralWebSocket('t');
        assert.equal(channel.sockets.length, 1);
        assert.equal(channel.ctx.VTX.connectCentralWebSocket, channel.ctx.connectCentralWebSocket);
        channel.ctx.disconnectCentralWebSocket();
    });

    test('notices fan out as window events; PONG and frames without a kind only count or are dropped', async () => {
        const channel = loadChannel();
        await channel.ctx.connectCentralWebSocket('t');
        await until(() => channel.events.length === 1, 'the connected event');
        assert.deepEqual(channel.events, [{ type: 'vtx:ws:connected', detail: null }]);
        const socket = channel.sockets[0];
        const lastMessage = () => channel.ctx.binding('_wsLastPongAt');

        const opened = lastMessage();
        await until(() => Date.now() > opened, 'the clock to move on');
        socket.receive({ data: 1 });
        socket.receive('[1, 2]');
        socket.receive({ event: '' });
        assert.equal(lastMessage(), opened, 'a frame without a kind is no sign of life');
        socket.receive('{not json');
        assert.deepEqual(channel.warnings, ['[VTX Real-Time WS Message Error]']);
        socket.receive({ event: 'PONG' });
        assert.ok(lastMessage() > opened, 'PONG is a sign of life');

        socket.receive({ event: 'NEW_MESSAGE', data: { id: 5, text: 'oi' } });
        socket.receive({ event: 'CHAT_CLEARED' });
        assert.deepEqual(channel.events.slice(1), [
            { type: 'vtx:ws_event', detail: { event: 'NEW_MESSAGE', data: { id: 5, text: 'oi' } } },
            { type: 'vtx:ws:NEW_MESSAGE', detail: { id: 5, text: 'oi' } },
            { type: 'vtx:ws_event', detail: { event: 'CHAT_CLEARED' } },
            { type: 'vtx:ws:CHAT_CLEARED', detail: null },
        ]);
        assert.equal(socket.readyState, 1, 'bad frames leave the connection open');
        channel.ctx.disconnectCentralWebSocket();
    });

    test('the two player notices re-read the signed-in player only when they concern it', async () => {
        const all = { refreshAvatars: true, refreshCosmetics: true, refreshFriends: true };
        const cases = [
            [{ event: 'PLAYER_STATE_UPDATED', data: { changed_fields: ['skin'] } },
                [{ reason: 'player_state_updated', refreshAvatars: true, refreshCosmetics: false, refreshFriends: false }], []],
            [{ event: 'PLAYER_STATE_UPDATED', data: { player_id: '7', changed_fields: ['cosmetics', 'role'], reason: 'loja' } },
                [{ reason: 'loja', refreshAvatars: false, refreshCosmetics: true, refreshFriends: true }], []],
            [{ event: 'PLAYER_STATE_UPDATED', data: { player_id: 0, changed_fields: 'avatar' } },
                [{ reason: 'player_state_updated', refreshAvatars: false, refreshCosmetics: false, refreshFriends: false }], []],
            [{ event: 'PLAYER_STATE_UPDATED' },
                [{ reason: 'player_state_updated', refreshAvatars: false, refreshCosmetics: false, refreshFriends: false }], []],
            [{ event: 'PLAYER_STATE_UPDATED', data: { player_id: 8, changed_fields: ['badges'] } }, [], []],
            [{ event: 'USER_PROFILE_UPDATED', data: { uuid: 'abc-DEF', username: 'Zé' } },
                [{ reason: 'user_profile_updated', ...all }], [['abc-DEF', 'Zé']]],
            [{ event: 'USER_PROFILE_UPDATED', data: { player_id: 7 } }, [{ reason: 'user_profile_updated', ...all }], [[null, null]]],
            [{ event: 'USER_PROFILE_UPDATED', data: { uuid: 'other', player_id: 9 } }, [], []],
            [{ event: 'USER_PROFILE_UPDATED' }, [], []],
        ];
        const channel = loadChannel({ player: { id: 7, uuid: 'ABC-def' } });
        await channel.ctx.connectCentralWebSocket('t');
        await until(() => channel.sockets[0]?.readyState === 1, 'the socket to open');
        for (const [notice, syncs, avatars] of cases) {
            channel.syncs.length = 0;
            channel.avatars.length = 0;
            channel.events.length = 0;
            channel.sockets[0].receive(notice);
            assert.deepEqual(channel.syncs, syncs, JSON.stringify(notice));
            assert.deepEqual(channel.avatars, avatars, JSON.stringify(notice));
            assert.deepEqual(channel.events.map((e) => e.type), ['vtx:ws_event', `vtx:ws:${notice.event}`]);
        }
        channel.ctx.disconnectCentralWebSocket();
    });

    test('keep-alive pings; a silent service is closed at the first tick past the limit, then reopened', async () => {
        // Keep-alive 300 ms, silence limit 900 ms, reconnect 50 ms: room for late timers on a loaded
        // machine, which would otherwise be taken for silence.
        const channel = loadChannel({ scale: 0.01, answers: { auth_get_session: { access_token: 'renewed' } } });
        await channel.ctx.connectCentralWebSocket('first');
        await until(() => channel.sockets[0]?.readyState === 1, 'the socket to open');
        const socket = channel.sockets[0];
        await until(() => channel.sockets.length === 2, 'the reconnect', 10000);
        assert.ok(socket.sent.length >= 1, 'no keep-alive frame before the close');
        assert.deepEqual([...new Set(socket.sent)], ['{"type":"PING"}']);
        // Closed at the first tick past the limit: never before it, and every tick that came earlier
        // (each sent a ping) was still within it. The page's own ticks are the measure, so a late
        // timer on a loaded machine only moves them all.
        const silentFor = socket.closeCalledAt - socket.openedAt;
        assert.ok(silentFor >= 898, `closed after ${silentFor} ms of silence`);
        const pingsAt = socket.sentAt.map((at) => at - socket.openedAt);
        assert.ok(pingsAt.every((at) => at <= 905), `pings at ${pingsAt} ms, the limit is 900 ms`);
        const after = channel.sockets[1].createdAt - socket.closeCalledAt;
        assert.ok(after >= 48, `reopened ${after} ms after the close`);
        assert.match(channel.sockets[1].url, /token=renewed$/);
        channel.ctx.disconnectCentralWebSocket();

        // A service that answers every ping is never closed for silence: the keep-alive goes on
        // for ticks well past the limit (six ticks are 1.8 s, twice the 900 ms limit).
        const talking = loadChannel({ scale: 0.01, answerPings: true });
        await talking.ctx.connectCentralWebSocket('t');
        await until(() => talking.sockets[0]?.readyState === 1, 'the socket to open');
        const answered = talking.sockets[0];
        await until(() => answered.sent.length >= 6 || answered.readyState !== 1, 'six keep-alive ticks', 10000);
        assert.equal(answered.readyState, 1);
        assert.equal(talking.sockets.length, 1);
        talking.ctx.disconnectCentralWebSocket();
    });

    test('a close by the service reconnects after the delay with the token read again', async () => {
        const channel = loadChannel({ scale: 0.01, answers: { auth_get_session: { access_token: 'second' } } });
        await channel.ctx.connectCentralWebSocket('first');
        await until(() => channel.sockets[0]?.readyState === 1, 'the socket to open');
        channel.sockets[0].serverClose();
        await until(() => channel.sockets.length === 2, 'the reconnect');
        const delay = channel.sockets[1].createdAt - channel.sockets[0].closedAt;
        assert.ok(delay >= 48, `reconnected ${delay} ms after the close`);
        assert.match(channel.sockets[1].url, /token=second$/);
        assert.deepEqual(channel.bridge.commands().filter((c) => c === 'auth_get_session'), ['auth_get_session']);
        channel.ctx.disconnectCentralWebSocket();
    });

    test('the reconnects end without a stored login, and retry while the login cannot be read', async () => {
        const signedOut = loadChannel({ scale: 0.002 });
        await signedOut.ctx.connectCentralWebSocket('t');
        await until(() => signedOut.sockets[0]?.readyState === 1, 'the socket to open');
        signedOut.sockets[0].serverClose();
        await until(signedOut.idle, 'the reconnect to give up');
        assert.equal(signedOut.sockets.length, 1);
        assert.equal(signedOut.bridge.commands().filter((c) => c === 'auth_get_session').length, 1);

        let reads = 0;
        const failing = loadChannel({
            scale: 0.002,
            answers: {
                auth_get_session: () => {
                    reads += 1;
                    if (reads < 3)
                        throw 'Keyring indisponivel: ocupado';
                    return { access_token: 'back' };
                },
            },
        });
        await failing.ctx.connectCentralWebSocket('t');
        await until(() => failing.sockets[0]?.readyState === 1, 'the socket to open');
        failing.sockets[0].serverClose();
        await until(() => failing.sockets.length === 2, 'the reconnect after two failed reads');
        assert.equal(reads, 3);
        assert.deepEqual(failing.warnings, Array(2).fill('[VTX Real-Time WS] Falha ao reconectar:'));
        failing.ctx.disconnectCentralWebSocket();

        // No central address yet: the attempt goes round the reconnect path until one is known.
        let asked = 0;
        const noAddress = loadChannel({
            scale: 0.002,
            answers: {
                get_central_url: () => (++asked < 3 ? '' : 'http://127.0.0.1:8200'),
                auth_get_session: { access_token: 't' },
            },
        });
        await noAddress.ctx.connectCentralWebSocket('t');
        await until(() => noAddress.sockets.length === 1, 'a socket once the address is known');
        assert.equal(asked, 3);
        noAddress.ctx.disconnectCentralWebSocket();
    });

    test('a disconnect wins over the close that follows and over a reconnect reading the login', async () => {
        const channel = loadChannel({ scale: 0.002, answers: { auth_get_session: { access_token: 't' } } });
        await channel.ctx.connectCentralWebSocket('t');
        await until(() => channel.sockets[0]?.readyState === 1, 'the socket to open');
        channel.ctx.disconnectCentralWebSocket();
        await until(channel.idle, 'the channel to come to rest');
        assert.equal(channel.sockets[0].readyState, 3);
        assert.equal(channel.sockets.length, 1);
        assert.ok(!channel.bridge.commands().includes('auth_get_session'));

        let release;
        const held = loadChannel({
            scale: 0.002,
            answers: { auth_get_session: () => new Promise((resolve) => { release = resolve; }) },
        });
        await held.ctx.connectCentralWebSocket('t');
        await until(() => held.sockets[0]?.readyState === 1, 'the socket to open');
        held.sockets[0].serverClose();
        await until(() => release !== undefined, 'the reconnect to read the login');
        held.ctx.disconnectCentralWebSocket();
        release({ access_token: 't' });
        await until(held.idle, 'the reconnect to end');
        assert.equal(held.sockets.length, 1);

        // The next sign-in opens the channel again.
        await held.ctx.connectCentralWebSocket('new');
        assert.equal(held.sockets.length, 2);
        held.ctx.disconnectCentralWebSocket();
    });
});

describe('real-time channel on the launcher page', () => {
    let central;
    let session;
    const token = 'tok/é 1';
    // Keep-alive 1.2 s, reconnect 200 ms.
    const scale = 0.04;

    before(async () => {
        // The fake listens on a port of its own, straight as the central address in force: the
        // page's policy must let its WebSocket through, with nothing bypassed or forwarded.
        central = await startFakeCentral();
        session = await openHookedPage({
            env: { VTX_CENTRAL_URL: central.url },
            // The stored login as the back end's session store will answer it.
            answers: { auth_get_session: { ok: { access_token: token, token_type: 'bearer' } } },
            timeScale: scale,
        });
        await session.page.waitForFunction(() => !document.body.classList.contains('boot-update-active'));
        // The start-up's sign-in step has run (this stored login has no player, so it ends on the
        // sign-in screen and closes the channel) once the version label is asked for.
        await until(async () => (await session.calls('get_app_version')).length > 0, 'the end of the start-up', 15000);
    });

    after(async () => {
        await session?.close();
        await central?.stop();
    });

    async function waitForSockets(open, what) {
        let state;
        await until(async () => (state = await central.sockets()).open === open,
            () => `${what} (${JSON.stringify(state)})`, 5000, 10);
        return state;
    }

    test('connects with the stored token, pings, fans notices out and reconnects after a close', async () => {
        const { page } = session;
        // The page runs under the launcher's policy, so the socket below gets through only when
        // the policy names the fake's address.
        const served = session.responses.find((r) => r.request().resourceType() === 'document');
        assert.match((await served.allHeaders())['content-security-policy'] ?? '', /connect-src 'self'/);
        const urls = [];
        page.on('websocket', (ws) => {
            if (ws.url().includes('/ws?'))
                urls.push(ws.url());
        });
        await page.evaluate(() => {
            // The page's sockets, for the sign-out below to wait for the last one's close.
            const PageSocket = window.WebSocket;
            window.__sockets = [];
            window.WebSocket = class extends PageSocket {
                constructor(...args) {
                    super(...args);
                    window.__sockets.push(this);
                }
            };
            window.__seen = [];
            for (const name of ['vtx:ws:connected', 'vtx:ws_event', 'vtx:ws:CHAT_ANNOUNCEMENT', 'vtx:ws:PONG'])
                window.addEventListener(name, (e) => window.__seen.push({ type: e.type, detail: e.detail ?? null }));
        });

        // As the sign-in code does once a stored login is restored.
        await page.evaluate(async () => {
            const stored = await bridgeInvoke('auth_get_session');
            await connectCentralWebSocket(stored.access_token);
        });
        let state = await waitForSockets(1, 'the socket');
        assert.deepEqual(state.tokens, [token]);
        await until(() => urls.length > 0, 'the socket seen by the browser');
        assert.deepEqual(urls, [`${central.url.replace(/^http:/, 'ws:')}/ws?token=${encodeURIComponent(token)}`]);

        await until(async () => (await central.sockets()).received.includes('{"type":"PING"}'),
            'the keep-alive frame', 5000, 50);

        const announcement = { text: 'Evento hoje às 20h', sender: 'Equipe' };
        await central.push('CHAT_ANNOUNCEMENT', announcement);
        await page.waitForFunction(() => window.__seen.some((e) => e.type === 'vtx:ws:CHAT_ANNOUNCEMENT'));
        const seen = await page.evaluate(() => window.__seen);
        assert.deepEqual(seen, [
            { type: 'vtx:ws:connected', detail: null },
            { type: 'vtx:ws_event', detail: { event: 'CHAT_ANNOUNCEMENT', data: announcement } },
            { type: 'vtx:ws:CHAT_ANNOUNCEMENT', detail: announcement },
        ], 'the PONG answers to the pings fire nothing');

        // The back end renewed the token meanwhile: the reconnect reads it again.
        await session.setAnswer('auth_get_session', { ok: { access_token: 'renovado' } });
        const closedAt = Date.now();
        await central.closeSockets();
        await waitForSockets(0, 'the close');
        state = await waitForSockets(1, 'the reconnect');
        const delay = Date.now() - closedAt;
        assert.ok(delay >= 5000 * scale - 20, `reconnected after ${delay} ms`);
        assert.deepEqual(state.tokens, [token, 'renovado']);
        await page.waitForFunction(() => window.__seen.filter((e) => e.type === 'vtx:ws:connected').length === 2);

        // Signing out closes the channel for good. A reconnect would be scheduled by the channel's
        // own close handler and would first read the stored login; a timer of the channel's own
        // reconnect delay, started after that handler, fires after such a reconnect would have.
        const readsBefore = (await session.calls('auth_get_session')).length;
        await page.evaluate(async () => {
            const socket = window.__sockets.at(-1);
            const closed = new Promise((resolve) => socket.addEventListener('close', resolve, { once: true }));
            disconnectCentralWebSocket();
            await closed;
            // The channel's reconnect delay (5 s before the test's scale).
            await new Promise((resolve) => setTimeout(resolve, vtxPeriod(5000)));
        });
        await waitForSockets(0, 'the sign-out close');
        assert.equal((await session.calls('auth_get_session')).length, readsBefore, 'no reconnect after the sign-out');
        assert.equal((await central.sockets()).open, 0);
        assert.deepEqual(session.problems, []);
    });
});
