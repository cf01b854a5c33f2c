// The play and stop buttons against the real back end, with the launch and, where a game would have
// to run, the stop answered by the test: the busy state and the progress on the pack's buttons, the
// running card, "Encerrando..." while a stop runs, the refusals in the player's words.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openHookedPage } from './support/doubles.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { revealShell, runningMarks, writeInstance } from './support/instances.mjs';
import { artifactsDir } from './support/launcher.mjs';
import { until } from './support/wait.mjs';

const CATALOGUE = {
    packs: [
        { id: 'gravemire', name: 'Gravemire Ascent', version: '2.0.0', instance_id: 'gm-inst' },
        { id: 'outro', name: 'Outro Pack', version: '1.0' },
    ],
    news: [],
};

const PLAY = '#packGrid .pack-play-btn[data-pack-id="gm-inst"]';
const STOP = '#packGrid .pack-stop-btn[data-pack-id="gm-inst"]';

describe('play and stop buttons', () => {
    let central;
    let s;
    const { idle, markRunning, markStopped } = runningMarks(() => s, 'gm-inst');
    const page = () => s.page;
    const modal = () => page().evaluate(() => ({
        shown: !document.getElementById('modal').classList.contains('hidden'),
        title: document.getElementById('modalTitle').textContent,
        body: document.getElementById('modalBody').textContent,
    }));
    const count = async (cmd) => (await s.calls(cmd)).length;
    // What the player sees of the gm-inst card and the hero button.
    const buttons = () => page().evaluate(() => {
        const card = document.querySelector('#packGrid .pack-card[data-pack-id="gravemire"]');
        const play = card.querySelector('.pack-play-btn');
        const stop = card.querySelector('.pack-stop-btn');
        const shown = (b) => !b.classList.contains('hidden');
        return {
            running: card.classList.contains('is-running'),
            play: shown(play) ? [play.textContent.trim(), play.disabled] : null,
            stop: shown(stop) ? [stop.textContent.trim(), stop.disabled] : null,
            console: shown(card.querySelector('.pack-console-btn')),
            hero: document.getElementById('heroPlayBtn').textContent.trim(),
        };
    });

    before(async () => {
        central = await startFakeCentral();
        await central.scenario({ manifest: CATALOGUE });
        const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-pack-launch-home-'));
        writeInstance(home, 'gm-inst', { name: 'Gravemire Ascent' });
        writeInstance(home, 'outro', { name: 'Outro Pack' });
        s = await openHookedPage({ env: { HOME: home, XDG_RUNTIME_DIR: home, VTX_CENTRAL_URL: central.url } });
        await page().waitForFunction(() => document.body.dataset.page === 'home' && state.packs.length === 2,
            null, { timeout: 30000 });
        await revealShell(page());
        await page().evaluate(() => switchPage('marketplace'));
        await page().waitForFunction((sel) => document.querySelector(sel), PLAY);
        fs.mkdirSync(artifactsDir, { recursive: true });
    });

    after(async () => {
        await s?.close();
        await central?.stop();
    });

    test('play takes the buttons over, shows the progress, and the started pack\'s card runs', async () => {
        await page().evaluate(() => {
            window.__heroPoses = [];
            const surfaces = window.VTX.miniAvatarSurfaces;
            const original = surfaces.setHeroSkinLoading;
            surfaces.setHeroSkinLoading = (loading) => {
                window.__heroPoses.push(loading);
                return original(loading);
            };
        });
        await s.setAnswer('launch_instance', { untilReleased: true, ok: true });
        const instancesBefore = await count('list_instances');
        await page().click(PLAY);
        await until(async () => (await count('launch_instance')) === 1, 'the launch call');
        assert.deepEqual((await s.calls('launch_instance'))[0].args, { packId: 'gm-inst' });
        const progress = () => page().evaluate((sel) => {
            const b = document.querySelector(sel);
            return [b.querySelector('.btn-text-msg')?.textContent, b.querySelector('.btn-text-pct')?.textContent,
                b.title, b.disabled];
        }, PLAY);
        assert.deepEqual(await progress(), ['Verificando...', '', 'Verificando atualizações...', true]);
        assert.deepEqual(await page().evaluate(() => [window.activeLoadingPackId, window.__heroPoses[0]]),
            ['gm-inst', true]);

        // A second click, from the card or the hero button, starts no second game; nor does an install.
        // Not awaited: a second launch would wait on the held answer. Both reach the bridge at once.
        await page().evaluate(() => {
            launchPack('gm-inst');
            installPack('outro');
        });
        assert.equal(await count('launch_instance'), 1);
        assert.equal(await count('install_pack'), 0);

        await s.emit('install_progress', { stage: 'syncing_modpack', percent: 40, message: 'Baixando arquivos...' });
        assert.deepEqual(await progress(), ['Atualizando...', '40%', 'Baixando arquivos...', true]);
        await s.emit('install_progress', { stage: 'launching', percent: 50, message: 'Iniciando Minecraft 1.7.10...' });
        assert.deepEqual(await progress(), ['Abrindo jogo...', '', 'Iniciando Minecraft 1.7.10...', true]);
        // Progress of the player's own launch stays on its buttons, never on the overlay.
        assert.equal(await page().evaluate(() => document.getElementById('progressOverlay').classList.contains('hidden')),
            true);

        await s.emit('install_progress', { stage: 'launched', percent: 100, message: 'Jogo iniciado' });
        await markRunning();
        assert.deepEqual(await buttons(),
            { running: true, play: null, stop: ['Parar', false], console: true, hero: 'JOGO ABERTO' });

        const syncsBefore = await count('get_running_instances');
        await page().evaluate(() => window.__vtxTestHook.release('launch_instance'));
        await idle();
        await until(async () => (await count('get_running_instances')) > syncsBefore
            && (await count('list_instances')) > instancesBefore
            && (await s.calls()).every((c) => c.settled), 'the reload after the launch');
        assert.deepEqual(await buttons(),
            { running: true, play: null, stop: ['Parar', false], console: true, hero: 'JOGO ABERTO' });
        assert.equal(await page().evaluate(() => window.__heroPoses.at(-1)), false);
        await page().screenshot({ path: path.join(artifactsDir, 'pack-launch-running.png') });
    });

    test('a running pack: its own play does nothing, another pack\'s play asks to end it first', async () => {
        await page().evaluate(() => launchPack('gm-inst'));
        assert.equal((await modal()).shown, false);
        await page().evaluate(() => launchPack('outro'));
        assert.deepEqual(await modal(),
            { shown: true, title: 'Modpack em execução', body: 'Encerre o modpack atual antes de iniciar outro.' });
        await page().click('#modalOk');
        assert.equal(await count('launch_instance'), 1);
        assert.equal(await page().evaluate(() => window.activeLaunchPackId), null);
    });

    test('Parar shows "Encerrando..." while the stop runs; the pack then returns to its play buttons', async () => {
        await s.setAnswer('stop_instance', { untilReleased: true, ok: true });
        await page().click(STOP);
        await until(async () => (await count('stop_instance')) === 1, 'the stop call');
        assert.deepEqual((await s.calls('stop_instance'))[0].args, { packId: 'gm-inst' });
        assert.deepEqual((await buttons()).stop, ['Encerrando...', true]);

        await markStopped();
        await page().evaluate(() => window.__vtxTestHook.release('stop_instance'));
        await page().waitForFunction(() => window.__vtxTestHook.calls.filter((c) => c.cmd === 'stop_instance')
            .every((c) => c.settled));
        await page().waitForFunction((sel) => document.querySelector(sel)?.textContent.trim() === 'Jogar', PLAY);
        assert.deepEqual(await buttons(),
            { running: false, play: ['Jogar', false], stop: null, console: false, hero: 'JOGAR AGORA' });
        assert.equal(await page().evaluate(() => state.runningPackId), null);
    });

    test('a stop that finds no game, or fails, says so and leaves Parar usable', async () => {
        const cases = [
            // The real command: no game runs in this test.
            { answer: null, title: 'Parar modpack', body: 'Nenhum processo em execução foi encontrado para este modpack.',
                after: { running: false, play: ['Jogar', false], stop: null, console: false, hero: 'JOGAR AGORA' } },
            { answer: { err: 'Falha ao encerrar processo: acesso negado' }, title: 'Erro ao encerrar',
                body: 'Falha ao encerrar processo: acesso negado',
                after: { running: true, play: null, stop: ['Parar', false], console: true, hero: 'JOGO ABERTO' } },
        ];
        for (const c of cases) {
            await markRunning();
            await s.setAnswer('stop_instance', c.answer);
            // A pack the back end no longer reports running once the stop found nothing.
            if (c.answer === null)
                await s.setAnswer('get_running_instances', null);
            const stops = await count('stop_instance');
            await page().click(STOP);
            await until(async () => (await modal()).shown, `the notice "${c.title}"`);
            assert.deepEqual(await modal(), { shown: true, title: c.title, body: c.body });
            await page().click('#modalOk');
            await page().waitForFunction(() => window.__vtxTestHook.calls.every((call) => call.settled));
            await until(async () => JSON.stringify(await buttons()) === JSON.stringify(c.after),
                `the buttons after "${c.title}"`);
            assert.equal(await count('stop_instance'), stops + 1);
        }
        await markStopped();
    });

    test('each refusal of the launch reaches the player and gives the buttons back', async () => {
        for (const text of [
            'Aguarde a operação atual do modpack terminar e tente novamente.',
            'Este modpack já está em execução.',
            'Faca login antes de jogar.',
            'Nenhum Java compativel encontrado para MC 1.7.10. Instale Java 8 (MC legado) ou aponte o caminho em Configuracoes.',
        ]) {
            await s.setAnswer('launch_instance', { err: text });
            await page().click(PLAY);
            await until(async () => (await modal()).shown, `the refusal "${text}"`);
            assert.deepEqual(await modal(), { shown: true, title: 'Erro ao iniciar', body: text });
            // No second button for an answer: a refusal is no connection trouble to retry.
            assert.equal(await page().isVisible('#modalCancel'), false);
            await page().click('#modalOk');
            await idle();
            assert.deepEqual(await buttons(),
                { running: false, play: ['Jogar', false], stop: null, console: false, hero: 'JOGAR AGORA' });
        }
    });

    test('the home page\'s play, cut by the connection, offers Tentar novamente, which launches again', async () => {
        await s.setAnswer('launch_instance', { err: 'Falha ao baixar mods/a.jar: operation timed out' });
        const launches = await count('launch_instance');
        await page().evaluate(() => switchPage('home'));
        await page().click('#heroPlayBtn');
        await until(async () => (await modal()).shown, 'the retry offer');
        // The selected catalogue pack launches under its installed instance's id.
        assert.deepEqual((await s.calls('launch_instance')).at(-1).args, { packId: 'gm-inst' });
        assert.deepEqual(await modal(), { shown: true, title: 'Conexão instável',
            body: 'O download do modpack foi interrompido pela conexão. Verifique sua internet e tente novamente.' });
        await s.setAnswer('launch_instance', { ok: true });
        await idle();
        await page().click('#modalOk');
        await until(async () => (await count('launch_instance')) === launches + 2, 'the second launch');
        await idle();
        assert.equal((await modal()).shown, false);
    });
});
