// The main page's shell (js/shell.js): navigation, the title bar's window buttons, the progress of a
// pack action on its buttons, the progress overlay for progress outside an action, the running state
// of the pack cards, and install and launch errors in words for players.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';
import { loadSignedInFeatures, openLauncherPage } from './support/session.mjs';
import { until } from './support/wait.mjs';

const PAGES = ['home', 'marketplace', 'store', 'rewards', 'battle-pass', 'wallet-history', 'profile', 'news',
    'settings', 'pack-settings'];

describe('launch error rules', () => {
    // Enough of a document for the script's set-up at load, which finds none of its elements here.
    const documentStub = {
        getElementById: () => null,
        querySelectorAll: () => [],
        getElementsByClassName: () => [],
        body: { getAttribute: () => 'home', setAttribute() {} },
    };
    const shell = loadClassicScripts(['js/vtx-namespace.js', 'js/shell.js'], { document: documentStub });

    const UPDATING = 'Atualização em andamento';
    const CONNECTION = 'Conexão instável';
    const INCOMPLETE = 'Download incompleto';
    const cases = [
        ['Falha ao baixar o índice do modpack: status 403 Forbidden', UPDATING],
        ['HTTP STATUS 404 ao baixar index.json', UPDATING],
        ['O modpack está recebendo uma atualização agora', UPDATING],
        ['Aguardando publicação no servidor', UPDATING],
        ['aguardando PUBLICACAO NO SERVIDOR', UPDATING],
        ['erro: PackUpdatePending', UPDATING],
        ['download https://cdn/x.jar: sem dados por 30s (conexão travada?)', CONNECTION],
        ['error sending request for url (https://cdn/x.jar)', CONNECTION],
        ['operation timed out', CONNECTION],
        ['Connection reset by peer', CONNECTION],
        ['SHA-1 divergente em mods/a.jar', INCOMPLETE],
        ['mods/a.jar: tamanho inesperado (10 de 20 bytes)', INCOMPLETE],
        // Order decides: the update rule comes before the connection rule.
        ['status 404 depois de timeout', UPDATING],
    ];

    test('each rule gives its title and player text, retryable', () => {
        const messages = Object.fromEntries(shell.LAUNCH_ERROR_RULES.map((r) => [r.title, r.message]));
        assert.deepEqual(Object.keys(messages), [UPDATING, CONNECTION, INCOMPLETE]);
        for (const [text, title] of cases) {
            const got = shell.describeLaunchError(text);
            assert.deepEqual({ ...got }, { title, message: messages[title], retryable: true }, text);
        }
        assert.match(messages[CONNECTION], /^O download do modpack foi interrompido pela conexão\./);
    });

    test('an error object is matched on its message; other texts stay as they are', () => {
        assert.equal(shell.describeLaunchError({ message: 'Timeout ao baixar' }).title, CONNECTION);
        const cases = [
            [['  Faca login antes de jogar.  '], { title: 'Erro ao iniciar', message: 'Faca login antes de jogar.', retryable: false }],
            [['Pack x não encontrado no manifest', 'Erro ao instalar'],
                { title: 'Erro ao instalar', message: 'Pack x não encontrado no manifest', retryable: false }],
            [['status 405'], { title: 'Erro ao iniciar', message: 'status 405', retryable: false }],
            [[null], { title: 'Erro ao iniciar', message: '', retryable: false }],
            [[{ code: 'x' }], { title: 'Erro ao iniciar', message: '[object Object]', retryable: false }],
        ];
        for (const [args, expected] of cases)
            assert.deepEqual({ ...shell.describeLaunchError(...args) }, expected, String(args[0]));
    });
});

describe('shell in the page', () => {
    let watched;
    let page;
    let pageSocket;

    // Sends a back-end event to the page over its event socket and waits until the page's listeners
    // have run (a counter listener registered after the shell's runs after it).
    async function sendEvent(event, payload) {
        const before = await page.evaluate((name) => window.__seen[name] ?? 0, event);
        pageSocket.send(JSON.stringify({ event, payload }));
        await page.waitForFunction(([name, n]) => (window.__seen[name] ?? 0) > n, [event, before]);
    }

    async function mainWindow() {
        const res = await fetch(new URL('__vtx/windows', watched.launcher.url), {
            headers: { Authorization: `Bearer ${watched.launcher.token}` },
        });
        return (await res.json()).find((w) => w.label === 'main');
    }

    // A home of the test's own, whose data folder the close test reads.
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-shell-home-'));
    const logFile = path.join(home, '.Vantorix', 'logs', 'vantorix.log');

    before(async () => {
        watched = await openLauncherPage({
            env: { HOME: home, XDG_RUNTIME_DIR: home, VTX_CENTRAL_URL: 'http://127.0.0.1:9' },
            waitForStartup: true,
        });
        page = watched.page;
        await page.waitForLoadState('networkidle');
        // The page's event socket, kept connected to the host, so that the test can speak on it.
        await page.routeWebSocket(/\/__vtx\/events/, (ws) => {
            ws.connectToServer();
            pageSocket = ws;
        });
        await page.reload({ waitUntil: 'load' });
        await page.evaluate(async () => {
            window.__seen = {};
            for (const name of ['install_progress', 'instance_started', 'instance_stopped'])
                await listen(name, () => { window.__seen[name] = (window.__seen[name] ?? 0) + 1; });
            document.body.classList.remove('boot-update-active');
            for (const id of ['launcherBootUpdate', 'loginScreen'])
                document.getElementById(id).classList.add('hidden');
            document.getElementById('shell').classList.remove('hidden');
        });
        await until(() => pageSocket !== undefined, 'the event socket');
    });

    after(async () => {
        await watched?.close();
        fs.rmSync(home, { recursive: true, force: true });
    });

    test('navigation switches the ten sections and fires "vtx:pagechange"', async () => {
        const WALKED = PAGES.filter((name) => name !== 'battle-pass');
        const result = await page.evaluate((pages) => {
            const events = [];
            window.addEventListener('vtx:pagechange', (e) => events.push(e.detail));
            const steps = [];
            for (const name of pages) {
                const btn = document.querySelector(`.nav-btn[data-page="${name}"]`);
                if (btn)
                    btn.click();
                else
                    switchPage(name);
                steps.push({
                    page: document.body.dataset.page,
                    sections: [...document.querySelectorAll('.page.active')].map((s) => s.id),
                    nav: [...document.querySelectorAll('.nav-btn.active')].map((b) => b.dataset.page),
                });
            }
            return { steps, events };
        }, WALKED);
        result.steps.forEach((step, i) => {
            const name = WALKED[i];
            const highlighted = { 'pack-settings': ['marketplace'], 'wallet-history': [] }[name] ?? [name];
            assert.deepEqual(step, { page: name, sections: [`page-${name}`], nav: highlighted }, name);
        });
        assert.deepEqual(result.events, WALKED.map((name, i) => ({ page: name, prevPage: i === 0 ? 'home' : WALKED[i - 1] })));
        // The battle pass is a staff build's page: in this build its bundle (loaded with the
        // signed-in features) hands over to home at once.
        await loadSignedInFeatures(page);
        const battlePass = await page.evaluate(() => {
            switchPage('battle-pass');
            return document.body.dataset.page;
        });
        assert.equal(battlePass, 'home');
        assert.deepEqual(watched.problems.filter((p) => p.startsWith('script error')), []);
    });

    test('refreshers run on every switch; leaving pack settings saves them at once', async () => {
        await loadSignedInFeatures(page);
        const result = await page.evaluate(async () => {
            switchPage('home');
            const calls = [];
            const modules = { refreshNews: 'packs', refreshHome: 'packs', refreshFriends: 'friends', bindHomeXpPopover: 'progress',
                savePackSettingsAuto: 'settingsPacks' };
            for (const [name, module] of Object.entries(modules))
                window.VTX[module][name] = () => { calls.push(name); };
            // A refresher that fails must not stop the navigation.
            window.VTX.packs.refreshMarketplace = () => Promise.reject(new Error('sem rede'));
            let delayedSaveRan = false;
            switchPage('news');
            switchPage('news');
            switchPage('marketplace');
            switchPage('pack-settings');
            window.packSaveTimeout = setTimeout(() => { delayedSaveRan = true; }, 200);
            switchPage('home');
            const atOnce = [...calls];
            // A timer of the same delay, started after the pending save's, fires after it would have.
            await new Promise((resolve) => setTimeout(resolve, 200));
            switchPage('nowhere');
            return { atOnce, delayedSaveRan, page: document.body.dataset.page };
        });
        assert.deepEqual(result.atOnce, ['refreshNews', 'refreshNews', 'refreshHome', 'refreshFriends', 'bindHomeXpPopover',
            'savePackSettingsAuto']);
        assert.equal(result.delayedSaveRan, false);
        assert.equal(result.page, 'home', 'an unknown page name changes nothing');
    });

    test('the title-bar buttons minimise and toggle maximise', async () => {
        const click = (id) => page.evaluate((i) => document.getElementById(i).click(), id);
        await click('btnMinimize');
        await until(async () => (await mainWindow()).minimized === true, 'minimised');
        await click('btnMaximize');
        await until(async () => (await mainWindow()).maximized === true, 'maximised');
        await click('btnMaximize');
        await until(async () => (await mainWindow()).maximized === false, 'restored');
    });

    test('progress outside a pack action is shown on the overlay', async () => {
        const overlay = () => page.evaluate(() => ({
            hidden: document.getElementById('progressOverlay').classList.contains('hidden'),
            width: document.getElementById('progressBarFill').style.width,
            title: document.getElementById('progressTitle').textContent,
            message: document.getElementById('progressMessage').textContent,
            closable: !document.getElementById('progressCloseBtn').classList.contains('hidden'),
        }));
        await page.evaluate(() => {
            window.__refreshed = [];
            window.VTX.packs.refreshInstances = () => { window.__refreshed.push('instances'); return Promise.resolve(true); };
            window.VTX.packs.refreshMarketplace = () => { window.__refreshed.push('marketplace'); return Promise.resolve(); };
            state.installing = true;
        });
        await sendEvent('install_progress', { stage: 'syncing_modpack', percent: 40, message: 'Baixando 3/10' });
        assert.deepEqual(await overlay(),
            { hidden: false, width: '40%', title: 'Instalando...', message: 'Baixando 3/10', closable: false });

        await sendEvent('install_progress',
            { stage: 'error', percent: 0, message: 'download https://cdn/a.jar: sem dados por 30s (conexão travada?)' });
        const failed = await overlay();
        assert.equal(failed.hidden, false);
        assert.equal(failed.title, 'Conexão instável');
        assert.match(failed.message, /^O download do modpack foi interrompido pela conexão/);
        assert.equal(failed.closable, true);
        assert.equal(await page.evaluate(() => state.installing), false);
        await page.evaluate(() => document.getElementById('progressCloseBtn').click());
        assert.equal((await overlay()).hidden, true);

        // The page's time stands still from here; only runFor moves it.
        await page.clock.install();
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
        try {
            // Only the refreshes that this event asks for (the jump of the clock may have run others).
            const before = await page.evaluate(() => {
                window.__refreshed = [];
                return window.__seen.install_progress ?? 0;
            });
            pageSocket.send(JSON.stringify({
                event: 'install_progress', payload: { stage: 'done', percent: 100, message: 'Instalação concluída!' },
            }));
            await until(async () => (await page.evaluate(() => window.__seen.install_progress)) > before, 'the event');
            const done = await overlay();
            assert.deepEqual([done.hidden, done.width, done.message, done.closable],
                [false, '100%', 'Instalação concluída!', true]);
            assert.deepEqual(await page.evaluate(() => window.__refreshed), ['instances', 'marketplace']);
            await page.clock.runFor(799);
            assert.equal((await overlay()).hidden, false, 'still shown before 800 ms');
            await page.clock.runFor(1);
            assert.equal((await overlay()).hidden, true, 'hidden at 800 ms');
        } finally {
            await page.clock.resume();
        }
    });

    test('"install_progress" turns a pack button into its progress form', async () => {
        await page.evaluate(() => {
            document.getElementById('packGrid').innerHTML = `
                <div class="pack-card">
                  <button class="pack-play-btn" data-pack-id="alpha" title="Jogar Alpha">Jogar</button>
                  <button class="pack-stop-btn hidden" data-pack-id="alpha">Parar</button>
                  <button class="pack-console-btn hidden" data-pack-id="alpha">Console</button>
                  <button class="pack-reinstall-btn" data-pack-id="alpha">Reinstalar</button>
                  <button class="pack-delete-btn" data-pack-id="alpha">Excluir</button>
                </div>`;
            // The start of a launch, as the pack actions make it.
            window.activeLaunchPackId = 'alpha';
            window.activeLoadingPackId = 'alpha';
            window.activeLoadingState = { targetBtns: [] };
            window.packActionProgress = { stage: 'checking_modpack', percent: 0, message: 'Verificando atualizações...' };
            renderPackActionProgress();
            updatePackCardsRunningState();
        });
        const button = () => page.evaluate(() => {
            const btn = document.querySelector('.pack-play-btn');
            const card = document.querySelector('.pack-card');
            return {
                form: btn.classList.contains('loading-bar-btn') && btn.children.length === 2
                    && btn.children[0].classList.contains('btn-progress-fill')
                    && btn.children[1].classList.contains('btn-text'),
                label: btn.querySelector('.btn-text-msg')?.textContent,
                pct: btn.querySelector('.btn-text-pct')?.textContent,
                fill: btn.querySelector('.btn-progress-fill')?.style.width,
                title: btn.title,
                busy: [btn.disabled, btn.getAttribute('aria-busy')],
                locked: [card.querySelector('.pack-reinstall-btn').disabled, card.querySelector('.pack-delete-btn').disabled],
            };
        });
        const first = await button();
        assert.deepEqual(first, {
            form: true, label: 'Verificando...', pct: '', fill: '0%', title: 'Verificando atualizações...',
            busy: [true, 'true'], locked: [true, true],
        });

        const cases = [
            [{ stage: 'fetching_manifest', percent: 5, message: 'Lendo catálogo' }, 'Verificando...', ''],
            [{ stage: 'syncing_modpack', percent: 5, message: 'Sincronizando' }, 'Verificando...', ''],
            [{ stage: 'syncing_modpack', percent: 42.6, message: 'Sincronizando' }, 'Atualizando...', '43%', '42.6%'],
            [{ stage: 'syncing_modpack', percent: 50, message: 'Tentando atualizar novamente (1/3)...' },
                'Tentando novamente...', '50%', '50%'],
            [{ stage: 'syncing_modpack', percent: 100, message: 'Sincronizado' }, 'Atualizado', ''],
            [{ stage: 'preparing_game', percent: 60, message: 'Preparando' }, 'Preparando...', ''],
            [{ stage: 'downloading_libraries', percent: 70, message: 'Bibliotecas' }, 'Preparando...', ''],
            [{ stage: 'downloading_assets', percent: 80, message: 'Recursos' }, 'Baixando recursos...', ''],
            [{ stage: 'launching', percent: 95, message: 'Abrindo' }, 'Abrindo jogo...', ''],
            [{ stage: 'unpacking_extras', percent: 96, message: '' }, 'Preparando...', ''],
            [{ stage: 'launched', percent: 100, message: 'Jogo iniciado' }, 'Jogo iniciado', ''],
            [{ stage: 'done', percent: 100, message: 'Instalação concluída!' }, 'Concluído', ''],
            [{ stage: 'error', percent: 0, message: 'falhou' }, 'Não foi possível concluir', ''],
        ];
        for (const [payload, label, pct, fill = '0%'] of cases) {
            await sendEvent('install_progress', payload);
            const got = await button();
            assert.deepEqual([got.form, got.label, got.pct, got.fill, got.title, got.busy],
                [true, label, pct, fill, payload.message || label, [true, 'true']], JSON.stringify(payload));
        }
        assert.equal(await page.evaluate(() => document.getElementById('progressOverlay').classList.contains('hidden')), true,
            'progress of an action never goes to the overlay');
        assert.equal(await page.evaluate(() => activeLoadingState.targetBtns.length), 1);

        // The action's command answered: its buttons come back as they were.
        await page.evaluate(() => clearLaunchLoadingState());
        const restored = await page.evaluate(() => {
            const btn = document.querySelector('.pack-play-btn');
            return {
                html: btn.innerHTML, title: btn.getAttribute('title'), disabled: btn.disabled,
                busy: btn.hasAttribute('aria-busy'), form: btn.classList.contains('loading-bar-btn'),
                reinstall: document.querySelector('.pack-reinstall-btn').disabled,
                values: [window.activeLaunchPackId, window.activeLoadingPackId, window.activeLoadingState],
            };
        });
        assert.deepEqual(restored, {
            html: 'Jogar', title: 'Jogar Alpha', disabled: false, busy: false, form: false, reinstall: false,
            values: [null, null, null],
        });
        // A late event of the action that just ended shows nothing.
        await sendEvent('install_progress', { stage: 'launched', percent: 100, message: 'Jogo iniciado' });
        assert.equal(await page.evaluate(() => document.getElementById('progressOverlay').classList.contains('hidden')), true);
    });

    test('running state follows "instance_started" and "instance_stopped"', async () => {
        const card = () => page.evaluate(() => {
            const c = document.querySelector('.pack-card');
            const q = (cls) => c.querySelector(cls);
            return {
                running: c.classList.contains('is-running'),
                hidden: ['.pack-play-btn', '.pack-stop-btn', '.pack-console-btn'].map((s) => q(s).classList.contains('hidden')),
                reinstall: [q('.pack-reinstall-btn').disabled, q('.pack-reinstall-btn').title],
                remove: [q('.pack-delete-btn').disabled, q('.pack-delete-btn').title],
                runningPackId: state.runningPackId,
            };
        });
        const stopped = {
            running: false, hidden: [false, true, true], reinstall: [false, ''], remove: [false, ''], runningPackId: null,
        };
        const running = {
            running: true, hidden: [true, false, false], reinstall: [true, 'Pare o modpack antes de reinstalar'],
            remove: [true, 'Pare o modpack antes de excluir'], runningPackId: 'alpha',
        };
        await sendEvent('instance_started', {});
        assert.deepEqual(await card(), stopped, 'an event without packId is ignored');
        await sendEvent('instance_started', { packId: 'alpha' });
        assert.deepEqual(await card(), running);
        await sendEvent('instance_stopped', { packId: 'beta' });
        assert.deepEqual(await card(), running, 'a stop of another pack leaves the running pack');
        await sendEvent('instance_stopped', { packId: 'alpha', exitCode: 0 });
        assert.deepEqual(await card(), stopped);

        // The back end runs no game: whether it answers an empty list or fails, no pack is left running.
        await page.evaluate(() => { state.runningPackId = 'alpha'; updatePackCardsRunningState(); });
        await page.evaluate(() => syncRunningInstances());
        assert.equal(await page.evaluate(() => state.runningPackId), null);
    });

    test('install and launch errors: the player text with a retry, or the raw text with OK', async () => {
        const dialog = () => page.evaluate(() => ({
            shown: !document.getElementById('modal').classList.contains('hidden'),
            title: document.getElementById('modalTitle').textContent,
            body: document.getElementById('modalBody').textContent,
            ok: document.getElementById('modalOk').textContent,
            cancel: document.getElementById('modalCancel').classList.contains('hidden')
                ? null : document.getElementById('modalCancel').textContent,
        }));
        await page.evaluate(() => {
            window.__retries = [];
            showLaunchError('mods/a.jar: SHA-1 divergente', {
                fallbackTitle: 'Erro ao instalar',
                onRetry: () => window.__retries.push(document.getElementById('modal').classList.contains('hidden')),
            });
        });
        const retry = await dialog();
        assert.equal(retry.shown, true);
        assert.equal(retry.title, 'Download incompleto');
        assert.match(retry.body, /^Um arquivo do modpack foi baixado incompleto ou corrompido\./);
        assert.deepEqual([retry.ok, retry.cancel], ['Tentar novamente', 'Fechar']);
        await page.evaluate(() => document.getElementById('modalOk').click());
        await page.waitForFunction(() => window.__retries.length > 0);
        assert.deepEqual(await page.evaluate(() => window.__retries), [true], 'the retry runs once, after the dialog closed');

        await page.evaluate(() => showLaunchError({ message: 'Pack x não encontrado no manifest' },
            { fallbackTitle: 'Erro ao instalar', onRetry: () => window.__retries.push('no') }));
        assert.deepEqual(await dialog(), {
            shown: true, title: 'Erro ao instalar', body: 'Pack x não encontrado no manifest', ok: 'OK', cancel: null,
        });
        await page.evaluate(() => document.getElementById('modalOk').click());

        await page.evaluate(() => showLaunchError('status 404'));
        const noRetry = await dialog();
        assert.deepEqual([noRetry.title, noRetry.ok, noRetry.cancel], ['Atualização em andamento', 'OK', null]);
        await page.evaluate(() => document.getElementById('modalOk').click());
        assert.deepEqual(await page.evaluate(() => window.__retries), [true]);
    });

    // Last: the close button ends the launcher.
    test('the close button asks the main window to close', async () => {
        await page.evaluate(() => document.getElementById('btnClose').click());
        await until(() => fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes('CloseRequested (main)'),
            'the close request');
    });
});
