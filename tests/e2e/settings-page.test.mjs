// The launcher settings page against the real back end: it shows settings.json, saves 500 ms after
// an edit without touching what it does not edit, never saves after a failed load, and lists the
// Java installations the back end finds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openLauncherPage } from './support/session.mjs';
import { until } from './support/wait.mjs';

const STORED = {
    manifest_url: 'https://catalogo.exemplo/manifest.json',
    nick: 'Steve',
    nick_uuid: 'b876ec32-e396-376b-a89f-a1e10c4b7a11',
    min_memory_mb: 768,
    max_memory_mb: 9216,
    java_path: '/opt/jdk-17/bin/java',
    extra_jvm_args: ['-XX:+UseG1GC', '-Dfile.encoding=UTF-8'],
    extra_game_args: ['--fullscreen'],
    instances_dir_override: '/srv/instancias',
    last_played: 'vtx-survival',
    schema_version: 3,
    features: { beta_news: true, old_ui: false },
};

// A home folder whose data folder already holds settings.json when the launcher starts.
function homeWith(settingsText) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-settings-home-'));
    fs.mkdirSync(path.join(home, '.Vantorix'), { recursive: true });
    fs.writeFileSync(path.join(home, '.Vantorix', 'settings.json'), settingsText);
    return home;
}

async function openWithHome(home) {
    const watched = await openLauncherPage({
        env: { HOME: home, XDG_RUNTIME_DIR: home, VTX_CENTRAL_URL: 'http://127.0.0.1:9' },
        waitForStartup: true,
    });
    const saves = [];
    watched.page.on('request', (req) => {
        if (req.url().endsWith('/__vtx/invoke') && (req.postData() ?? '').includes('"save_settings"'))
            saves.push({ at: Date.now(), body: JSON.parse(req.postData()) });
    });
    await watched.page.evaluate(() => {
        document.body.classList.remove('boot-update-active');
        for (const id of ['launcherBootUpdate', 'loginScreen'])
            document.getElementById(id).classList.add('hidden');
        document.getElementById('shell').classList.remove('hidden');
    });
    return { ...watched, saves, settingsFile: path.join(home, '.Vantorix', 'settings.json') };
}

// The page's auto-fill guard keeps text fields read-only until they take the focus, as a player's
// click gives it.
async function focusAndFill(page, selector, text) {
    await page.locator(selector).focus();
    await page.locator(selector).fill(text);
}

const fieldValues = (page) => page.evaluate(() => Object.fromEntries(
    ['settingsJavaPath', 'settingsMinMem', 'settingsMaxMem', 'settingsExtraJvmArgs', 'settingsExtraGameArgs']
        .map((id) => [id, document.getElementById(id).value])));

// Records, in the page and on the page's clock, every command the page calls and the time of the
// last edit on the settings page.
function recordCommands() {
    window.__invoked = [];
    const invoke = window.invoke;
    window.invoke = (cmd, args) => {
        // The home page's server status poll runs on its own timer, whenever the page gets to it.
        if (cmd !== 'get_server_status')
            window.__invoked.push({ cmd, at: Date.now() });
        return invoke(cmd, args);
    };
    document.getElementById('page-settings').addEventListener('input', () => {
        window.__lastEditAt = Date.now();
    });
}

const commandsSince = (page, from) => page.evaluate((n) => window.__invoked.slice(n).map((c) => c.cmd), from);

async function showSettings(page) {
    await page.evaluate(() => document.querySelector('.nav-btn[data-page="settings"]').click());
    await page.waitForFunction(() => state.settings !== null);
}

describe('settings page with a readable settings.json', () => {
    let home;
    let s;

    before(async () => {
        home = homeWith(JSON.stringify({ ...STORED, retired_member: 'x' }, null, 2));
        s = await openWithHome(home);
        await showSettings(s.page);
    });

    after(async () => {
        await s?.close();
        fs.rmSync(home, { recursive: true, force: true });
    });

    const readFile = () => JSON.parse(fs.readFileSync(s.settingsFile, 'utf8'));

    test('the fields show the stored record', async () => {
        assert.deepEqual(await fieldValues(s.page), {
            settingsJavaPath: '/opt/jdk-17/bin/java',
            settingsMinMem: '1024', // 768 is no option of the select
            settingsMaxMem: '9216',
            settingsExtraJvmArgs: '-XX:+UseG1GC\n-Dfile.encoding=UTF-8',
            settingsExtraGameArgs: '--fullscreen',
        });
        assert.equal(await s.page.evaluate(() => state.settings.nick), 'Steve');
        assert.deepEqual(s.saves, [], 'showing the page saves nothing');
    });

    test('typing saves once, 500 ms after the last key; everything else stays as stored', async () => {
        // Switching tabs raises no edit.
        await s.page.evaluate(() => document.querySelector('#page-settings .settings-tab-btn[data-tab="advanced"]').click());
        assert.deepEqual(await s.page.evaluate(() => [...document.querySelectorAll('#page-settings .tab-content.active')]
            .map((p) => p.dataset.tab)), ['advanced']);

        // Meanwhile another part of the launcher saved a new nick.
        fs.writeFileSync(s.settingsFile, JSON.stringify({ ...STORED, nick: 'Alex' }, null, 2));

        await s.page.evaluate(() => { document.getElementById('settingsExtraJvmArgs').value = ''; });
        await s.page.evaluate(recordCommands);
        // The page's time stands still between the steps; only runFor moves it.
        await s.page.clock.install();
        await s.page.clock.pauseAt((await s.page.evaluate(() => Date.now())) + 1000);
        try {
            const area = s.page.locator('#settingsExtraJvmArgs');
            await area.focus();
            // Four bursts of typing 150 ms apart.
            for (const [i, key] of ['  -Xss4m ', '\n', '\n', '-Dvtx=1 '].entries()) {
                if (i > 0)
                    await s.page.clock.runFor(150);
                await s.page.keyboard.type(key);
            }
            await s.page.clock.runFor(499);
            assert.deepEqual(await commandsSince(s.page, 0), [], 'no save before 500 ms of quiet');
            await s.page.clock.runFor(1);
            await until(() => s.saves.length > 0, 'the save');
            await until(() => s.page.evaluate(() => state.settings.extra_jvm_args[0] === '-Xss4m'), 'the saved record');

            // Every timer of the burst is long due now: a second save would have begun (with its
            // read of the stored record) by the time the clock has run this far.
            await s.page.clock.runFor(2000);
            assert.deepEqual(await commandsSince(s.page, 0), ['get_settings', 'save_settings'],
                'one save for the whole burst of typing');
            assert.equal(s.saves.length, 1);
            assert.equal(await s.page.evaluate(() => window.__invoked[0].at - window.__lastEditAt), 500);
        } finally {
            await s.page.clock.resume();
        }
        assert.deepEqual(readFile(), { ...STORED, nick: 'Alex', extra_jvm_args: ['-Xss4m', '-Dvtx=1'] });
    });

    test('memory choices, a cleared Java path and a blank one', async () => {
        const tab = (name) => s.page.locator(`#page-settings .settings-tab-btn[data-tab="${name}"]`).click();
        await tab('memory');
        await s.page.selectOption('#settingsMaxMem', '2304');
        await tab('java');
        await focusAndFill(s.page, '#settingsJavaPath', '');
        await s.page.waitForFunction(() => state.settings.java_path === null);
        let file = readFile();
        assert.deepEqual([file.java_path, file.max_memory_mb, file.min_memory_mb], [null, 2304, 768]);

        await tab('memory');
        await s.page.selectOption('#settingsMinMem', '512');
        await tab('java');
        const savesBefore = s.saves.length;
        await focusAndFill(s.page, '#settingsJavaPath', '   ');
        await s.page.waitForFunction(() => state.settings.min_memory_mb === 512);
        // The blank path changes nothing the page shows, but its save is still due: it lands here,
        // not in the next test.
        await until(() => s.saves.length > savesBefore, 'the save of the blank path');
        file = readFile();
        assert.deepEqual([file.java_path, file.max_memory_mb, file.min_memory_mb], [null, 2304, 512]);
    });

    test('Java detection lists what the back end finds; a choice fills the path and is saved', async () => {
        const java = s.page.locator('#javaList');
        await s.page.evaluate(() => document.querySelector('#page-settings .settings-tab-btn[data-tab="java"]').click());
        await s.page.locator('#btnDetectJava').click();
        await s.page.locator('#javaList select.java-pick-select').waitFor();
        const list = await java.evaluate((el) => {
            const select = el.querySelector('select');
            return {
                first: [select.options[0].textContent, select.options[0].disabled, select.options[0].value, select.value],
                options: [...select.options].slice(1).map((o) => ({ value: o.value, text: o.textContent })),
                refresh: el.querySelector('#btnDetectJavaRefresh')?.textContent,
            };
        });
        assert.deepEqual(list.first, ['Selecione um Java detectado...', true, '', '']);
        assert.ok(list.options.length > 0, 'the machine has a Java');
        for (const option of list.options)
            assert.match(option.text, /^Java \d+ \(\S+\) - (vtx-runtime|PATH|JAVA_HOME|registry|common-path)$/);
        assert.equal(list.refresh, 'Re-detectar');

        // The path field lost its focus to the detection button, and that change has a save of its
        // own due (of the path as it was): it may fall on either side of the count below. The
        // choice itself is saved once.
        const savesBefore = s.saves.length;
        const chosen = list.options[0].value;
        await s.page.selectOption('#javaList select.java-pick-select', chosen);
        assert.equal(await s.page.inputValue('#settingsJavaPath'), chosen);
        await s.page.waitForFunction((p) => state.settings.java_path === p, chosen);
        assert.equal(readFile().java_path, chosen);
        assert.equal(s.saves.slice(savesBefore).filter((x) => x.body.args.settings.java_path === chosen).length, 1);

        await s.page.locator('#btnDetectJavaRefresh').click();
        await s.page.locator('#javaList select.java-pick-select').waitFor();
        assert.equal(await java.locator('option').count(), list.options.length + 1);
    });
});

describe('settings page with an unreadable settings.json', () => {
    const broken = '{\n  "nick": null,\n  "min_memory_mb": 2048\n}';
    let home;
    let s;

    before(async () => {
        home = homeWith(broken);
        s = await openWithHome(home);
    });

    after(async () => {
        await s?.close();
        fs.rmSync(home, { recursive: true, force: true });
    });

    test('an edit saves nothing and shows the load error', async () => {
        await s.page.evaluate(recordCommands);
        await s.page.evaluate(() => document.querySelector('.nav-btn[data-page="settings"]').click());
        await s.page.waitForFunction(() => document.body.dataset.page === 'settings');
        // The page reports the failed read once it has handled it.
        await until(() => s.problems.some((p) => p.includes('get_settings failed:')), 'the failed read');
        assert.equal(await s.page.evaluate(() => state.settings), null);

        await s.page.evaluate(() => document.querySelector('#page-settings .settings-tab-btn[data-tab="advanced"]').click());
        await focusAndFill(s.page, '#settingsExtraGameArgs', '--demo');
        await s.page.waitForFunction(() => document.body.textContent.includes('Suas alterações não foram salvas.'));
        // Two round trips to the back end after the notice: a save the page still meant to send,
        // even one waiting for an answer first, would have gone out before them.
        const before = await s.page.evaluate(() => window.__invoked.length);
        await s.page.evaluate(async () => {
            await bridgeInvoke('get_app_version');
            await bridgeInvoke('get_app_version');
        });
        assert.deepEqual(await commandsSince(s.page, before), ['get_app_version', 'get_app_version']);
        assert.deepEqual(s.saves, []);
        assert.equal(fs.readFileSync(s.settingsFile, 'utf8'), broken);
        assert.match(await s.page.evaluate(() => document.body.textContent), /Não foi possível ler as configurações do launcher: Parse /);
    });
});
