// Debian's Chromium, headless, driven by playwright-core. Only loopback is
// reachable in the test runs, so Chromium's own background traffic is switched off. The software
// compositor runs inside the browser process instead of a process of its own: on a machine with
// few cores the pictures and screenshots then come a third sooner.
import { after } from 'node:test';

import { chromium } from 'playwright-core';

const FLAGS = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--in-process-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

export function chromiumPath() {
    return process.env.VTX_CHROMIUM ?? '/usr/bin/chromium';
}

// One Chromium per test file (each file runs in a process of its own), started at the first
// `openBrowser` and closed after the file's last test. Each `openBrowser` gets a context of its own:
// no cookies, storage or cache reach it from another.
let shared = null;
function sharedBrowser() {
    shared ??= chromium.launch({ executablePath: chromiumPath(), headless: true, args: FLAGS });
    return shared;
}
after(async () => {
    const starting = shared;
    shared = null;
    await (await starting?.catch(() => null))?.close();
});

export async function openBrowser({ viewport = { width: 1280, height: 800 } } = {}) {
    const context = await (await sharedBrowser()).newContext({ viewport });
    return {
        context,
        async close() {
            await context.close();
        },
    };
}

// A page that records what went wrong while it loaded: script errors, console errors and
// requests that failed or were answered with another kind of file than asked for.
export async function watchedPage(context) {
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
    page.on('console', (message) => {
        if (message.type() === 'error')
            problems.push(`console error: ${message.text()}`);
    });
    page.on('requestfailed', (request) =>
        problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`),
    );
    const responses = [];
    page.on('response', (response) => responses.push(response));
    return { page, problems, responses };
}
