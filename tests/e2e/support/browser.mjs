// Debian's Chromium, headless, on a fresh profile, driven by playwright-core. Only loopback is
// reachable in the test runs, so Chromium's own background traffic is switched off.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const FLAGS = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

export function chromiumPath() {
    return process.env.VTX_CHROMIUM ?? '/usr/bin/chromium';
}

export async function openBrowser({ viewport = { width: 1280, height: 800 } } = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-e2e-profile-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath(),
        headless: true,
        args: FLAGS,
        viewport,
    });
    return {
        context,
        async close() {
            await context.close();
            fs.rmSync(profile, { recursive: true, force: true });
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
