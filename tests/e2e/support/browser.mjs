// Debian's Chromium, headless, driven by playwright-core (started as chromium.mjs says), one
// per test file.
import { after } from 'node:test';

import { launchChromium } from './chromium.mjs';

// One Chromium per test file (each file runs in a process of its own), started at the first
// `openBrowser` and closed after the file's last test. Each `openBrowser` gets a context of its own:
// no cookies, storage or cache reach it from another.
let shared = null;
function sharedBrowser() {
    shared ??= launchChromium();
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
