// The pack settings page against the real back end with a fixture pack: the form fills from
// pack_settings.json, saves 500 ms after the last edit the record it holds with the form merged
// (the members it does not show pass through unchanged), resets, and the resource tabs list, switch, remove and walk into sub-folders.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openHookedPage } from './support/doubles.mjs';
import { revealShell, storedZip, writeInstance } from './support/instances.mjs';
import { artifactsDir } from './support/launcher.mjs';
import { until } from './support/wait.mjs';

// Members the form does not show, and a maximum memory it has no option for.
const HIDDEN = {
    override_java_location: false,
    override_java_args: true,
    override_window: false,
    override_misc: true,
    override_console: false,
    min_memory_mb: 768,
    max_memory_mb: 6144,
    perm_gen_mb: 256,
    auto_close_console: false,
    join_server_on_launch: true,
    join_server_address: 'mc.exemplo.com:25565',
};

const STORED = {
    ...HIDDEN,
    override_memory: true,
    java_path: '/opt/java8/bin/java',
    ignore_java_compatibility: true,
    extra_jvm_args: ['-XX:+UseG1GC'],
    launch_maximized: false,
    window_width: 1280,
    window_height: 720,
    close_after_launch: false,
    quit_after_game_stop: true,
    show_console: true,
    show_console_on_error: false,
};

// The page's auto-fill guard keeps text fields read-only until they take the focus.
async function focusFill(page, selector, text) {
    await page.locator(selector).focus();
    await page.locator(selector).fill(text);
}

// A 1 × 1 PNG picture, the logo of one fixture mod.
const LOGO = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/kN6n5QAAAABJRU5ErkJggg==', 'base64');

describe('pack settings page', () => {
    let home;
    let dir;
    let s;
    const page = () => s.page;
    const settingsFile = () => path.join(dir, 'pack_settings.json');
    const game = (...parts) => path.join(dir, '.minecraft', ...parts);
    const modal = () => page().evaluate(() => ({
        shown: !document.getElementById('modal').classList.contains('hidden'),
        title: document.getElementById('modalTitle').textContent,
        body: document.getElementById('modalBody').textContent,
    }));
    const answerModal = (ok) => page().click(ok ? '#modalOk' : '#modalCancel');
    const rows = () => page().evaluate(() => Array.from(document.querySelectorAll('#packResourcesList .pack-res-row:not(.pack-res-head)'))
        .map((r) => {
            const toggle = r.querySelector('.pack-res-toggle');
            return [r.dataset.name, r.querySelector('.pack-res-col-name').textContent, toggle ? toggle.checked : null];
        }));
    const listed = () => page().waitForFunction(() => !document.querySelector('#packResourcesList > .loading')
        || document.querySelector('#packResourcesList > .loading').textContent !== 'Carregando...');

    before(async () => {
        home = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-pack-settings-home-'));
        dir = writeInstance(home, 'vtx', {
            name: 'VTX Survival',
            files: {
                'mods/Applied-Energistics-2-rv3-beta-6.jar': storedZip({ 'logo.png': LOGO }),
                'mods/journeymap-1.7.10-5.1.4p2.jar.disabled': 'bb',
                'mods/notes.txt': 'x',
                'mods/lib/inner-1.0.jar': 'ccc',
                'resourcepacks/Faithful.zip': 'dddd',
                'resourcepacks/pasta': null,
                'config/forge.cfg': '# x\n',
            },
        });
        fs.writeFileSync(settingsFile(), JSON.stringify(STORED, null, 2));
        s = await openHookedPage({ env: { HOME: home, XDG_RUNTIME_DIR: home, VTX_CENTRAL_URL: 'http://127.0.0.1:9' } });
        // The start-up ends by showing the home page, whose refresher fetches the catalogue.
        await page().waitForFunction(() => window.__vtxTestHook.calls.some((c) => c.cmd === 'fetch_manifest'),
            null, { timeout: 30000 });
        await revealShell(page());
        await page().evaluate(() => openPackSettings('vtx'));
        await page().waitForFunction(() => document.body.dataset.page === 'pack-settings');
    });

    after(async () => {
        await s?.close();
    });

    test('the form shows the stored record', async () => {
        const form = await page().evaluate(() => ({
            title: document.getElementById('packSettingsTitle').textContent,
            subtitle: document.getElementById('packSettingsSubtitle').textContent,
            width: document.getElementById('packWindowWidth').value,
            height: document.getElementById('packWindowHeight').value,
            onError: document.getElementById('packShowConsoleOnError').checked,
            quit: document.getElementById('packQuitAfterGameStop').checked,
            java: document.getElementById('packJavaPath').value,
            maxMem: document.getElementById('packMaxMem').value,
            memoryEnabled: !document.getElementById('packMaxMem').disabled,
            jvm: document.getElementById('packExtraJvmArgs').value,
        }));
        // The fallback catalogue (no central here) does not list this pack: its id is the subtitle.
        assert.deepEqual(form, { title: 'Configurações do modpack', subtitle: 'vtx', width: '1280', height: '720',
            onError: false, quit: true, java: '/opt/java8/bin/java', maxMem: '4608', memoryEnabled: true,
            jvm: '-XX:+UseG1GC' });
        await page().screenshot({ path: path.join(artifactsDir, 'pack-settings.png') });
    });

    test('an edit is saved 500 ms after the last input, keeping what the form does not show', async () => {
        const start = (await s.calls('save_pack_settings')).length;
        await page().evaluate(() => {
            window.__lastEditAt = 0;
            // A page timer due 1500 ms after the last edit: the save's own timer, due 500 ms after it,
            // fires first however late the page's timers run on a loaded machine.
            window.__markerAt = null;
            document.getElementById('packSettingsFormArea').addEventListener('input', () => {
                window.__lastEditAt = Date.now();
                clearTimeout(window.__markerTimer);
                window.__markerTimer = setTimeout(() => {
                    window.__markerAt = Date.now();
                }, 1500);
            });
        });
        // Both edits in one turn of the page: typed one after the other by the test, a loaded machine
        // can put more than the save's 500 ms between them, and the first would be saved alone.
        await page().evaluate(() => {
            for (const [id, value] of [['packWindowWidth', '1600'], ['packWindowHeight', '900']]) {
                const field = document.getElementById(id);
                field.focus();
                field.value = value;
                field.dispatchEvent(new Event('input', { bubbles: true }));
            }
        });
        await until(async () => (await s.calls('save_pack_settings')).length > start, 'the save', 5000);
        const [save] = (await s.calls('save_pack_settings')).slice(start);
        const lastEdit = await page().evaluate(() => window.__lastEditAt);
        assert.ok(save.at - lastEdit >= 500, `saved ${save.at - lastEdit} ms after the last edit`);
        const markerAt = await page().evaluate(() => window.__markerAt);
        assert.ok(markerAt === null || save.at <= markerAt, 'saved before a timer due 1500 ms after the last edit');
        assert.equal((await s.calls('save_pack_settings')).length, start + 1);

        await until(() => JSON.parse(fs.readFileSync(settingsFile(), 'utf8')).window_width === 1600, 'the file');
        const stored = JSON.parse(fs.readFileSync(settingsFile(), 'utf8'));
        assert.deepEqual(stored, { ...STORED, window_width: 1600, window_height: 900 });
    });

    test('a save is the record the page holds with the form merged: nothing is read back, the last save wins', async () => {
        const held = JSON.parse(fs.readFileSync(settingsFile(), 'utf8'));
        fs.writeFileSync(settingsFile(), JSON.stringify({ ...held, join_server_address: 'outro:25565' }, null, 2));
        const reads = (await s.calls('get_pack_settings')).length;
        await page().locator('#packLaunchMaximized').check();
        await until(() => JSON.parse(fs.readFileSync(settingsFile(), 'utf8')).launch_maximized === true, 'the file');
        assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile(), 'utf8')), { ...held, launch_maximized: true });
        assert.equal((await s.calls('get_pack_settings')).length, reads);
    });

    test('the memory group follows its check box; a chosen maximum replaces the stored one', async () => {
        await page().click('.tab-btn[data-pack-tab="java"]');
        await page().locator('#packOverrideMemory').uncheck();
        assert.equal(await page().isDisabled('#packMaxMem'), true);
        await page().locator('#packOverrideMemory').check();
        await page().selectOption('#packMaxMem', '9216');
        await until(() => JSON.parse(fs.readFileSync(settingsFile(), 'utf8')).max_memory_mb === 9216, 'the file');
        const stored = JSON.parse(fs.readFileSync(settingsFile(), 'utf8'));
        assert.equal(stored.override_memory, true);
        assert.equal(stored.min_memory_mb, 768);
    });

    test('reset asks, removes the file and shows the defaults', async () => {
        await page().click('#btnResetPackSettings');
        await until(async () => (await modal()).shown, 'the confirmation');
        assert.equal((await modal()).title, 'Restaurar padrões');
        await answerModal(false);
        assert.equal(fs.existsSync(settingsFile()), true);

        await page().click('#btnResetPackSettings');
        await until(async () => (await modal()).shown, 'the confirmation');
        await answerModal(true);
        await until(() => !fs.existsSync(settingsFile()), 'the file removed');
        await page().waitForFunction(() => document.getElementById('packWindowWidth').value === '854');
        assert.equal(await page().evaluate(() => document.getElementById('packShowConsoleOnError').checked), true);
    });

    test('the mods tab lists, sorts, switches and removes; sub-folders open and lead back', async () => {
        await page().click('.tab-btn[data-pack-tab="mods"]');
        await listed();
        assert.deepEqual(await rows(), [
            ['lib', 'lib', true],
            ['Applied-Energistics-2-rv3-beta-6.jar', 'Applied Energistics 2 rv3 beta 6', true],
            ['journeymap-1.7.10-5.1.4p2.jar', 'journeymap', false],
        ]);
        assert.equal(await page().isVisible('#btnResetPackSettings'), false);
        // The archive's logo.png becomes the row's picture.
        await page().waitForFunction(() => document.querySelector('#packResourcesList .pack-res-row[data-name^="Applied"] .pack-res-col-logo').style.backgroundImage !== '');
        assert.equal(await page().evaluate(() => document.querySelector('#packResourcesList .pack-res-row[data-name^="Applied"] .pack-res-col-logo').style.backgroundImage),
            `url("data:image/png;base64,${LOGO.toString('base64')}")`);

        // Name, descending: folders stay first.
        await page().click('.pack-res-sort[data-sort="name"]');
        assert.deepEqual((await rows()).map((r) => r[0]), ['lib', 'journeymap-1.7.10-5.1.4p2.jar',
            'Applied-Energistics-2-rv3-beta-6.jar']);
        await page().click('.pack-res-sort[data-sort="name"]');

        await page().locator('#packResourcesList .pack-res-row[data-name="journeymap-1.7.10-5.1.4p2.jar"] .pack-res-toggle').check();
        await until(() => fs.existsSync(game('mods', 'journeymap-1.7.10-5.1.4p2.jar')), 'the mod enabled');
        await page().waitForFunction(() => document.querySelector('#packResourcesList .pack-res-row[data-name="journeymap-1.7.10-5.1.4p2.jar"] .pack-res-toggle')?.checked === true);

        await focusFill(page(), '#packResourcesSearch', 'applied');
        assert.deepEqual((await rows()).map((r) => r[0]), ['Applied-Energistics-2-rv3-beta-6.jar']);
        await focusFill(page(), '#packResourcesSearch', '');

        await page().click('#packResourcesList .pack-res-row[data-name="Applied-Energistics-2-rv3-beta-6.jar"] .pack-res-col-name');
        assert.equal(await page().isDisabled('#packResourcesDelete'), false);
        await page().click('#packResourcesDelete');
        await until(async () => (await modal()).shown, 'the confirmation');
        assert.deepEqual(await modal(), { shown: true, title: 'Remover itens',
            body: 'Remover 1 item(ns)?\n\nApplied-Energistics-2-rv3-beta-6.jar' });
        await answerModal(true);
        await until(() => !fs.existsSync(game('mods', 'Applied-Energistics-2-rv3-beta-6.jar')), 'the mod removed');
        await page().waitForFunction(() => !document.querySelector('#packResourcesList .pack-res-row[data-name="Applied-Energistics-2-rv3-beta-6.jar"]'));

        await page().dblclick('#packResourcesList .pack-res-row[data-name="lib"]');
        await page().waitForFunction(() => document.querySelector('#packResourcesList .pack-res-row[data-name="lib/inner-1.0.jar"]'));
        assert.deepEqual(await rows(), [['..', 'Voltar para a pasta anterior', null], ['lib/inner-1.0.jar', 'inner', true]]);
        await page().dblclick('#packResourcesList .pack-res-row[data-name=".."]');
        await page().waitForFunction(() => document.querySelector('#packResourcesList .pack-res-row[data-name="lib"]'));
    });

    test('the resource packs tab starts at its own folder and switches a pack off', async () => {
        await page().dblclick('#packResourcesList .pack-res-row[data-name="lib"]');
        await page().waitForFunction(() => document.querySelector('#packResourcesList .pack-res-row[data-name=".."]'));
        await page().click('.tab-btn[data-pack-tab="resourcepacks"]');
        await page().waitForFunction(() => document.querySelector('#packResourcesList .pack-res-row[data-name="Faithful.zip"]'));
        assert.deepEqual(await rows(), [['pasta', 'pasta', true], ['Faithful.zip', 'Faithful', true]]);
        await page().locator('#packResourcesList .pack-res-row[data-name="Faithful.zip"] .pack-res-toggle').uncheck();
        await until(() => fs.existsSync(game('resourcepacks', 'Faithful.zip.disabled')), 'the pack disabled');

        await page().click('.tab-btn[data-pack-tab="mods"]');
        await page().waitForFunction(() => document.querySelector('#packResourcesList .pack-res-row[data-name="lib"]'));
    });

    test('the configs tab offers Editar for one selected file', async () => {
        await page().click('.tab-btn[data-pack-tab="configs"]');
        await page().waitForFunction(() => document.querySelector('#packResourcesList .pack-res-row[data-name="forge.cfg"]'));
        const toolbar = () => page().evaluate(() => ['packResourcesEdit', 'packResourcesEnable', 'packResourcesDisable']
            .map((id) => [!document.getElementById(id).classList.contains('hidden'), document.getElementById(id).disabled]));
        assert.deepEqual(await toolbar(), [[true, true], [false, true], [false, true]]);
        await page().click('#packResourcesList .pack-res-row[data-name="forge.cfg"]');
        assert.deepEqual((await toolbar())[0], [true, false]);
        await page().click('#packResourcesEdit');
        await until(async () => (await s.windows()).some((w) => w.label === 'config-editor-window'), 'the editor window');
        const editor = (await s.windows()).find((w) => w.label === 'config-editor-window');
        assert.equal(editor.page, 'config-editor.html?packId=vtx&fileName=forge.cfg');
    });

    test('the back button saves and returns to the packs page; a pack that is not installed stays closed', async () => {
        await page().click('.tab-btn[data-pack-tab="general"]');
        const start = (await s.calls('save_pack_settings')).length;
        await page().click('#packSettingsBack');
        await page().waitForFunction(() => document.body.dataset.page === 'marketplace');
        assert.equal((await s.calls('save_pack_settings')).length, start + 1);
        assert.equal(await page().evaluate(() => packSettingsEditingId), null);

        await page().evaluate(() => openPackSettings('nao-instalado'));
        await until(async () => (await modal()).shown, 'the error');
        assert.deepEqual(await modal(), { shown: true, title: 'Erro', body: 'Serverpack não instalado.' });
        assert.equal(await page().evaluate(() => [document.body.dataset.page, packSettingsEditingId].join()), 'marketplace,');
        await answerModal(true);
    });
});
