// One launcher (browser host, home of its own) with one headless Chromium page on its main page:
// the usual set-up of the page tests.
import { openBrowser, watchedPage } from './browser.mjs';
import { startLauncher } from './launcher.mjs';

export async function openLauncherPage({ viewport = { width: 1280, height: 800 }, env = {}, path = '' } = {}) {
    const launcher = await startLauncher({ env });
    let browser;
    try {
        browser = await openBrowser({ viewport });
        const watched = await watchedPage(browser.context);
        await watched.page.goto(new URL(path, launcher.url).href, { waitUntil: 'load' });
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
