// Shared steps of the account page tests: a launcher page on the fake central service, signing in
// through the form, and reading what the page shows.
import fs from 'node:fs';
import path from 'node:path';

import { openHookedPage } from './doubles.mjs';
import { artifactsDir } from './launcher.mjs';
import { until } from './wait.mjs';

export const ANA = { email: 'ana@vantorix.test', password: 'senha-da-ana', username: 'Ana' };

// The page reaches the fake's real-time channel on a port its security policy cannot name. The
// game vendor's services are the fake's too, so nothing leaves the loopback.
export function openAccountPage(central, { answers = {}, env = {}, timeScale = 0, viewport } = {}) {
    return openHookedPage({
        env: { VTX_CENTRAL_URL: central.url, VTX_TEST_OUTSIDE_URLS: central.outsideUrls, ...env },
        answers, timeScale, bypassCsp: true, viewport,
    });
}

// The sign-in screen with its form (which waits for the start-up's look for a stored session).
export async function waitForSignInScreen(page) {
    await page.locator('#loginScreen').waitFor({ state: 'visible', timeout: 20000 });
    await page.locator('#loginForm').waitFor({ state: 'visible', timeout: 20000 });
}

// The start-up caught where a player may already use the sign-in form: its held look for a stored
// session (the page opened with `auth_get_session` answered {untilReleased: true}) has found none
// and the form is shown, and any window resize that follows is held back. While the look-up
// is held the form stays hidden.
export async function showStartupSignInForm(page) {
    await until(() => page.evaluate(() => window.__vtxTestHook.calls.some((c) => c.cmd === 'auth_get_session')),
        'the start-up looking for a stored session', 20000);
    await page.evaluate(() => {
        window.__vtxTestHook.answers.resize_window = { untilReleased: true };
    });
    if (await page.locator('#loginForm').isVisible())
        throw new Error('the sign-in form shows before the look-up for a stored session has answered');
    await page.evaluate(() => window.__vtxTestHook.release('auth_get_session'));
    await waitForSignInScreen(page);
}

// Lets the start-up caught by showStartupSignInForm go on, and waits until it has ended on the
// sign-in screen: the look-up answered and the start-up gone on to the installed packs.
export async function releaseStartupSignIn(page) {
    await page.evaluate(() => window.__vtxTestHook.release('resize_window'));
    await until(() => page.evaluate(() => {
        const { calls } = window.__vtxTestHook;
        const restore = calls.findIndex((c) => c.cmd === 'auth_get_session' && c.settled);
        return restore >= 0 && calls.slice(restore).some((c) => c.cmd === 'list_instances' && c.settled);
    }), 'the sign-in screen shown by the start-up', 20000);
}

export async function signIn(page, { email = ANA.email, password = ANA.password } = {}) {
    await waitForSignInScreen(page);
    await page.fill('#loginEmail', email);
    await page.fill('#loginPassword', password);
    await page.click('#btnLoginSubmit');
}

export async function waitForShell(page) {
    await page.locator('#shell').waitFor({ state: 'visible', timeout: 20000 });
}

// Fields other than the sign-in pair start read-only against the browser's auto-fill and become
// writable at their first focus, as under a player's hand.
export async function fill(page, selector, value) {
    await page.focus(selector);
    await page.fill(selector, value);
}

export const text = (page, selector) => page.locator(selector).textContent();

// A dialog puts the cursor in its first field a moment after it opens. Typing before that lands
// may end in the wrong field (a fill selects a field, then types into whatever has the focus), so a
// test waits for the focus to settle first.
export async function focusSettled(page, selector) {
    await page.waitForFunction((s) => document.activeElement === document.querySelector(s), selector);
}

// Waits for a toast with the text that no earlier wait has taken: one from an action before may
// still be shown.
export async function toastShown(page, message) {
    await page.waitForFunction((m) => {
        const toast = [...document.querySelectorAll('.vtx-toast')].find((t) => t.textContent === m && !t.dataset.testSeen);
        if (toast)
            toast.dataset.testSeen = '1';
        return Boolean(toast);
    }, message, { timeout: 10000 });
}

export async function screenshot(page, name) {
    fs.mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: path.join(artifactsDir, name) });
}

// A 64×64 skin painted in the page, as a PNG data address (blue head, `body` body, red arms).
export function fixtureSkinDataUrl(page, { body = '#3ca34a' } = {}) {
    return page.evaluate((bodyColour) => {
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 64;
        const ctx = canvas.getContext('2d');
        const fill = (colour, x, y, w, h) => {
            ctx.fillStyle = colour;
            ctx.fillRect(x, y, w, h);
        };
        fill('#2d5bd2', 0, 0, 32, 16);
        fill('#f1c27d', 8, 8, 8, 8);
        fill(bodyColour, 16, 16, 24, 16);
        fill('#c8412f', 40, 16, 16, 16);
        fill('#444c5a', 0, 16, 16, 16);
        fill('#444c5a', 16, 48, 16, 16);
        fill('#c8412f', 32, 48, 16, 16);
        return canvas.toDataURL('image/png');
    }, body);
}

// The base64 of a data address, as the fake central service takes a picture.
export const dataUrlBase64 = (url) => url.slice(url.indexOf(',') + 1);
