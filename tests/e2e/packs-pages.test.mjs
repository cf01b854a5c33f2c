// The home, packs and news pages against the real back end: the catalogue comes from the fake
// central service, the server status from a game server on loopback (minecraft-protocol), the
// installed pack from a fixture data folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import mc from 'minecraft-protocol';

import { openHookedPage } from './support/doubles.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { revealShell, writeInstance } from './support/instances.mjs';
import { artifactsDir } from './support/launcher.mjs';
import { until } from './support/wait.mjs';

function startGameServer() {
    const server = mc.createServer({
        'online-mode': false, host: '127.0.0.1', port: 0, version: '1.7.10', maxPlayers: 20, motd: 'Rede VTX',
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.once('listening', () => resolve(server));
    });
}

function catalogue(port) {
    return {
        packs: [
            { id: 'gravemire', name: 'Gravemire Ascent', version: '2.0.0', changelog: 'Modpack principal.',
                instance_id: ' gm-inst ', server_id: 'main' },
            { id: 'manut', name: 'Pack <b>Manutenção</b>', version: '1.0', changelog: '<img src=x>', server_id: 'maint' },
            { id: 'fora', name: 'Fora do Ar', version: '0.1', server_id: 'down' },
        ],
        servers: [
            { id: 'main', name: ' VTX ', address: '127.0.0.1', port },
            { id: 'maint', name: 'Manut', address: '127.0.0.1', port, whitelist: true },
            { id: 'down', name: '', address: '127.0.0.1', port: 1 },
        ],
        news: [
            { id: 'antiga', title: 'Notícia antiga', summary: 'Fora da home.', date: '2024-05-01' },
            { id: 'sem-conteudo', title: '', version: '1.9', date: '2024-06-01T10:00:00Z', kind: 'launcher' },
            { id: 'corpo', title: 'Atualização <i>2.0</i>', summary: 'Resumo.', date: '2024-06-03 18:30', kind: 'modpack',
                body: '<b>Novo</b> conteúdo<img src="x" onerror="window.__pwned=1"><script>window.__pwned=2</script>' },
            { id: 'lista', title: 'Parada programada', date: '2024-06-02', kind: 'maintenance',
                changes: ['Corrigido: queda do servidor', '[Add] novo bioma', 'Mais memória'] },
        ],
        news_type_colors: { update: '#ABCDEF', outro: '#000000', maintenance: 'red' },
    };
}

describe('home, packs and news pages', () => {
    let server;
    let central;
    let s;

    const page = () => s.page;
    const statusState = () => page().evaluate(() => document.getElementById('heroServerStatus').dataset.state);
    const statusText = () => page().evaluate(() => document.getElementById('heroServerStatus').textContent);
    const modal = () => page().evaluate(() => ({
        shown: !document.getElementById('modal').classList.contains('hidden'),
        title: document.getElementById('modalTitle').textContent,
        body: document.getElementById('modalBody').textContent,
    }));
    const closeModal = () => page().evaluate(() => document.getElementById('modalOk').click());

    before(async () => {
        server = await startGameServer();
        central = await startFakeCentral();
        await central.scenario({ manifest: catalogue(server.socketServer.address().port) });
        const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-packs-home-'));
        writeInstance(home, 'gm-inst', { name: 'Gravemire Ascent' });
        s = await openHookedPage({ env: { HOME: home, XDG_RUNTIME_DIR: home, VTX_CENTRAL_URL: central.url } });
        await page().waitForFunction(() => document.body.dataset.page === 'home' && state.packs.length === 3,
            null, { timeout: 30000 });
        await revealShell(page());
        fs.mkdirSync(artifactsDir, { recursive: true });
    });

    after(async () => {
        await s?.close();
        await central?.stop();
        server?.close();
    });

    test('the home page selects the first pack, shows it installed and its server online', async () => {
        await until(async () => (await statusState()) === 'online', 'the online status', 10000);
        assert.equal(await statusText(), 'VTX·Online·0/20 jogadores');
        const hero = await page().evaluate(() => ({
            selected: state.selectedPack,
            label: document.getElementById('heroTopLabel').textContent,
            play: getComputedStyle(document.getElementById('heroPlayBtn')).display !== 'none',
            install: getComputedStyle(document.getElementById('heroInstallBtn')).display !== 'none',
        }));
        assert.deepEqual(hero, { selected: 'gravemire', label: 'PRONTO PARA JOGAR', play: true, install: false });
        await page().screenshot({ path: path.join(artifactsDir, 'packs-home.png') });
    });

    test('the home news list holds the three newest entries, escaped', async () => {
        const cards = await page().evaluate(() => Array.from(document.querySelectorAll('#homeNewsList .news-card'))
            .map((c) => ({
                title: c.querySelector('.news-card-title').textContent,
                date: c.querySelector('.news-card-date').textContent,
                badge: c.querySelector('.news-card-badge').textContent,
                accent: c.style.getPropertyValue('--news-post-modal-accent').trim(),
                markup: c.querySelector('.news-card-title').children.length,
            })));
        assert.deepEqual(cards, [
            { title: 'Atualização <i>2.0</i>', date: '03/06/2024 18:30', badge: 'ATUALIZAÇÃO', accent: '#abcdef', markup: 0 },
            { title: 'Parada programada', date: '02/06/2024', badge: 'MANUTENÇÃO', accent: '#ef4444', markup: 0 },
            { title: 'VERSION 1.9 CHANGELOG', date: '01/06/2024 10:00', badge: 'ATUALIZAÇÃO', accent: '#abcdef', markup: 0 },
        ]);
    });

    test('a home refresh fetches the catalogue once', async () => {
        const before = (await s.calls('fetch_manifest')).length;
        await page().evaluate(() => refreshHome());
        assert.equal((await s.calls('fetch_manifest')).length - before, 1);
    });

    test('the status line shows checking, maintenance and offline, and drops a superseded answer', async () => {
        await s.setAnswer('get_server_status', { hold: true });
        await page().evaluate(() => selectPack('manut'));
        assert.equal(await statusState(), 'checking');
        assert.equal(await statusText(), 'Verificando servidor…');
        assert.equal(await page().evaluate(() => document.getElementById('heroTopLabel').textContent),
            'PRONTO PARA INSTALAR');
        await s.setAnswer('get_server_status', null);

        await page().evaluate(() => selectPack('manut'));
        await until(async () => (await statusState()) === 'maintenance', 'the maintenance status', 10000);
        assert.equal(await statusText(), 'Manut·Manutenção');

        // An answer for a pack selected before the current one never reaches the line.
        await s.setAnswer('get_server_status', { delayMs: 400 });
        await page().evaluate(() => selectPack('gravemire'));
        await s.setAnswer('get_server_status', null);
        await page().evaluate(() => selectPack('fora'));
        await until(async () => (await statusState()) === 'offline', 'the offline status', 10000);
        assert.equal(await statusText(), 'Servidor·Offline');
        await page().waitForFunction(() => window.__vtxTestHook.delayedSettled === 1);
        assert.equal(await statusState(), 'offline');

        await page().evaluate(() => selectPack('nao-existe'));
        assert.equal(await statusState(), 'hidden');
        await page().evaluate(() => selectPack('gravemire'));
    });

    test('the packs page lists the catalogue with literal names and the installed pack\'s actions', async () => {
        await page().evaluate(() => switchPage('marketplace'));
        await page().waitForFunction(() => document.querySelectorAll('#packGrid .pack-card').length === 3);
        const cards = await page().evaluate(() => Array.from(document.querySelectorAll('#packGrid .pack-card'))
            .map((c) => ({
                name: c.querySelector('.pack-card-title').textContent,
                version: c.querySelector('.pack-card-version').textContent,
                changelog: c.querySelector('.pack-card-changelog').textContent,
                images: c.querySelectorAll('img, b').length,
                buttons: Array.from(c.querySelectorAll('button')).filter((b) => !b.classList.contains('hidden'))
                    .map((b) => [b.textContent.trim(), b.dataset.packId ?? null]),
            })));
        assert.deepEqual(cards[0].buttons, [
            ['Jogar', 'gm-inst'], ['⋮', null], ['Abrir pasta do modpack', 'gm-inst'], ['Configurações', 'gm-inst'],
            ['Reinstalar', 'gm-inst'], ['Excluir', 'gm-inst'],
        ]);
        assert.deepEqual(cards.slice(1).map((c) => [c.name, c.version, c.changelog, c.images, c.buttons]), [
            ['Pack <b>Manutenção</b>', 'v1.0', '<img src=x>', 0, [['Instalar', 'manut']]],
            ['Fora do Ar', 'v0.1', '', 0, [['Instalar', 'fora']]],
        ]);

        // The menu opens on its button and closes on a click elsewhere.
        await page().click('#packGrid .pack-menu-btn');
        assert.equal(await page().isVisible('#packGrid .pack-settings-btn'), true);
        await page().click('#page-marketplace .page-header h1');
        assert.equal(await page().isVisible('#packGrid .pack-settings-btn'), false);
        await page().screenshot({ path: path.join(artifactsDir, 'packs-marketplace.png') });
    });

    test('install and play answer the back end\'s text to the player', async () => {
        await page().click('#packGrid .pack-install-btn[data-pack-id="manut"]');
        await until(async () => (await modal()).shown, 'the install error');
        assert.deepEqual(await modal(), { shown: true, title: 'Erro ao instalar', body: 'Modpack "Pack <b>Manutenção</b>" sem Link de índice (delta) configurado.' });
        await closeModal();
        await page().waitForFunction(() => window.activeLaunchPackId === null && state.installing === false);

        await page().click('#packGrid .pack-play-btn');
        await until(async () => (await modal()).shown, 'the launch error');
        // The launch runs: this installed pack has no cached version metadata, and says so.
        const launchError = await modal();
        assert.deepEqual({ ...launchError, body: undefined }, { shown: true, title: 'Erro ao iniciar', body: undefined });
        assert.match(launchError.body, /^Ler .*\/internal\/versions\/1\.7\.10\.json: /);
        await closeModal();
    });

    test('the news page lists every entry and opens posts: sanitised body, change list, empty post', async () => {
        await page().evaluate(() => switchPage('news'));
        await page().waitForFunction(() => document.querySelectorAll('#newsFullList .news-card').length === 4);

        await page().click('#newsFullList .news-card-open[data-news-id="corpo"]');
        await page().waitForFunction(() => document.getElementById('newsPostModal').classList.contains('visible'));
        const post = await page().evaluate(() => ({
            type: document.getElementById('newsPostType').textContent,
            title: document.getElementById('newsPostTitle').textContent,
            date: document.getElementById('newsPostDate').textContent,
            bold: document.querySelector('#newsPostBody strong')?.textContent,
            scripts: document.querySelectorAll('#newsPostBody script, #newsPostBody [onerror]').length,
            pwned: window.__pwned ?? null,
        }));
        assert.deepEqual(post, { type: 'ATUALIZAÇÃO', title: 'Atualização <i>2.0</i>', date: '03/06/2024 18:30',
            bold: 'Novo', scripts: 0, pwned: null });
        await page().screenshot({ path: path.join(artifactsDir, 'packs-news-post.png') });
        await page().click('#newsPostClose');
        assert.equal(await page().isVisible('#newsPostModal'), false);

        await page().evaluate(() => openNewsPost('lista'));
        const rows = await page().evaluate(() => Array.from(document.querySelectorAll('#newsPostBody .news-change'))
            .map((r) => [r.querySelector('.news-change-badge')?.textContent ?? null, r.querySelector('.news-change-text').textContent]));
        assert.deepEqual(rows, [['FIXED', 'queda do servidor'], ['ADDED', 'novo bioma'], [null, 'Mais memória']]);
        // A click on the backdrop closes the dialog; one on the card does not.
        await page().click('#newsPostModal .news-post-card', { position: { x: 10, y: 10 } });
        assert.equal(await page().isVisible('#newsPostModal'), true);
        await page().mouse.click(5, 5);
        assert.equal(await page().isVisible('#newsPostModal'), false);

        await page().evaluate(() => openNewsPost('sem-conteudo'));
        assert.equal(await page().evaluate(() => document.getElementById('newsPostBody').textContent),
            'Nenhum conteúdo adicional para este post.');
        assert.equal(await page().evaluate(() => document.getElementById('newsPostVersion').textContent), 'v1.9');
        await page().evaluate(() => closeNewsPost());
    });
});

describe('formatNewsDate and normalizeNewsItem', () => {
    let s;
    before(async () => {
        s = await openHookedPage({ env: { VTX_CENTRAL_URL: 'http://127.0.0.1:9' } });
    });
    after(async () => {
        await s?.close();
    });

    test('the main window keeps the web view\'s own shortcuts and context menu', async () => {
        const blocked = await s.page.evaluate(() => [
            { key: 'F5' }, { key: 'F12' }, { key: 'r', ctrlKey: true }, { key: 'F', ctrlKey: true }, { key: 's', metaKey: true },
            { key: 'c', ctrlKey: true }, { key: 'a' }, { key: 'F1' },
        ].map((init) => !document.body.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true })))
            .concat(!document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))));
        assert.deepEqual(blocked, [true, true, true, true, true, false, false, false, true]);
    });

    test('dates and changes', async () => {
        const out = await s.page.evaluate(() => ({
            dates: [' 2024-06-03T07:05:59Z ', '2024-06-03 07:05', '2024-06-03', '03/06/2024', '2024-6-3', '']
                .map(formatNewsDate),
            fromBody: normalizeNewsItem({ id: 'a', body: ' um \n\n dois\r\ntrês ' }).changes,
            fromSummary: normalizeNewsItem({ id: 'b', summary: 'só' }).changes,
            kind: normalizeNewsItem({ id: 'c', kind: '' }).kind,
        }));
        assert.deepEqual(out, {
            dates: ['03/06/2024 07:05', '03/06/2024 07:05', '03/06/2024', '03/06/2024', '2024-6-3', ''],
            fromBody: ['um', 'dois', 'três'],
            fromSummary: ['só'],
            kind: 'announcement',
        });
    });
});
