// The start-up sequence of the main page (js/boot.js): its chain of steps in a script context of
// Node with stand-in operations, then the whole start on the launcher's page with the real back
// end, with and without a reachable central service.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';
import { fakeBridge, fakeDocument, openHookedPage } from './support/doubles.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { until } from './support/wait.mjs';

const STEPS = ['ensureCentralApiUrl', 'runLauncherBootUpdateGate', 'loadBadges', 'refreshAuthUI', 'refreshInstances',
    'bindHomeXpPopover', 'switchPage', 'loadFeatureStyleSheet'];
// The module that publishes each step's operation.
const MODULE_OF = { ensureCentralApiUrl: 'core', runLauncherBootUpdateGate: 'update', loadBadges: 'badges',
    refreshAuthUI: 'auth', refreshInstances: 'packs', bindHomeXpPopover: 'progress', switchPage: 'shell',
    loadFeatureStyleSheet: 'core' };

// One turn of the event loop: every promise reaction queued before it has run.
const turn = () => new Promise((resolve) => setImmediate(resolve));

// Loads boot.js with each step's operation recording its start and end (each ends a turn of the
// event loop later, so a step that did not wait for the one before shows up). `behaviour` maps a
// step to 'throw', 'reject', 'hang' or 'missing'.
async function runBoot({ behaviour = {}, version = '2.0.11' } = {}) {
    const order = [];
    const logged = [];
    let running = 0;
    // The modules' buckets, filled before the namespace script runs (it keeps what it finds).
    const VTX = { core: {}, update: {}, badges: {}, auth: {}, packs: {}, progress: {}, shell: {} };
    VTX.core.initNoAutofill = () => order.push('initNoAutofill');
    for (const name of STEPS) {
        const kind = behaviour[name];
        if (kind === 'missing')
            continue;
        VTX[MODULE_OF[name]][name] = async (...args) => {
            order.push(args.length ? `${name}(${args.join(',')})` : name);
            if (kind === 'throw')
                throw new Error(`${name} quebrou`);
            if (kind === 'hang')
                return new Promise(() => {});
            running += 1;
            await turn();
            running -= 1;
            if (kind === 'reject')
                return Promise.reject(new Error(`${name} falhou`));
            order.push(`/${name}`);
            return undefined;
        };
    }
    const bridge = fakeBridge({
        get_app_version: () => {
            order.push('get_app_version');
            if (version instanceof Error)
                throw version;
            return version;
        },
    });
    const dom = fakeDocument({ launcherBootUpdate: {}, appVersion: { text: 'v1.0.0' } },
        { bodyClasses: ['boot-update-active'] });
    const quiet = () => {};
    const console = {
        log: quiet,
        info: quiet,
        warn: (...args) => logged.push(`warn ${args[0]}`),
        error: (...args) => logged.push(`error ${args[0]}`),
    };
    loadClassicScripts(['js/vtx-namespace.js', 'js/boot.js'], {
        __VTX_BRIDGE__: bridge, document: dom.document, console, VTX,
    });
    assert.equal(order[0], 'initNoAutofill', 'the input guard runs at load');
    // boot.js has no timers: the chain moves on only when a step settles. Once no step is in the
    // middle of its work and a whole turn of the event loop has added nothing, the chain has come
    // to rest for good (at its end, or at a step that never settles).
    let seen;
    let turns = 0;
    do {
        seen = order.length + logged.length;
        await turn();
        assert.ok(++turns < 1000, 'the boot chain never came to rest');
    } while (running > 0 || order.length + logged.length !== seen);
    return {
        order: order.slice(1),
        logged,
        version: dom.elements.appVersion.textContent,
        gateHidden: dom.elements.launcherBootUpdate.hidden,
        bodyActive: dom.body.classList.contains('boot-update-active'),
    };
}

const FULL_CHAIN = ['ensureCentralApiUrl', '/ensureCentralApiUrl', 'runLauncherBootUpdateGate', '/runLauncherBootUpdateGate',
    'loadBadges', '/loadBadges', 'refreshAuthUI', '/refreshAuthUI', 'get_app_version', 'refreshInstances',
    '/refreshInstances', 'bindHomeXpPopover', '/bindHomeXpPopover', 'switchPage(home)', '/switchPage',
    'loadFeatureStyleSheet', '/loadFeatureStyleSheet'];

describe('boot sequence', () => {
    test('runs the steps one after another, in order, ending on the home page', async () => {
        const boot = await runBoot();
        assert.deepEqual(boot.order, FULL_CHAIN);
        assert.equal(boot.version, 'v2.0.11');
        assert.deepEqual(boot.logged, []);
        // Closing the gate's overlay is the gate's own business.
        assert.ok(!boot.gateHidden && boot.bodyActive);
    });

    test('the badge list, the version label and the feature views\' sheet fail softly; missing operations are skipped', async () => {
        const badges = await runBoot({ behaviour: { loadBadges: 'reject' } });
        assert.deepEqual(badges.order, FULL_CHAIN.filter((s) => s !== '/loadBadges'));
        assert.deepEqual(badges.logged, ['warn loadBadges (não bloqueia boot):']);

        const styles = await runBoot({ behaviour: { loadFeatureStyleSheet: 'reject' } });
        assert.deepEqual(styles.order, FULL_CHAIN.slice(0, -1));
        assert.deepEqual(styles.logged, ['error features.css:']);
        assert.ok(!styles.gateHidden && styles.bodyActive, 'the start-up is not undone');

        const version = await runBoot({ version: new Error('Comando indisponível: get_app_version') });
        assert.deepEqual(version.order, FULL_CHAIN);
        assert.equal(version.version, 'v1.0.0', 'the label keeps the text of the page');
        assert.deepEqual(version.logged, []);

        const missing = Object.fromEntries(STEPS.map((s) => [s, 'missing']));
        const bare = await runBoot({ behaviour: missing });
        assert.deepEqual(bare.order, ['get_app_version']);
        assert.equal(bare.version, 'v2.0.11');
        assert.deepEqual(bare.logged, []);
    });

    test('a failing step ends the chain, logs it and uncovers the page under the gate', async () => {
        const cases = [
            ['ensureCentralApiUrl', 'throw', []],
            ['runLauncherBootUpdateGate', 'throw', ['ensureCentralApiUrl', '/ensureCentralApiUrl']],
            ['refreshAuthUI', 'reject', FULL_CHAIN.slice(0, 6)],
            ['switchPage', 'throw', FULL_CHAIN.slice(0, 13)],
        ];
        for (const [step, kind, before] of cases) {
            const boot = await runBoot({ behaviour: { [step]: kind } });
            const started = step === 'switchPage' ? 'switchPage(home)' : step;
            // The feature views' sheet still comes: the sign-in's two-factor dialog uses it.
            assert.deepEqual(boot.order, [...before, started, 'loadFeatureStyleSheet', '/loadFeatureStyleSheet'], step);
            assert.deepEqual(boot.logged, ['error Boot falhou:'], step);
            assert.ok(boot.gateHidden && !boot.bodyActive, step);
            assert.equal(boot.version, before.includes('get_app_version') ? 'v2.0.11' : 'v1.0.0', step);
        }
    });

    test('while an update installs, nothing after the gate runs', async () => {
        const boot = await runBoot({ behaviour: { runLauncherBootUpdateGate: 'hang' } });
        assert.deepEqual(boot.order, ['ensureCentralApiUrl', '/ensureCentralApiUrl', 'runLauncherBootUpdateGate']);
        assert.deepEqual(boot.logged, []);
        assert.ok(!boot.gateHidden && boot.bodyActive);
    });
});

describe('boot sequence on the launcher page', () => {
    async function expectSignInScreen(session) {
        const { page } = session;
        await page.waitForFunction(() => document.getElementById('appVersion').textContent === 'v2.0.11');
        await page.locator('#loginScreen').waitFor({ state: 'visible' });
        assert.ok(!(await page.locator('#launcherBootUpdate').isVisible()));
        assert.equal(await page.evaluate(() => document.body.classList.contains('boot-update-active')), false);
        assert.equal(await page.evaluate(() => document.body.dataset.page), 'home');
        // The start-up may show the screen before the window leaves the gate's compact size: the
        // sign-in size comes a moment later.
        let main;
        await until(async () => {
            main = await session.mainWindow();
            return main.width === 460 && main.height === 720;
        }, () => `the sign-in size, not ${main?.width} × ${main?.height}`, 15000, 20);
        assert.deepEqual([main.width, main.height, main.resizable, main.maximizable], [460, 720, false, false]);
    }

    test('with no update offered the gate closes without a word onto the sign-in screen', async () => {
        const central = await startFakeCentral();
        const session = await openHookedPage({ env: { VTX_CENTRAL_URL: central.url } });
        try {
            await expectSignInScreen(session);
            // The title bar paints the running version from the start: the page as served already
            // carries it, not the markup's placeholder.
            const served = await session.page.evaluate(() => fetch('/index.html').then((r) => r.text()));
            assert.match(served, /<span id="appVersion"[^>]*>v2\.0\.11<\/span>/);
            const resizes = (await session.calls('resize_window')).map((c) => [c.args.width, c.args.height]);
            // One size for the gate, one for the sign-in screen.
            assert.deepEqual(resizes, [[380, 360], [460, 720]]);
            assert.equal(await session.page.evaluate(() => document.getElementById('bootUpdateStatus').textContent),
                'Verificando atualizações…');
            const checks = (await central.requests()).filter((r) => r.path === '/api/update/check');
            assert.equal(checks.length, 1);
            assert.deepEqual(session.problems, []);
        } finally {
            await session.close();
            await central.stop();
        }
    });

    test('endless animations stop while unseen: the hidden rail, a minimised window', async () => {
        const session = await openHookedPage({ env: { VTX_CENTRAL_URL: 'http://127.0.0.1:9' } });
        try {
            await expectSignInScreen(session);
            const { page } = session;
            const sheen = () => page.evaluate(() => ({
                unseen: document.documentElement.classList.contains('vtx-unseen'),
                sheen: getComputedStyle(document.querySelector('.vtx-announcement-rail-shine')).animationPlayState,
            }));
            assert.deepEqual(await sheen(), { unseen: false, sheen: 'paused' }, 'the rail is hidden');
            await page.evaluate(() => document.getElementById('vtxAnnouncementRail').classList.remove('hidden'));
            assert.deepEqual(await sheen(), { unseen: false, sheen: 'running' }, 'the rail is shown');
            await until(() => page.evaluate(() => window.__vtxTestHook.listening.includes('vtx-window-minimized-changed')),
                'the minimised event subscribed');
            await session.emit('vtx-window-minimized-changed', true);
            assert.deepEqual(await sheen(), { unseen: true, sheen: 'paused' }, 'the window is minimised');
            await session.emit('vtx-window-minimized-changed', false);
            assert.deepEqual(await sheen(), { unseen: false, sheen: 'running' }, 'the window is restored');
        } finally {
            await session.close();
        }
    });

    test('without a reachable central service the start still reaches the sign-in screen', async () => {
        // A port on this machine where nothing listens.
        const session = await openHookedPage({ env: { VTX_CENTRAL_URL: 'http://127.0.0.1:9' } });
        try {
            await expectSignInScreen(session);
            const failed = await session.calls('check_launcher_update');
            assert.equal(failed.length, 1);
        } finally {
            await session.close();
        }
    });
});
