// The configuration editor page in its own window against the real back end: it opens the file of
// its address, colours Forge configuration files, marks edits, saves with Ctrl+S to the file on
// disk, takes further files through its event, and asks before dropping unsaved text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openBrowser, watchedPage } from './support/browser.mjs';
import { writeInstance } from './support/instances.mjs';
import { artifactsDir, startLauncher } from './support/launcher.mjs';
import { until } from './support/wait.mjs';

const FORGE_CFG = '# Configuração\ngeneral {\n    B:enabled=true\n    I:radius=16\n    S:items <\n        minecraft:stone\n     >\n}\n';

describe('the configuration editor page', () => {
    let host;
    let browser;
    let page;
    let problems;
    let dir;
    const dialogs = [];
    let dialogAnswer = true;

    const call = async (cmd, args) => {
        const response = await fetch(new URL('__vtx/invoke', host.url), {
            method: 'POST',
            headers: { Authorization: `Bearer ${host.token}` },
            body: JSON.stringify({ cmd, args }),
        });
        return response.json();
    };
    const config = (name) => path.join(dir, '.minecraft', 'config', name);
    const tabs = () => page.evaluate(() => Array.from(document.querySelectorAll('.config-editor-tab'))
        .map((t) => (t.classList.contains('active') ? `[${t.querySelector('.config-editor-tab-label').textContent}]`
            : t.querySelector('.config-editor-tab-label').textContent)));
    const saveState = () => page.evaluate(() => {
        const btn = document.getElementById('configEditorSave');
        return [btn.textContent, btn.disabled];
    });

    before(async () => {
        host = await startLauncher();
        dir = writeInstance(host.home, 'vtx', {
            files: { 'config/forge.cfg': FORGE_CFG, 'config/mod/b.json': '{"a": 1}\n', 'config/UPPER.CFG': 'x=1\n' },
        });
        browser = await openBrowser({ viewport: { width: 900, height: 600 } });
        assert.deepEqual(await call('open_config_editor_window', { packId: 'vtx', fileName: 'forge.cfg' }), { ok: null });
        const windows = await (await fetch(new URL('__vtx/windows', host.url),
            { headers: { Authorization: `Bearer ${host.token}` } })).json();
        const editor = windows.find((w) => w.label === 'config-editor-window');
        ({ page, problems } = await watchedPage(browser.context));
        page.on('dialog', (dialog) => {
            dialogs.push(dialog.message());
            return dialogAnswer ? dialog.accept() : dialog.dismiss();
        });
        await page.goto(editor.url, { waitUntil: 'load' });
        // Colouring is drawn once the tokenizer ran: the comment's italic class is there.
        await page.waitForFunction(() => document.querySelectorAll('.config-editor-tab').length === 1
            && document.querySelector('.view-line .mtki') !== null, null, { timeout: 20000 });
        fs.mkdirSync(artifactsDir, { recursive: true });
    });

    after(async () => {
        await browser?.close();
        await host?.stop();
    });

    test('opens the file of its address and colours it as a Forge configuration', async () => {
        assert.deepEqual(await tabs(), ['[forge.cfg]']);
        assert.deepEqual(await saveState(), ['Salvar Alterações', true]);
        // The colour and style of the first piece of text in a line of the rendered view.
        const look = (line, text) => page.evaluate(([n, t]) => {
            const view = document.querySelectorAll('.view-lines .view-line');
            const ordered = Array.from(view).sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top));
            const span = Array.from(ordered[n].querySelectorAll('span > span')).find((s) => s.textContent.includes(t));
            const style = getComputedStyle(span);
            return [style.color, style.fontStyle, style.fontWeight];
        }, [line, text]);
        // The editor colours the lines top-down after it draws them: the fourth line's number last.
        await until(async () => (await look(3, '16').catch(() => []))[0] === 'rgb(181, 206, 168)',
            'the lines coloured', 10000, 20);
        assert.deepEqual(await look(0, 'Configuração'), ['rgb(106, 153, 85)', 'italic', '400']);
        assert.equal((await look(1, 'general'))[0], 'rgb(197, 134, 192)');
        assert.equal((await look(2, 'B:enabled'))[0], 'rgb(86, 156, 214)');
        assert.deepEqual((await look(2, 'true')).filter((_, i) => i !== 1), ['rgb(209, 105, 105)', '700']);
        assert.equal((await look(3, '16'))[0], 'rgb(181, 206, 168)');
        assert.equal((await look(5, 'minecraft'))[0], 'rgb(78, 201, 176)');
        await page.screenshot({ path: path.join(artifactsDir, 'config-editor.png') });
    });

    test('an edit marks the tab, undoing it clears the mark, Ctrl+S writes the file', async () => {
        await page.click('.view-lines');
        await page.keyboard.press('Control+End');
        await page.keyboard.type('# novo');
        assert.deepEqual(await tabs(), ['[forge.cfg *]']);
        assert.deepEqual(await saveState(), ['Salvar Alterações', false]);
        for (let i = 0; i < 10 && !(await page.evaluate(() => monaco.editor.getEditors()[0].getValue().endsWith('}\n'))); i++)
            await page.keyboard.press('Control+Z');
        assert.deepEqual(await tabs(), ['[forge.cfg]']);
        assert.deepEqual(await saveState(), ['Salvar Alterações', true]);

        // Ctrl+S on a clean tab writes nothing.
        const before = fs.statSync(config('forge.cfg')).mtimeMs;
        await page.keyboard.press('Control+S');
        assert.equal(fs.statSync(config('forge.cfg')).mtimeMs, before);

        await page.keyboard.type('# salvo');
        await page.keyboard.press('Control+S');
        await until(() => fs.readFileSync(config('forge.cfg'), 'utf8') === `${FORGE_CFG}# salvo`, 'the saved file');
        await page.waitForFunction(() => document.getElementById('configEditorSave').textContent === 'Salvo!');
        assert.deepEqual(await tabs(), ['[forge.cfg]']);
        await page.waitForFunction(() => document.getElementById('configEditorSave').textContent === 'Salvar Alterações',
            null, { timeout: 3000 });
        assert.deepEqual(await saveState(), ['Salvar Alterações', true]);
    });

    test('further files come through the event; the same file again only activates its tab', async () => {
        await call('open_config_editor_window', { packId: 'vtx', fileName: 'mod/b.json' });
        await until(async () => (await tabs()).length === 2, 'the second tab');
        await call('open_config_editor_window', { packId: 'vtx', fileName: 'UPPER.CFG' });
        await until(async () => (await tabs()).length === 3, 'the third tab');
        assert.deepEqual(await tabs(), ['forge.cfg', 'mod/b.json', '[UPPER.CFG]']);
        await call('open_config_editor_window', { packId: 'vtx', fileName: 'forge.cfg' });
        await until(async () => (await tabs())[0] === '[forge.cfg]', 'the first tab active');
        assert.equal((await tabs()).length, 3);
        const languages = await page.evaluate(() => monaco.editor.getModels().map((m) => m.getLanguageId()));
        assert.deepEqual(languages, ['forgecfg', 'json', 'plaintext']);

        // A missing file is reported and opens no tab.
        await call('open_config_editor_window', { packId: 'vtx', fileName: 'nada.cfg' });
        await until(() => dialogs.length === 1, 'the alert');
        assert.equal(dialogs.shift(), 'Erro ao abrir nada.cfg:\nArquivo de configuração não encontrado.');
        assert.equal((await tabs()).length, 3);
    });

    test('closing a dirty tab asks first; the last tab closed leaves an empty editor', async () => {
        await page.click('.view-lines');
        await page.keyboard.type('x');
        dialogAnswer = false;
        await page.click('.config-editor-tab.active .config-editor-tab-close');
        assert.deepEqual(dialogs.splice(0), ['Você tem alterações não salvas em forge.cfg. Deseja fechar sem salvar?']);
        assert.equal((await tabs()).length, 3);
        dialogAnswer = true;
        await page.click('.config-editor-tab.active .config-editor-tab-close');
        assert.deepEqual(await tabs(), ['[mod/b.json]', 'UPPER.CFG']);
        assert.equal(fs.readFileSync(config('forge.cfg'), 'utf8'), `${FORGE_CFG}# salvo`);

        for (let i = 0; i < 2; i++)
            await page.click('.config-editor-tab.active .config-editor-tab-close');
        assert.deepEqual(await tabs(), []);
        assert.equal(await page.evaluate(() => monaco.editor.getEditors()[0].getModel()), null);
        assert.deepEqual(problems, []);
    });
});
