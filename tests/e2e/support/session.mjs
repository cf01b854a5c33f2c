// One launcher (browser host, home of its own) with one headless Chromium page on its main page:
// the usual set-up of the page tests.
import { openBrowser, watchedPage } from './browser.mjs';
import { startLauncher } from './launcher.mjs';

// The start-up sequence ends by showing the home page; a test that drives the page itself waits
// for that first, so the boot does not switch pages under it.
async function recordStartup(page) {
    await page.addInitScript(() => {
        window.addEventListener('vtx:pagechange', (event) => {
            if (event.detail?.page === 'home')
                window.__vtxTestStartupDone = true;
        });
    });
}

// `prepare(page)` runs before the page is opened (routes, init scripts); `waitForStartup` waits
// until the start-up sequence has shown the home page (point VTX_CENTRAL_URL somewhere that
// answers quickly, or nowhere reachable).
export async function openLauncherPage({
    viewport = { width: 1280, height: 800 },
    env = {},
    path = '',
    prepare,
    waitForStartup = false,
} = {}) {
    const launcher = await startLauncher({ env });
    let browser;
    try {
        browser = await openBrowser({ viewport });
        const watched = await watchedPage(browser.context);
        await prepare?.(watched.page);
        if (waitForStartup)
            await recordStartup(watched.page);
        await watched.page.goto(new URL(path, launcher.url).href, { waitUntil: 'load' });
        if (waitForStartup)
            await watched.page.waitForFunction(() => window.__vtxTestStartupDone === true, null, { timeout: 30000 });
        return {
            launcher,
            ...watched,
            async close() {
                await browser.close();
                await launcher.stop();
            },
        };
    } catch (error) {
        await browser?.close();
        await launcher.stop();
        throw error;
    }
}

// The signed-in features (store, social, progression, skins, configuration editor) are loaded by
// a sign-in; a test that calls them on a page nobody signed in to loads them the same way first.
export async function loadSignedInFeatures(page) {
    await page.evaluate(() => window.VTX.loadSignedInBundles());
}
