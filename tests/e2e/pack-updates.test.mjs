// Pack updates on the main page against the real back end, with the update list and the restart
// events delivered by the test and the update restart answered by it: the marker on the play
// buttons, the running pack's "Atualizar agora" and its offer (once per pack and update key), "Mais
// tarde", and the restart from its start to the relaunch, failed or asked for by the game.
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

const INDEX_URL = 'http://127.0.0.1:9/gravemire/index.json';
const keyOf = (revision) => `${INDEX_URL}|${revision}|`;

// One entry as the back end sends it.
function entry(fields = {}) {
    const revision = fields.revision ?? 'r2';
    return {
        packId: 'gm-inst', packName: 'Gravemire Ascent', updateKey: keyOf(revision), available: true,
        dismissed: false, restarting: false, revision, binSha1: null, indexUrl: INDEX_URL, ...fields,
    };
}

const PLAY = '#packGrid .pack-play-btn[data-pack-id="gm-inst"]';
const UPDATE = '#packGrid .pack-update-btn[data-pack-id="gm-inst"]';
const OFFER_BODY = (name) => `Há uma atualização para ${name}. Atualizar agora sairá da partida, atualizará os `
    + 'arquivos e abrirá o Minecraft novamente.';
const MARKED = [true, 'Atualização disponível. Jogar atualizará o modpack.', 'Atualização disponível'];
const PLAIN = [false, null, null];
const CLOSE_TIMEOUT = 'O Minecraft não encerrou a tempo. Feche o jogo normalmente e clique em Jogar; nenhum arquivo '
    + 'foi atualizado.';

describe('pack updates', () => {
    let central;
    let s;
    const { idle, markRunning, markStopped } = runningMarks(() => s, 'gm-inst');
    const page = () => s.page;
    const count = async (cmd) => (await s.calls(cmd)).length;
    const modal = () => page().evaluate(() => ({
        shown: !document.getElementById('modal').classList.contains('hidden'),
        title: document.getElementById('modalTitle').textContent,
        body: document.getElementById('modalBody').textContent,
        action: document.getElementById('modalOk').textContent,
        close: document.getElementById('modalCancel').classList.contains('hidden')
            ? null : document.getElementById('modalCancel').textContent,
    }));
    const noModal = async () => assert.equal((await modal()).shown, false);
    // The list as a monitor pass leaves it: sent as the event and answered by get_pack_updates.
    async function publish(list) {
        await s.setAnswer('get_pack_updates', { ok: list });
        await s.emit('pack_updates_changed', list);
    }
    // Marker class, accessible description and tooltip of the pack card's, the other pack's and the
    // home page's play buttons.
    const marks = () => page().evaluate(() => {
        const of = (sel) => {
            const b = document.querySelector(sel);
            return [b.classList.contains('pack-update-available'), b.getAttribute('aria-description'),
                b.getAttribute('title')];
        };
        return {
            card: of('#packGrid .pack-play-btn[data-pack-id="gm-inst"]'),
            other: of('#packGrid .pack-play-btn[data-pack-id="outro"]'),
            hero: of('#heroPlayBtn'),
        };
    });
    // The running pack's "Atualizar agora": its label, whether it is disabled and whether it stands
    // right before the pack's play button; null when there is none.
    const updateButton = () => page().evaluate(([sel, play]) => {
        const all = document.querySelectorAll('.pack-update-btn');
        const b = document.querySelector(sel);
        if (!b)
            return all.length === 0 ? null : `${all.length} stray buttons`;
        return [b.textContent, b.disabled, b.nextElementSibling === document.querySelector(play), all.length];
    }, [UPDATE, PLAY]);
    // The busy form of the card's and the home page's play buttons: shown label, tooltip, disabled.
    const busyButtons = () => page().evaluate((sel) => [document.querySelector(sel),
        document.getElementById('heroPlayBtn')].map((b) => [b.querySelector('.btn-text-msg')?.textContent ?? null,
        b.title, b.disabled]), PLAY);
    const settled = () => page().waitForFunction(() => window.__vtxTestHook.calls.every((c) => c.settled));
    // Index of the last call of `cmd` in the page's record (-1 without one).
    const lastCall = (cmd) => page().evaluate((name) => window.__vtxTestHook.calls.map((c) => c.cmd)
        .lastIndexOf(name), cmd);
    // The reload that ends every restart: instances and running games read again, then a check.
    async function reloadedSince(before) {
        await until(async () => (await count('list_instances')) > before.instances
            && (await count('get_running_instances')) > before.running
            && (await count('check_pack_updates')) > before.checks, 'the reload after the restart');
        assert.ok((await lastCall('check_pack_updates')) > (await lastCall('get_running_instances')));
        await settled();
    }
    const reloadCounts = async () => ({ instances: await count('list_instances'),
        running: await count('get_running_instances'), checks: await count('check_pack_updates') });

    before(async () => {
        central = await startFakeCentral();
        await central.scenario({ manifest: CATALOGUE });
        const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-pack-updates-home-'));
        writeInstance(home, 'gm-inst', { name: 'Gravemire Ascent' });
        writeInstance(home, 'outro', { name: 'Outro Pack' });
        // The real dismissal would send the back end's own (empty) list over the test's.
        s = await openHookedPage({ env: { HOME: home, XDG_RUNTIME_DIR: home, VTX_CENTRAL_URL: central.url },
            answers: { dismiss_pack_update: { ok: null } } });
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

    test('the list is read at load and on focus; focus, the channel and a publication ask for a check',
        async () => {
            assert.ok((await count('get_pack_updates')) >= 1);
            await s.setAnswer('get_pack_updates', { ok: [entry()] });
            for (const [event, expected] of [
                ['focus', { get: 1, check: 1 }],
                ['vtx:ws:connected', { get: 0, check: 1 }],
                ['vtx:ws:MODPACK_PUBLISHED', { get: 0, check: 1 }],
            ]) {
                const got = await page().evaluate((name) => {
                    const n = (cmd) => window.__vtxTestHook.calls.filter((c) => c.cmd === cmd).length;
                    const before = { get: n('get_pack_updates'), check: n('check_pack_updates') };
                    window.dispatchEvent(new Event(name));
                    return { get: n('get_pack_updates') - before.get, check: n('check_pack_updates') - before.check };
                }, event);
                assert.deepEqual(got, expected, event);
            }
            // The list the focus read replaced the page's.
            await until(async () => (await marks()).card[0], 'the marker from the list read on focus');
            await publish([]);
        });

    test('play buttons carry the marker while their pack has an update that playing installs', async () => {
        const outro = entry({ packId: 'outro', packName: 'Outro Pack' });
        for (const c of [
            { list: [entry()], card: MARKED, hero: MARKED, other: PLAIN },
            { list: [entry({ restarting: true })], card: PLAIN, hero: PLAIN, other: PLAIN },
            { list: [entry(), outro], card: MARKED, hero: MARKED, other: MARKED },
            { list: [entry({ available: false }), outro], card: PLAIN, hero: PLAIN, other: MARKED },
            { list: [], card: PLAIN, hero: PLAIN, other: PLAIN },
        ]) {
            await publish(c.list);
            assert.deepEqual(await marks(), { card: c.card, hero: c.hero, other: c.other }, JSON.stringify(c.list));
        }
        // No pack runs: no "Atualizar agora" and no offer.
        await publish([entry()]);
        assert.equal(await updateButton(), null);
        await noModal();
        await page().screenshot({ path: path.join(artifactsDir, 'pack-update-marker.png') });

        // A button turned into a progress bar keeps the tooltip of its progress, and the marker's
        // tooltip it had before does not come back once the update is gone.
        await page().evaluate(() => setActionLoading('gm-inst', 'Verificando atualizações...'));
        assert.deepEqual((await marks()).card, [true, MARKED[1], 'Verificando atualizações...']);
        await publish([entry({ available: false })]);
        assert.deepEqual((await marks()).card, [false, null, 'Verificando atualizações...']);
        await page().evaluate(() => clearActionLoading(window.activeLoadingState));
        assert.deepEqual(await marks(), { card: PLAIN, hero: PLAIN, other: PLAIN });
    });

    test('the running pack\'s update is offered once per update key, and "Mais tarde" dismisses it', async () => {
        await publish([]);
        await markRunning();
        const name = 'Gravemire <b>Ascent</b>';
        const first = entry({ revision: 'r3', packName: name });
        await publish([first]);
        assert.deepEqual(await modal(), { shown: true, title: 'Atualização disponível', body: OFFER_BODY(name),
            action: 'Atualizar agora', close: 'Mais tarde' });
        assert.equal(await page().evaluate(() => document.querySelector('#modalBody b')), null);
        assert.deepEqual(await updateButton(), ['Atualizar agora', false, true, 1]);
        await page().screenshot({ path: path.join(artifactsDir, 'pack-update-offer.png') });

        await page().click('#modalCancel');
        await until(async () => (await count('dismiss_pack_update')) === 1, 'the dismissal');
        assert.deepEqual((await s.calls('dismiss_pack_update'))[0].args,
            { packId: 'gm-inst', updateKey: keyOf('r3') });
        await noModal();
        await page().screenshot({ path: path.join(artifactsDir, 'pack-update-running.png') });

        // The same pair is not offered again by itself, nor is a dismissed update.
        await publish([first]);
        await noModal();
        await publish([entry({ revision: 'r4', dismissed: true })]);
        await noModal();
        // A new key waits while another dialog is open, and comes once that one has closed.
        await page().evaluate(() => showModal('Aviso', 'Outro assunto'));
        await publish([entry({ revision: 'r5' })]);
        assert.equal((await modal()).title, 'Aviso');
        await page().click('#modalOk');
        await publish([entry({ revision: 'r5' })]);
        assert.deepEqual(await modal(), { shown: true, title: 'Atualização disponível',
            body: OFFER_BODY('Gravemire Ascent'), action: 'Atualizar agora', close: 'Mais tarde' });
        await page().click('#modalCancel');
        assert.deepEqual((await s.calls('dismiss_pack_update')).at(-1).args,
            { packId: 'gm-inst', updateKey: keyOf('r5') });

        // Nor while the window is not focused; the focus brings it.
        await page().evaluate(() => {
            document.hasFocus = () => false;
        });
        await publish([entry({ revision: 'r6' })]);
        await noModal();
        await page().evaluate(() => {
            delete document.hasFocus;
            window.dispatchEvent(new Event('focus'));
        });
        await until(async () => (await modal()).shown, 'the offer after the focus');
        assert.equal((await modal()).title, 'Atualização disponível');
        await page().click('#modalCancel');
        await noModal();
        assert.equal(await count('restart_for_pack_update'), 0);
    });

    test('"Atualizar agora" closes the game with the buttons busy and relaunches the updated pack', async () => {
        await markRunning();
        // A key offered already: the offer comes from the button.
        await publish([entry({ revision: 'r6' })]);
        await noModal();
        await s.setAnswer('restart_for_pack_update', { untilReleased: true, ok: true });
        await page().click(UPDATE);
        assert.deepEqual(await modal(), { shown: true, title: 'Atualização disponível',
            body: OFFER_BODY('Gravemire Ascent'), action: 'Atualizar agora', close: 'Mais tarde' });
        await page().click('#modalOk');
        await until(async () => (await count('restart_for_pack_update')) === 1, 'the restart call');
        assert.deepEqual((await s.calls('restart_for_pack_update'))[0].args, { packId: 'gm-inst' });
        assert.equal(await page().evaluate(() => window.activeLoadingPackId), 'gm-inst');
        assert.deepEqual(await updateButton(), ['Atualizar agora', true, true, 1]);

        // The back end marks the entry and the game closes: the pack's play buttons show the restart.
        await publish([entry({ revision: 'r6', restarting: true })]);
        assert.deepEqual(await updateButton(), ['Fechando jogo...', true, true, 1]);
        assert.deepEqual((await marks()).card, PLAIN);
        await markStopped();
        assert.equal(await updateButton(), null);
        const busy = ['Verificando...', 'Salvando e fechando jogo...', true];
        assert.deepEqual(await busyButtons(), [busy, busy]);

        // The launch brings the files in step, clears the entry and starts the game.
        await s.emit('install_progress', { stage: 'syncing_modpack', percent: 40, message: 'Baixando arquivos...' });
        assert.deepEqual((await busyButtons())[0], ['Atualizando...', 'Baixando arquivos...', true]);
        await publish([entry({ revision: 'r6', available: false })]);
        await markRunning();
        const before = await reloadCounts();
        await page().evaluate(() => window.__vtxTestHook.release('restart_for_pack_update'));
        await idle();
        await reloadedSince(before);
        const shown = await page().evaluate((sel) => {
            const play = document.querySelector(sel);
            return [play.textContent.trim(), play.classList.contains('loading-bar-btn'),
                document.getElementById('heroPlayBtn').textContent.trim()];
        }, PLAY);
        assert.deepEqual(shown, ['Jogar', false, 'JOGO ABERTO']);
        assert.equal(await updateButton(), null);
        await noModal();
    });

    test('a failed restart is shown as a launch error; where it offers a retry, that restarts again',
        async () => {
            await markRunning();
            await publish([entry({ revision: 'r6' })]);
            for (const c of [
                { err: CLOSE_TIMEOUT, title: 'Erro ao iniciar', body: CLOSE_TIMEOUT, action: 'OK', close: null },
                { err: 'Falha ao baixar mods/a.jar: operation timed out', title: 'Conexão instável',
                    body: 'O download do modpack foi interrompido pela conexão. Verifique sua internet e tente '
                        + 'novamente.', action: 'Tentar novamente', close: 'Fechar' },
            ]) {
                await s.setAnswer('restart_for_pack_update', { err: c.err });
                const restarts = await count('restart_for_pack_update');
                const before = await reloadCounts();
                await page().click(UPDATE);
                await page().click('#modalOk');
                await until(async () => (await modal()).title === c.title, `the error "${c.title}"`);
                assert.deepEqual(await modal(), { shown: true, title: c.title, body: c.body, action: c.action,
                    close: c.close });
                await reloadedSince(before);
                await idle();
                assert.deepEqual(await updateButton(), ['Atualizar agora', false, true, 1]);

                await s.setAnswer('restart_for_pack_update', { ok: true });
                await page().click('#modalOk');
                const again = c.close === null ? 0 : 1;
                await settled();
                await idle();
                assert.equal(await count('restart_for_pack_update'), restarts + 1 + again);
                if (again)
                    assert.deepEqual((await s.calls('restart_for_pack_update')).at(-1).args, { packId: 'gm-inst' });
                await noModal();
            }
        });

    test('a restart the game asked for is followed from its event to its end, with or without an error',
        async () => {
            for (const c of [
                { error: null, modal: null },
                { error: CLOSE_TIMEOUT, modal: { shown: true, title: 'Erro ao iniciar', body: CLOSE_TIMEOUT,
                    action: 'OK', close: null } },
            ]) {
                await markRunning();
                await publish([entry({ revision: 'r6' })]);
                const restarts = await count('restart_for_pack_update');
                await s.emit('pack_update_restart_started', { packId: 'gm-inst' });
                assert.equal(await page().evaluate(() => window.activeLoadingPackId), 'gm-inst');
                assert.deepEqual(await updateButton(), ['Atualizar agora', true, true, 1]);
                // The same start again (the page's own and the back end's) keeps the buttons' saved state.
                const same = await page().evaluate(() => {
                    const loading = window.activeLoadingState;
                    window.__vtxTestHook.emit('pack_update_restart_started', { packId: 'gm-inst' });
                    return window.activeLoadingState === loading;
                });
                assert.equal(same, true);
                if (c.error === null) {
                    await publish([entry({ revision: 'r6', restarting: true })]);
                    await markStopped();
                    const busy = ['Verificando...', 'Salvando e fechando jogo...', true];
                    assert.deepEqual(await busyButtons(), [busy, busy]);
                    await publish([entry({ revision: 'r6', available: false })]);
                    await markRunning();
                }
                // Another pack's end is not this restart's.
                await s.emit('pack_update_restart_finished', { packId: 'outro', error: 'Outro erro' });
                assert.equal(await page().evaluate(() => window.activeLoadingPackId), 'gm-inst');

                const before = await reloadCounts();
                await s.emit('pack_update_restart_finished', { packId: 'gm-inst', error: c.error });
                await idle();
                await reloadedSince(before);
                if (c.modal === null) {
                    await noModal();
                    assert.equal(await updateButton(), null);
                } else {
                    assert.deepEqual(await modal(), c.modal);
                    await page().click('#modalOk');
                    assert.deepEqual(await updateButton(), ['Atualizar agora', false, true, 1]);
                }
                assert.equal(await count('restart_for_pack_update'), restarts);
            }
        });
});
