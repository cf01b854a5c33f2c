// The pages' namespace and command bridge: `VTX.export`/`exportMany` in a script context of Node,
// the bridge bound to the shell's object or replaced by inert substitutes, and one round trip
// through the real browser host, whose answers and errors reach the page unchanged.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';
import { openLauncherPage } from './support/session.mjs';

const loadNamespace = (globals = {}) => loadClassicScripts(['js/vtx-namespace.js'], globals);

describe('VTX.export and VTX.exportMany', () => {
    const first = () => 'first';
    const second = () => 'second';

    // Each case runs `steps` on a fresh namespace, then checks VTX, window and the buckets.
    const cases = [
        {
            name: 'a new name goes on the namespace and, by default, on window',
            steps: (VTX) => VTX.export('alpha', first),
            vtx: { alpha: first }, window: { alpha: first },
        },
        {
            name: 'legacy false leaves window alone',
            steps: (VTX) => VTX.export('alpha', first, { legacy: false }),
            vtx: { alpha: first }, window: { alpha: undefined },
        },
        {
            name: 'an existing window value is never replaced; the namespace takes the new one',
            globals: { alpha: first },
            steps: (VTX) => VTX.export('alpha', second),
            vtx: { alpha: second }, window: { alpha: first },
        },
        {
            name: 'exporting twice: the namespace holds the second, window keeps the first',
            steps: (VTX) => {
                VTX.export('alpha', first);
                VTX.export('alpha', second);
            },
            vtx: { alpha: second }, window: { alpha: first },
        },
        {
            name: 'exportMany with a module fills the top level and creates the bucket on first use',
            steps: (VTX) => {
                VTX.exportMany({ refreshFriends: first, friendsCount: 3 }, { module: 'friends' });
                VTX.export('openChat', second, { module: 'friends', legacy: false });
            },
            vtx: { refreshFriends: first, friendsCount: 3, openChat: second },
            buckets: { friends: { refreshFriends: first, friendsCount: 3, openChat: second } },
            window: { refreshFriends: first, friendsCount: 3, openChat: undefined },
        },
        {
            name: 'exportMany of something that is not an object registers nothing',
            steps: (VTX) => {
                VTX.exportMany(null);
                VTX.exportMany('abc');
            },
            vtx: {}, window: { 0: undefined },
        },
        {
            name: 'a name such as __proto__ is an ordinary entry',
            steps: (VTX) => VTX.export('__proto__', first, { legacy: false }),
            check: (VTX) => {
                assert.equal(Object.getOwnPropertyDescriptor(VTX, '__proto__').value, first);
                assert.equal(typeof VTX.export, 'function');
            },
        },
    ];

    for (const c of cases) {
        test(c.name, () => {
            const ctx = loadNamespace(c.globals);
            const before = new Set(Object.keys(ctx.VTX));
            c.steps(ctx.VTX);
            if (c.vtx) {
                const added = Object.fromEntries(Object.entries(ctx.VTX)
                    .filter(([k]) => !before.has(k) && !(c.buckets && k in c.buckets)));
                assert.deepEqual(added, c.vtx);
            }
            for (const [name, bucket] of Object.entries(c.buckets ?? {}))
                assert.deepEqual({ ...ctx.VTX[name] }, bucket);
            for (const [name, value] of Object.entries(c.window ?? {}))
                assert.equal(ctx[name], value, `window.${name}`);
            c.check?.(ctx.VTX);
        });
    }

    test('an existing VTX object is kept, with its entries', () => {
        const existing = { earlier: 1, friends: { kept: true } };
        const ctx = loadNamespace({ VTX: existing });
        assert.equal(ctx.VTX, existing);
        ctx.VTX.export('later', 2, { module: 'friends' });
        assert.deepEqual({ ...existing.friends }, { kept: true, later: 2 });
        assert.equal(existing.earlier, 1);
    });
});

describe('command bridge in a script context', () => {
    test('bridgeInvoke hands the command and its arguments to the shell unchanged', async () => {
        const calls = [];
        const failure = { code: 'stale_revision', message: 'Revisão desatualizada.' };
        const bridge = {
            invoke(cmd, args) {
                calls.push([cmd, args]);
                return cmd === 'rewards_claim' ? Promise.reject(failure) : Promise.resolve({ cmd });
            },
            listen: () => Promise.resolve(() => {}),
        };
        const ctx = loadNamespace({ __VTX_BRIDGE__: bridge });
        const bytes = new Uint8Array([1, 2]);

        assert.deepEqual(await ctx.bridgeInvoke('get_app_version'), { cmd: 'get_app_version' });
        await ctx.bridgeInvoke('auth_upload_skin', bytes);
        await assert.rejects(ctx.bridgeInvoke('rewards_claim', { campaignId: 'c' }), (e) => e === failure);

        assert.equal(calls[0][0], 'get_app_version');
        assert.equal(JSON.stringify(calls[0][1]), '{}', 'an empty arguments object');
        assert.equal(calls[1][1], bytes);
        assert.deepEqual(calls[2], ['rewards_claim', { campaignId: 'c' }]);
    });

    test('listen is the shell\'s subscription', async () => {
        const seen = [];
        const bridge = {
            invoke: () => Promise.resolve(null),
            listen(event, cb) {
                cb({ event, id: 1, payload: { percent: 5 } });
                return Promise.resolve(() => seen.push('unlisten'));
            },
        };
        const ctx = loadNamespace({ __VTX_BRIDGE__: bridge });
        const unlisten = await ctx.binding('listen')('install_progress', (e) => seen.push(e.payload.percent));
        unlisten();
        assert.deepEqual(seen, [5, 'unlisten']);
    });

    for (const [name, bridge] of [['without a shell object', undefined], ['with an incomplete one', { listen: 1 }]]) {
        test(`${name}: commands reject naming the command, events never arrive`, async () => {
            const ctx = loadNamespace(bridge ? { __VTX_BRIDGE__: bridge } : {});
            await assert.rejects(ctx.bridgeInvoke('get_settings'), (e) => {
                assert.ok(e instanceof ctx.binding('Error'));
                assert.match(e.message, /get_settings/);
                assert.match(e.message, /não está disponível fora do aplicativo/);
                return true;
            });
            await assert.rejects(ctx.binding('invoke')('open_url', { url: 'x' }), /open_url/);
            let called = false;
            const unlisten = await ctx.binding('listen')('install_progress', () => {
                called = true;
            });
            assert.equal(typeof unlisten, 'function');
            unlisten();
            // The stand-in keeps no hold of the callback; a turn of the event loop shows it did not
            // call it on the way either.
            await new Promise((resolve) => setImmediate(resolve));
            assert.equal(called, false);
        });
    }
});

describe('command bridge in the launcher', () => {
    let watched;

    before(async () => {
        watched = await openLauncherPage({ env: { VTX_CENTRAL_URL: 'http://127.0.0.1:9/' } });
    });

    after(async () => {
        await watched?.close();
    });

    test('answers and errors of the back end arrive as they were sent', async () => {
        const got = await watched.page.evaluate(async () => {
            const outcome = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err }));
            return {
                version: await outcome(bridgeInvoke('get_app_version')),
                central: await outcome(bridgeInvoke('get_central_url')),
                unknown: await outcome(bridgeInvoke('no_such_command')),
                direct: await outcome(invoke('get_build_profile', {})),
            };
        });
        assert.deepEqual(got.version, { ok: '2.0.11' });
        assert.deepEqual(got.central, { ok: 'http://127.0.0.1:9' });
        assert.deepEqual(got.unknown, { err: 'Command no_such_command not found' });
        assert.deepEqual(got.direct, { ok: 'client' });
    });
});
