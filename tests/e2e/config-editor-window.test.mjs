// The configuration editor window in the browser host: open_config_editor_window makes the window
// record on the file's address with the editor's size and frame, its page belongs to that window,
// and a second call creates nothing new but hands the open window the next file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openBrowser } from './support/browser.mjs';
import { startLauncher } from './support/launcher.mjs';
import { until } from './support/wait.mjs';

describe('the configuration editor window', () => {
    let host;
    let browser;

    async function control(route, init = {}) {
        const response = await fetch(new URL(route, host.url), {
            ...init,
            headers: { Authorization: `Bearer ${host.token}`, ...(init.headers ?? {}) },
        });
        return response.json();
    }
    const call = (cmd, args) => control('__vtx/invoke', { method: 'POST', body: JSON.stringify({ cmd, args }) });
    const editors = async () => (await control('__vtx/windows')).filter((w) => w.label === 'config-editor-window');

    before(async () => {
        host = await startLauncher();
        // An installed pack with one configuration file, for the editor page's own reading.
        const instance = path.join(host.home, '.Vantorix', 'instances', 'a b');
        fs.mkdirSync(path.join(instance, '.minecraft', 'config', 'forge'), { recursive: true });
        fs.writeFileSync(path.join(instance, 'instance.json'), JSON.stringify({
            id: 'a b', name: 'A B', pack_version: '1', mc_version: '1.7.10', source_url: '', index_url: null,
            pack_revision: null, bin_sha1: null, pack_files: {}, pack_files_migrated: false,
            installed_at: '2024-05-01T12:00:00Z', last_played: null, icon: 'technic', changelog: '',
        }, null, 2));
        fs.writeFileSync(path.join(instance, '.minecraft', 'config', 'x&y.cfg'), 'a=1\n');
        fs.writeFileSync(path.join(instance, '.minecraft', 'config', 'forge', 'b.cfg'), 'b=2\n');
        browser = await openBrowser();
    });

    after(async () => {
        await browser?.close();
        await host?.stop();
    });

    test('opens on the file, then the open window gets the next file through its event', async () => {
        assert.deepEqual(await call('open_config_editor_window', { packId: 'a b', fileName: 'x&y.cfg' }), { ok: null });
        const [editor] = await editors();
        assert.ok(editor, 'no editor window');
        assert.equal(editor.page, 'config-editor.html?packId=a+b&fileName=x%26y.cfg');
        assert.deepEqual([editor.width, editor.height, editor.min_width, editor.min_height], [900, 600, 600, 400]);
        assert.equal(editor.decorated, false);
        assert.equal(editor.resizable, true);

        // The page at the window's address is the editor window's page, with the file in its query.
        const page = await browser.context.newPage();
        await page.goto(editor.url, { waitUntil: 'load' });
        assert.equal(await page.evaluate(() => window.__VTX_BRIDGE__.invoke('read_pack_config', {
            packId: new URLSearchParams(location.search).get('packId'),
            fileName: new URLSearchParams(location.search).get('fileName'),
        })), 'a=1\n');
        await page.evaluate(async () => {
            window.__files = [];
            await window.__VTX_BRIDGE__.listen('open-config-file', (event) => window.__files.push(event.payload));
        });

        await control('__vtx/invoke', {
            method: 'POST',
            body: JSON.stringify({ cmd: 'minimize_window', args: {} }),
            headers: { 'X-Vtx-Window': 'config-editor-window' },
        });
        assert.equal((await editors())[0].minimized, true);
        assert.deepEqual(await call('open_config_editor_window', { packId: 'a b', fileName: 'forge/b.cfg', repo: true }),
            { ok: null });
        await until(() => page.evaluate(() => window.__files.length > 0), 'the open-config-file event');
        assert.deepEqual(await page.evaluate(() => window.__files), [{ pack_id: 'a b', file_name: 'forge/b.cfg', repo: true }]);
        const after = await editors();
        assert.equal(after.length, 1);
        assert.equal(after[0].page, editor.page);
        assert.equal(after[0].minimized, false);
        assert.equal(after[0].visible, true);
        assert.equal(after[0].focused, true);
        await page.close();
    });
});
