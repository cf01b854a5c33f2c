// The browser host's page bridge as the desktop window's: each page belongs to one window, gets
// that window's events only, and listen() resolves once events can arrive. Driven against the
// host fixture (a tiny command table: open_window, emit, where) in headless Chromium.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openBrowser } from './support/browser.mjs';
import { hostFixturePath, startLauncher } from './support/launcher.mjs';
import { until } from './support/wait.mjs';

// Holds every WebSocket the page opens until the test calls window.__releaseSockets(): the time a
// slow socket takes to open, made as long as the test needs.
function holdWebSockets() {
    const Real = window.WebSocket;
    const held = [];
    window.__releaseSockets = () => held.splice(0).forEach((open) => open());
    window.WebSocket = function HeldWebSocket(url) {
        const stand = { onopen: null, onmessage: null, onclose: null, onerror: null };
        held.push(() => {
            const real = new Real(url);
            for (const name of ['onopen', 'onmessage', 'onclose', 'onerror'])
                real[name] = (event) => stand[name]?.(event);
        });
        return stand;
    };
}

describe('the bridge of the browser host in several windows', () => {
    let host;
    let browser;

    async function control(path, init = {}) {
        const response = await fetch(new URL(path, host.url), {
            ...init,
            headers: { Authorization: `Bearer ${host.token}`, ...(init.headers ?? {}) },
        });
        return response.json();
    }
    const call = (cmd, args) => control('__vtx/invoke', { method: 'POST', body: JSON.stringify({ cmd, args }) });
    const windowUrl = async (label) => (await control('__vtx/windows')).find((w) => w.label === label).url;

    // A page of window `label` that records the payloads of the event "note".
    async function openWindowPage(label, { hold = false } = {}) {
        const page = await browser.context.newPage();
        if (hold)
            await page.addInitScript(holdWebSockets);
        await page.goto(await windowUrl(label), { waitUntil: 'load' });
        return page;
    }

    before(async () => {
        host = await startLauncher({ program: hostFixturePath(), args: [] });
        browser = await openBrowser();
    });

    after(async () => {
        await browser?.close();
        await host?.stop();
    });

    test('a page of window "console-x" calls as that window and gets only its own events', async () => {
        assert.deepEqual(await call('open_window', { label: 'console-x', page: 'console.html' }), { ok: null });
        const main = await openWindowPage('main');
        const consolePage = await openWindowPage('console-x');
        for (const page of [main, consolePage]) {
            await page.evaluate(async () => {
                window.__notes = [];
                await window.__VTX_BRIDGE__.listen('note', (event) => window.__notes.push(event.payload));
            });
        }
        assert.equal(await consolePage.evaluate(() => window.__VTX_BRIDGE__.invoke('where', {})), 'console-x');
        assert.equal(await main.evaluate(() => window.__VTX_BRIDGE__.invoke('where', {})), 'main');

        await call('emit', { event: 'note', payload: 'for main', to: 'main' });
        await call('emit', { event: 'note', payload: 'for the console', to: 'console-x' });
        await call('emit', { event: 'note', payload: 'for all' });
        // Events reach a socket in the order they were emitted: the last one marks the end.
        for (const page of [main, consolePage])
            await until(() => page.evaluate(() => window.__notes.includes('for all')), 'the event to all');
        assert.deepEqual(await main.evaluate(() => window.__notes), ['for main', 'for all']);
        assert.deepEqual(await consolePage.evaluate(() => window.__notes), ['for the console', 'for all']);
        await Promise.all([main.close(), consolePage.close()]);
    });

    test('listen resolves once the socket is open, so an event emitted right after arrives', async () => {
        const page = await openWindowPage('main', { hold: true });
        const settledEarly = await page.evaluate(async () => {
            window.__notes = [];
            window.__listening = false;
            window.__VTX_BRIDGE__.listen('note', (event) => window.__notes.push(event.payload))
                .then(() => { window.__listening = true; });
            // A promise resolved at once has settled by the next task.
            await new Promise((resolve) => setTimeout(resolve, 0));
            return window.__listening;
        });
        assert.equal(settledEarly, false, 'listen resolved while its socket was still closed');

        await page.evaluate(() => window.__releaseSockets());
        await until(() => page.evaluate(() => window.__listening), 'listen to resolve');
        await page.evaluate(() => window.__VTX_BRIDGE__.invoke('emit', { event: 'note', payload: 'right after' }));
        await until(() => page.evaluate(() => window.__notes.length > 0), 'the event emitted right after listen');
        assert.deepEqual(await page.evaluate(() => window.__notes), ['right after']);
        await page.close();
    });
});
