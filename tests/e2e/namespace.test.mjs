// The pages' namespace and command bridge: `VTX.export`/`exportMany`, the feature modules'
// `VTX.exportModule` and `VTX.module` handles and `VTX.errorText` in a script context of Node,
// the bridge bound to the shell's object or replaced by inert substitutes, and one round trip
// through the real browser host, whose answers and errors reach the page unchanged.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';
import { loadSignedInFeatures, openLauncherPage } from './support/session.mjs';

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

describe('feature modules: VTX.exportModule and VTX.module', () => {
    test('a module publishes into its bucket and the namespace, and on window the names it lists', () => {
        const ctx = loadNamespace({ refreshHome: 'older' });
        const refreshHome = () => 'home';
        const openChat = () => 'chat';
        ctx.VTX.exportModule('packs', { refreshHome });
        ctx.VTX.exportModule('chat', { openChat }, { onWindow: [] });
        ctx.VTX.exportModule('store', {});
        assert.equal(ctx.VTX.packs.refreshHome, refreshHome);
        assert.equal(ctx.VTX.refreshHome, refreshHome);
        assert.equal(ctx.refreshHome, refreshHome, 'a module replaces what window held under its name');
        assert.equal(ctx.VTX.chat.openChat, openChat);
        assert.equal(ctx.openChat, undefined);
        assert.deepEqual({ ...ctx.VTX.store }, {}, 'an empty module still has its bucket');
    });

    test('a handle calls what its module published, and nothing while the module or the name is absent', async () => {
        const ctx = loadNamespace();
        const friends = ctx.VTX.module('friends');
        assert.equal(friends.refreshFriends(1), undefined, 'before the module loads');
        assert.equal(friends.has('refreshFriends'), false);
        const seen = [];
        ctx.VTX.exportModule('friends', { refreshFriends: (...args) => seen.push(args) && 'done', count: 3 });
        assert.equal(friends.refreshFriends(1, 2), 'done', 'the same handle, once the module is there');
        assert.deepEqual(seen, [[1, 2]]);
        assert.equal(friends.has('refreshFriends'), true);
        assert.equal(friends.has('count'), false, 'only operations are called');
        assert.equal(friends.count(), undefined);
        assert.equal(friends.missing(), undefined);
        assert.equal(ctx.VTX.module('friends'), friends, 'one handle per module');
        const { friends: byName } = ctx.VTX.modules();
        assert.equal(byName, friends, 'VTX.modules gives the same handles by module name');
        // A handle is no promise: awaiting it gives the handle itself.
        assert.equal(await friends, friends);
    });

    test('with onFailure a throw or a rejection goes there and the call answers nothing', async () => {
        const ctx = loadNamespace();
        const failures = [];
        ctx.VTX.exportModule('rewards', {
            claim: () => { throw new Error('quebrou'); },
            refresh: () => Promise.reject(new Error('sem rede')),
            count: () => 7,
        });
        const rewards = ctx.VTX.module('rewards', { onFailure: (name, error) => failures.push([name, error.message]) });
        assert.equal(rewards.claim(), undefined);
        assert.equal(await rewards.refresh(), undefined);
        assert.equal(rewards.count(), 7);
        assert.deepEqual(failures, [['claim', 'quebrou'], ['refresh', 'sem rede']]);
        assert.throws(() => ctx.VTX.module('rewards').claim(), /quebrou/, 'a plain handle passes the throw on');
    });

    test('errorText: the message of an error object, or the value itself as text', () => {
        const { VTX } = loadNamespace();
        const cases = [
            [new Error('Falha de rede'), 'Falha de rede'],
            [{ message: 'Sessão expirada', code: 401 }, 'Sessão expirada'],
            ['Serverpack não instalado.', 'Serverpack não instalado.'],
            [404, '404'],
            [{ message: null }, '[object Object]'],
            [null, ''],
            [undefined, ''],
        ];
        for (const [error, text] of cases)
            assert.equal(VTX.errorText(error), text, String(error));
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

    test('a shell object that throws gives a rejection, not a throw', async () => {
        const failure = new Error('ponte fechada');
        const ctx = loadNamespace({ __VTX_BRIDGE__: { invoke() { throw failure; }, listen: () => Promise.resolve(() => {}) } });
        const answer = ctx.bridgeInvoke('get_settings');
        await assert.rejects(answer, (e) => e === failure);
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

    test('each feature bundle keeps its top level to itself and publishes its module', async () => {
        await loadSignedInFeatures(watched.page);
        const got = await watched.page.evaluate(() => ({
            modules: ['chat', 'cosmetics', 'friends', 'gifts', 'miniAvatar', 'miniAvatarSurfaces', 'rewards',
                'settingsPacks', 'skins', 'store'].filter((name) => typeof window.VTX[name] !== 'object'),
            // Names of the bundles' own top level, which a page global would have shown.
            leaked: ['packInvoke', 'packResourcesCache', 'PACK_SAVE_DELAY_MS', 'parseModFileName', 'packShell']
                .filter((name) => name in window),
            published: [
                window.openPackSettings === window.VTX.settingsPacks.openPackSettings,
                window.vtxSkins === window.VTX.skins.vtxSkins,
                window.setHeroSkinLoading === window.VTX.miniAvatarSurfaces.setHeroSkinLoading,
            ],
        }));
        assert.deepEqual(got, { modules: [], leaked: [], published: [true, true, true] });
    });
});
