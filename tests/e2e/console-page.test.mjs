// The console window's page against the launcher's back end (the host fixture's launcher mode,
// which reaches the pack consoles without a game): the backlog under the pack's name, live lines,
// the look of each line by its markers, the 5000-line cap, Limpar, Auto-scroll, the window buttons,
// and a page without a pack, without a session or outside the launcher.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openBrowser, watchedPage } from './support/browser.mjs';
import { hookPage } from './support/doubles.mjs';
import { hostFixturePath, startLauncher } from './support/launcher.mjs';
import { until } from './support/wait.mjs';

// A folder name that would break a raw query: "&" and "#" end the value, "?" and a blank too.
const PACK = 'a&b#c?d e';
const NAME = 'Aventura <Cia>';

describe('the console page', () => {
    let host;
    let browser;
    let page;
    let problems;

    async function control(route, init = {}) {
        const response = await fetch(new URL(route, host.url), {
            ...init,
            headers: { Authorization: `Bearer ${host.token}`, ...(init.headers ?? {}) },
        });
        return response.json();
    }
    const call = (cmd, args) => control('__vtx/invoke', { method: 'POST', body: JSON.stringify({ cmd, args }) });
    const consoleWindow = async (id) => (await control('__vtx/windows')).find((w) => w.label === `console-${id}`);
    const rows = (p = page) => p.evaluate(() => Array.from(document.getElementById('consoleOutput').children)
        .map((row) => [row.className, row.textContent]));
    const rowCount = () => page.evaluate(() => document.getElementById('consoleOutput').children.length);
    const lastRow = async () => (await rows()).at(-1);
    const lines = (stream, list, packId = PACK) => call('fixture_console_lines', { packId, stream, lines: list });

    // A fresh page of the console window of `id`, with its bridge wrapped.
    async function openConsolePage(url, hook = {}) {
        const watched = await watchedPage(await browser.context.browser().newContext({ viewport: { width: 860, height: 540 } }));
        await hookPage(watched.page, hook);
        await watched.page.goto(url, { waitUntil: 'load' });
        return watched;
    }

    before(async () => {
        host = await startLauncher({ program: hostFixturePath(), args: ['--launcher'] });
        browser = await openBrowser({ viewport: { width: 860, height: 540 } });
        assert.deepEqual(await call('fixture_console_session', { packId: PACK, packName: NAME, showConsole: true }),
            { ok: null });
        await lines('launcher', ['Vantorix - iniciando "Aventura"']);
        await lines('stdout', [
            '[12:00:01] [main/INFO]: [INFO] Carregando',
            '[WARN] pouca memória',
            '[ERROR] [INFO] falhou',
            'java.lang.NullPointerException',
            '[FATAL] parou',
            'Error: sem textura',
            '',
            '<img src=x onerror="window.__injected = 1"><b>negrito</b>',
        ]);
        await lines('stderr', ['texto comum']);
        const record = await consoleWindow(PACK);
        assert.equal(record.page, 'console.html?packId=a%26b%23c%3Fd%20e');
        ({ page, problems } = await openConsolePage(record.url));
        await until(async () => (await rowCount()) === 9, 'the backlog');
        await page.waitForFunction(() => window.__vtxTestHook.listening.includes('console_line'));
    });

    after(async () => {
        await page?.context().close();
        await browser?.close();
        await host?.stop();
    });

    test('shows the backlog under the pack\'s name, each line by its markers, markup as text', async () => {
        assert.equal(await page.title(), `Console — ${NAME}`);
        assert.equal(await page.textContent('#consoleTitle'), `Console — ${NAME}`);
        const ready = await page.evaluate(() => window.__vtxTestHook.calls.filter((c) => c.cmd === 'console_window_ready'));
        assert.deepEqual(ready.map((c) => c.args), [{ packId: PACK }]);
        assert.deepEqual(await rows(), [
            ['launcher', 'Vantorix - iniciando "Aventura"'],
            ['info-log', '[12:00:01] [main/INFO]: [INFO] Carregando'],
            ['warn-log', '[WARN] pouca memória'],
            ['error-log', '[ERROR] [INFO] falhou'],
            ['error-log', 'java.lang.NullPointerException'],
            ['error-log', '[FATAL] parou'],
            ['error-log', 'Error: sem textura'],
            ['stdout', '<img src=x onerror="window.__injected = 1"><b>negrito</b>'],
            ['stderr', 'texto comum'],
        ]);
        assert.equal(await page.evaluate(() => document.querySelector('#consoleOutput img, #consoleOutput b')), null);
        assert.equal(await page.evaluate(() => window.__injected), undefined);
    });

    test('live lines of its own pack arrive; another pack\'s are ignored', async () => {
        await lines('stdout', ['ao vivo [WARN]']);
        await until(async () => (await lastRow())[1] === 'ao vivo [WARN]', 'the live line');
        assert.deepEqual(await lastRow(), ['warn-log', 'ao vivo [WARN]']);

        await page.evaluate((id) => {
            const emit = (payload) => window.__vtxTestHook.emit('console_line', payload);
            emit({ packId: 'outro', stream: 'stdout', line: 'de outro pack' });
            emit({ packId: id, stream: 'stdout', line: '' });
            emit({ line: 'sem pack nem stream' });
        }, PACK);
        assert.deepEqual(await lastRow(), ['stdout', 'sem pack nem stream']);
        assert.equal((await rows()).some(([, text]) => text === 'de outro pack'), false);
    });

    test('keeps the newest 5000 lines shown and follows the end while Auto-scroll is ticked', async () => {
        await page.evaluate(() => {
            for (let i = 1; i <= 5001; i += 1)
                window.__vtxTestHook.emit('console_line', { stream: 'stdout', line: `n${i}` });
        });
        const shown = await rows();
        assert.equal(shown.length, 5000);
        assert.deepEqual([shown[0][1], shown.at(-1)[1]], ['n2', 'n5001']);
        const atEnd = () => page.evaluate(() => {
            const out = document.getElementById('consoleOutput');
            return out.scrollHeight > out.clientHeight && out.scrollTop + out.clientHeight >= out.scrollHeight - 1;
        });
        await until(atEnd, 'the output scrolled to its end');

        await page.uncheck('#consoleAutoScroll');
        const scrollTop = await page.evaluate(async () => {
            const out = document.getElementById('consoleOutput');
            out.scrollTop = 0;
            window.__vtxTestHook.emit('console_line', { stream: 'stdout', line: 'parado' });
            // Two frames: any scroll the line asked for would have happened.
            await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
            return out.scrollTop;
        });
        assert.equal(scrollTop, 0);
        await page.check('#consoleAutoScroll');
        await page.evaluate(() => window.__vtxTestHook.emit('console_line', { stream: 'stdout', line: 'segue' }));
        await until(atEnd, 'the output scrolled to its end again');
    });

    test('Limpar empties the page, not the back end\'s backlog', async () => {
        await page.click('#consoleClear');
        assert.equal(await rowCount(), 0);
        const backlog = await call('console_window_ready', { packId: PACK });
        assert.equal(backlog.ok.lines.length, 11);
        await page.evaluate(() => window.__vtxTestHook.emit('console_line', { stream: 'stderr', line: 'depois' }));
        assert.deepEqual(await rows(), [['stderr', 'depois']]);
    });

    test('the window buttons minimise, toggle maximised and hide; opening shows it again with its lines', async () => {
        const state = async () => {
            const w = await consoleWindow(PACK);
            return { maximized: w.maximized, minimized: w.minimized, visible: w.visible };
        };
        await page.click('#consoleMaximize');
        await until(async () => (await state()).maximized, 'maximised');
        await page.click('#consoleMaximize');
        await until(async () => !(await state()).maximized, 'restored');
        await page.click('#consoleMinimize');
        await until(async () => (await state()).minimized, 'minimised');
        await page.click('#consoleClose');
        await until(async () => !(await state()).visible, 'hidden');
        assert.equal((await consoleWindow(PACK)).page, 'console.html?packId=a%26b%23c%3Fd%20e');

        assert.deepEqual(await call('fixture_open_console', { packId: PACK }), { ok: null });
        assert.deepEqual(await state(), { maximized: false, minimized: false, visible: true });
        assert.deepEqual(await rows(), [['stderr', 'depois']]);
        assert.equal((await control('__vtx/windows')).filter((w) => w.label === `console-${PACK}`).length, 1);
        const commands = await page.evaluate(() => window.__vtxTestHook.calls.map((c) => c.cmd)
            .filter((cmd) => cmd.endsWith('_window')));
        assert.deepEqual(commands, ['maximize_window', 'maximize_window', 'minimize_window', 'hide_window']);
        assert.deepEqual(problems, []);
    });

    test('a line written while the window opens shows once, whether the backlog has it or not', async () => {
        const id = 'abrindo';
        await call('fixture_console_session', { packId: id, packName: 'Abrindo', showConsole: true });
        await lines('stdout', ['antes'], id);
        // The backlog's answer waits until the test lets it go; the subscription is open before it.
        const { page: p } = await openConsolePage((await consoleWindow(id)).url,
            { answers: { console_window_ready: { untilReleased: true } } });
        await p.waitForFunction(() => window.__vtxTestHook.listening.includes('console_line'));
        await lines('stdout', ['durante'], id);
        await p.waitForFunction(() => window.__vtxTestHook.events.some((e) => e.payload.line === 'durante'));
        assert.deepEqual(await rows(p), []);
        assert.equal(await p.evaluate(() => window.__vtxTestHook.release('console_window_ready')), 1);
        await until(async () => (await rows(p)).length === 2, 'the backlog');
        await lines('stdout', ['depois'], id);
        await until(async () => (await rows(p)).length === 3, 'the live line');
        assert.deepEqual((await rows(p)).map(([, text]) => text), ['antes', 'durante', 'depois']);
        await p.context().close();
    });

    test('without a pack, without a session or without a name', async () => {
        const cases = [
            [`${host.url}console.html`, 'packId ausente na URL.', 'Console — Vantorix'],
            [`${host.url}console.html?packId=`, 'packId ausente na URL.', 'Console — Vantorix'],
            [`${host.url}console.html?packId=nenhum`, 'Sessao de console nao encontrada.', 'Console — Vantorix'],
        ];
        for (const [url, line, title] of cases) {
            const { page: p } = await openConsolePage(url);
            await until(async () => (await rows(p)).length === 1, `the line of ${url}`);
            assert.deepEqual(await rows(p), [['launcher', line]]);
            assert.equal(await p.title(), title);
            await p.context().close();
        }

        await call('fixture_console_session', { packId: 'sem-nome', packName: '', showConsole: true });
        await lines('stdout', ['linha'], 'sem-nome');
        const { page: unnamed } = await openConsolePage((await consoleWindow('sem-nome')).url);
        await until(async () => (await rows(unnamed)).length === 1, 'the unnamed pack\'s backlog');
        assert.equal(await unnamed.title(), 'Console — sem-nome');
        await unnamed.context().close();
    });

    test('outside the launcher the backlog call fails with the bridge\'s text', async () => {
        const context = await browser.context.browser().newContext();
        const p = await context.newPage();
        // A page without the launcher's script bridge: the host's own one stands down.
        await p.addInitScript(() => {
            Object.defineProperty(window, '__VTX_BRIDGE__', { value: true, writable: false, configurable: false });
        });
        await p.goto((await consoleWindow(PACK)).url, { waitUntil: 'load' });
        await until(async () => (await rows(p)).length === 1, 'the failure line');
        assert.deepEqual(await rows(p),
            [['launcher', 'O comando console_window_ready não está disponível fora do aplicativo Vantorix.']]);
        await context.close();
    });
});
