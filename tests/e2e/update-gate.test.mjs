// The start-up update gate (js/update.js). Its steps run in a script context of Node against a
// stand-in bridge and document; the installation itself then runs on the launcher's page with the
// real back end against the fake central service, down to the installer's start and the exit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';
import { fakeBridge, fakeDocument, openHookedPage } from './support/doubles.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { sleep, until } from './support/wait.mjs';

const CHECKING = 'Verificando atualizações…';
const INSTALLING = 'Nova versão disponível — atualizando…';
const DOWNLOADING = 'Baixando atualização…';
const FAILED = 'Falha ao atualizar o launcher.';

// The gate's markup as the page starts.
const GATE_IDS = {
    launcherBootUpdate: {},
    bootUpdateStatus: { text: CHECKING },
    bootUpdateVersions: { hidden: true },
    bootUpdateVersionFrom: { text: '—' },
    bootUpdateVersionTo: { text: '—' },
    bootUpdateProgressWrap: { hidden: true },
    bootUpdateProgressBar: {},
    bootUpdateProgressLabel: { text: '0%' },
    bootUpdateError: { hidden: true },
    btnBootUpdateContinue: { hidden: true },
};

const offer = (extra = {}) => ({
    available: true, current_version: '2.0.11', channel: 'client', version: '2.0.12', notes: '', sha256: 'ab',
    size: 1536, pub_date: '', download_url: 'https://example.com/setup.exe', ...extra,
});

const never = () => new Promise(() => {});

function loadGate(answers) {
    const bridge = fakeBridge({ launcher_update_auto_install_allowed: true, ...answers });
    const dom = fakeDocument(GATE_IDS, { bodyClasses: ['boot-update-active'] });
    const logged = [];
    const quiet = () => {};
    const console = {
        log: quiet,
        info: quiet,
        warn: (...args) => logged.push(String(args[0])),
        error: (...args) => logged.push(String(args[0])),
    };
    const ctx = loadClassicScripts(['js/vtx-namespace.js', 'js/update.js'], {
        __VTX_BRIDGE__: bridge, document: dom.document, console,
    });
    const el = dom.elements;
    // Every text the status line was given, in order (a text may stand only until the next write).
    const statusTexts = [];
    let status = el.bootUpdateStatus.textContent;
    Object.defineProperty(el.bootUpdateStatus, 'textContent', {
        get: () => status,
        set: (text) => {
            status = text;
            statusTexts.push(text);
        },
    });
    return {
        statusTexts,
        ctx,
        bridge,
        el,
        logged,
        body: dom.body,
        resizes: () => bridge.calls.filter((c) => c.cmd === 'resize_window')
            .map((c) => [c.args.width, c.args.height, c.args.center, c.args.resizable, c.args.maximizable]),
        heights: () => bridge.calls.filter((c) => c.cmd === 'resize_window').map((c) => c.args.height),
        closed: () => el.launcherBootUpdate.hidden && !dom.body.classList.contains('boot-update-active'),
        progress: (payload) => bridge.emit('launcher_update_progress', payload),
    };
}

// What the gate does after an event comes within a few turns of the event loop.
const settle = (condition, what) => until(condition, what, 3000, 1);

describe('update gate', () => {
    test('closes without a word when the check fails or offers nothing usable', async () => {
        const cases = [
            ['a failed check', () => { throw 'Falha ao verificar atualização: tempo esgotado'; },
                ['boot update check (soft-fail):']],
            ['no offer', { ...offer(), available: false, version: null }, []],
            ['an offer without a version', offer({ version: '' }), []],
        ];
        for (const [name, check, logged] of cases) {
            const gate = loadGate({ check_launcher_update: check });
            await gate.ctx.runLauncherBootUpdateGate();
            assert.ok(gate.closed(), name);
            assert.equal(gate.el.bootUpdateStatus.textContent, CHECKING, name);
            assert.ok(gate.el.bootUpdateVersions.hidden && gate.el.bootUpdateError.hidden, name);
            assert.deepEqual(gate.resizes(), [[380, 360, true, false, false], [460, 720, true, false, false]], name);
            assert.deepEqual(gate.bridge.commands().filter((c) => c.includes('launcher_update')),
                ['check_launcher_update'], name);
            assert.deepEqual(gate.logged, logged, name);
        }
    });

    test('without automatic installation it points to the site for 900 ms, then closes', async () => {
        const cases = [
            ['refused', false, offer(), 'v2.0.11', []],
            ['the query failed', () => { throw 'boom'; }, offer({ current_version: '' }), '—',
                ['launcher_update_auto_install_allowed:']],
        ];
        for (const [name, allowed, check, from, logged] of cases) {
            const gate = loadGate({ check_launcher_update: check, launcher_update_auto_install_allowed: allowed });
            const started = Date.now();
            const run = gate.ctx.runLauncherBootUpdateGate();
            await settle(() => gate.el.bootUpdateStatus.textContent !== CHECKING, 'the notice');
            assert.equal(gate.el.bootUpdateStatus.textContent,
                'Atualização v2.0.12 disponível — instale manualmente pelo site.', name);
            assert.equal(gate.el.bootUpdateVersionFrom.textContent, from, name);
            assert.equal(gate.el.bootUpdateVersionTo.textContent, 'v2.0.12', name);
            assert.ok(!gate.el.bootUpdateVersions.hidden && !gate.closed(), name);
            await run;
            assert.ok(Date.now() - started >= 880, name);
            assert.ok(gate.closed(), name);
            assert.ok(!gate.bridge.commands().includes('install_launcher_update'), name);
            assert.deepEqual(gate.logged, logged, name);
        }
    });

    test('an installation announces the new version with its size, then the status line follows the download', async () => {
        const sizes = [[500, ' · 500 B'], [1536, ' · 1.5 KB'], [5242880, ' · 5.0 MB'], [0, ''], [null, '']];
        for (const [size, suffix] of sizes) {
            const gate = loadGate({ check_launcher_update: offer({ size }), install_launcher_update: never });
            gate.ctx.runLauncherBootUpdateGate();
            await settle(() => gate.bridge.commands().includes('install_launcher_update'), 'the installation');
            assert.deepEqual(gate.statusTexts, [CHECKING, INSTALLING + suffix, DOWNLOADING], String(size));
        }

        const gate = loadGate({ check_launcher_update: offer(), install_launcher_update: never });
        gate.ctx.runLauncherBootUpdateGate();
        await settle(() => gate.bridge.commands().includes('install_launcher_update'), 'the installation');
        assert.deepEqual([gate.el.bootUpdateVersionFrom.textContent, gate.el.bootUpdateVersionTo.textContent],
            ['v2.0.11', 'v2.0.12']);
        assert.ok(!gate.el.bootUpdateProgressWrap.hidden && gate.el.btnBootUpdateContinue.hidden);
        assert.equal(gate.el.bootUpdateProgressLabel.textContent, '0%');
        assert.equal(gate.el.bootUpdateStatus.textContent, DOWNLOADING);
        assert.deepEqual(gate.heights(), [360, 388], 'checking, then downloading');

        // Each event's message replaces the status line, the first one included; an empty or
        // missing message leaves it as it was.
        const steps = [
            // [payload, bar width, label, status line]
            [{ stage: 'download', percent: 0, message: 'Baixando atualização...' }, '0%', '0%', 'Baixando atualização...'],
            [{ stage: 'download', percent: 42, message: 'Baixando… 42%' }, '42%', '42%', 'Baixando… 42%'],
            [{ stage: 'download', percent: 150, message: '' }, '100%', '100%', 'Baixando… 42%'],
            [{ stage: 'download', percent: 'muito', message: null }, '0%', '0%', 'Baixando… 42%'],
            [{ stage: 'install', percent: 100, message: 'Iniciando instalador...' }, '100%', '100%', 'Iniciando instalador...'],
            [{ stage: 'install', percent: -3, message: '' }, '0%', '0%', 'Iniciando instalador...'],
        ];
        for (const [payload, width, label, status] of steps) {
            gate.progress(payload);
            assert.deepEqual(
                [gate.el.bootUpdateProgressBar.style.width, gate.el.bootUpdateProgressLabel.textContent,
                    gate.el.bootUpdateStatus.textContent],
                [width, label, status], JSON.stringify(payload));
        }

        // The gate runs once per page load: a second call installs nothing more.
        gate.ctx.runLauncherBootUpdateGate();
        await sleep(5);
        assert.equal(gate.bridge.commands().filter((c) => c === 'install_launcher_update').length, 1);
    });

    test('a failed installation shows its error and waits for the continue button', async () => {
        const cases = [
            ['Checksum inválido (esperado aa, obtido bb).', 'Checksum inválido (esperado aa, obtido bb).'],
            [{ message: 'Falha no download: conexão recusada' }, 'Falha no download: conexão recusada'],
            [null, 'Erro desconhecido'],
        ];
        for (const [error, text] of cases) {
            const gate = loadGate({
                check_launcher_update: offer(),
                install_launcher_update: () => { throw error; },
            });
            let done = false;
            gate.ctx.runLauncherBootUpdateGate().then(() => { done = true; });
            await settle(() => !gate.el.btnBootUpdateContinue.hidden, 'the continue button');
            assert.equal(gate.el.bootUpdateStatus.textContent, FAILED);
            assert.equal(gate.el.bootUpdateError.textContent, text);
            assert.ok(!gate.el.bootUpdateError.hidden && gate.el.bootUpdateProgressWrap.hidden);
            assert.deepEqual(gate.heights(), [360, 388, 464]);
            assert.deepEqual(gate.logged, ['boot install_launcher_update:']);

            // A late event of the failed attempt does not cover the error.
            gate.progress({ stage: 'download', percent: 80, message: 'Baixando atualização...' });
            assert.equal(gate.el.bootUpdateStatus.textContent, FAILED);
            assert.ok(gate.el.bootUpdateProgressWrap.hidden);

            await sleep(20);
            assert.ok(!done && !gate.closed(), 'waits for the player');
            gate.el.btnBootUpdateContinue.click();
            await settle(() => done, 'the gate to settle');
            assert.ok(gate.closed());
            assert.deepEqual(gate.resizes().at(-1), [460, 720, true, false, false]);
        }
    });

    test('progress after the gate closed changes nothing; a failed resize is only logged', async () => {
        const gate = loadGate({
            check_launcher_update: { ...offer(), available: false },
            resize_window: () => { throw 'janela indisponível'; },
        });
        await gate.ctx.runLauncherBootUpdateGate();
        assert.ok(gate.closed());
        assert.deepEqual(gate.logged, ['shrink boot update window:', 'restore window after boot update:']);
        gate.progress({ stage: 'download', percent: 50, message: 'Baixando atualização...' });
        assert.ok(gate.el.bootUpdateProgressWrap.hidden);
        assert.equal(gate.el.bootUpdateProgressLabel.textContent, '0%');
        assert.equal(gate.el.bootUpdateStatus.textContent, CHECKING);
    });
});

describe('update gate with the real back end', () => {
    let central;
    let temp;

    before(async () => {
        central = await startFakeCentral();
    });

    after(async () => {
        await central?.stop();
    });

    // A fresh folder for the launcher's temporary files, so a test sees what it leaves there.
    function tempFolder() {
        temp = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-e2e-tmp-'));
        return temp;
    }

    function installersIn(folder) {
        return fs.readdirSync(folder, { recursive: true }).filter((name) => /vantorix-update-.*\.exe$/.test(String(name)));
    }

    test('an offered build downloads with progress, starts the installer and ends the launcher', async () => {
        const folder = tempFolder();
        const argsFile = path.join(folder, 'installer-args.txt');
        // The installer records its arguments; padded to 1000 bytes, served in chunks of 10.
        let script = `#!/bin/sh\nprintf '%s\\n' "$@" > '${argsFile}'\n`;
        script += `#${'-'.repeat(1000 - script.length - 2)}\n`;
        assert.equal(script.length, 1000);
        await central.reset();
        await central.setInstaller(script);
        await central.scenario({ update: 'offer', version: '2.0.12', download: { chunk_size: 10, chunk_delay_ms: 8 } });
        await central.clearRequests();

        const session = await openHookedPage({ env: { VTX_CENTRAL_URL: central.url, TMPDIR: folder } });
        try {
            const { page, launcher } = session;
            // The back end's download messages reach the status line while the installer downloads.
            await page.waitForFunction(
                () => /^Baixando… ([1-9]|[1-9][0-9])%$/.test(document.getElementById('bootUpdateStatus').textContent));
            assert.deepEqual(await page.evaluate(() => ['bootUpdateVersionFrom', 'bootUpdateVersionTo']
                .map((id) => document.getElementById(id).textContent)), ['v2.0.11', 'v2.0.12']);

            assert.deepEqual(await launcher.waitForExit({ timeoutMs: 20000 }), { code: 0, signal: null });
            await until(() => fs.existsSync(argsFile) && fs.readFileSync(argsFile, 'utf8').endsWith('\n'),
                'the installer to run', 5000, 20);
            assert.equal(fs.readFileSync(argsFile, 'utf8'), '/P\n/R\n/UPDATE\n');

            // The launcher has gone, but the browser may still be handing the last frames to the page.
            await page.waitForFunction(
                () => document.getElementById('bootUpdateStatus').textContent === 'Iniciando instalador...');
            const progress = (await session.events('launcher_update_progress')).map((e) => e.payload);
            const download = progress.filter((p) => p.stage === 'download').map((p) => p.percent);
            assert.equal(download[0], 0);
            assert.equal(download.at(-1), 99);
            assert.ok(download.every((p, i) => i === 0 || p > download[i - 1]), `rising: ${download}`);
            assert.ok(download.length > 20, `${download.length} download events`);
            assert.deepEqual(progress.at(-1), { stage: 'install', percent: 100, message: 'Iniciando instalador...' });

            // The gate's check, then the installation's own.
            const checks = (await central.requests()).filter((r) => r.path === '/api/update/check');
            assert.deepEqual(checks.map((r) => r.query), Array(2).fill('current_version=2.0.11&channel=client'));
        } finally {
            await session.close();
            fs.rmSync(folder, { recursive: true, force: true });
        }
    });

    test('a wrong digest removes the download, shows the checksum text and lets the player continue', async () => {
        const folder = tempFolder();
        await central.reset();
        await central.scenario({ update: 'offer', version: '2.0.12', digest: 'wrong' });

        const session = await openHookedPage({ env: { VTX_CENTRAL_URL: central.url, TMPDIR: folder } });
        try {
            const { page } = session;
            await page.locator('#btnBootUpdateContinue').waitFor({ state: 'visible' });
            const shown = await page.evaluate(() => ['bootUpdateStatus', 'bootUpdateError', 'btnBootUpdateContinue']
                .map((id) => document.getElementById(id).textContent.trim()));
            assert.equal(shown[0], FAILED);
            assert.match(shown[1], /^Checksum inválido \(esperado [0-9a-f]{64}, obtido [0-9a-f]{64}\)\.$/);
            assert.equal(shown[2], 'Continuar mesmo assim');
            assert.ok(await page.locator('#bootUpdateError').isVisible());
            assert.deepEqual(installersIn(folder), []);
            const compact = await session.mainWindow();
            assert.deepEqual([compact.width, compact.height, compact.resizable], [380, 464, false]);

            await page.click('#btnBootUpdateContinue');
            await page.waitForFunction(() => !document.body.classList.contains('boot-update-active'));
            await page.locator('#loginScreen').waitFor({ state: 'visible' });
            assert.ok(!(await page.locator('#launcherBootUpdate').isVisible()));
            await page.waitForFunction(() => document.getElementById('appVersion').textContent === 'v2.0.11');
            const main = await session.mainWindow();
            assert.deepEqual([main.width, main.height, main.resizable, main.maximizable, main.visible],
                [460, 720, false, false, true]);
            assert.deepEqual(session.problems.filter((p) => !p.includes('boot install_launcher_update:')), []);
        } finally {
            await session.close();
            fs.rmSync(folder, { recursive: true, force: true });
        }
    });
});
