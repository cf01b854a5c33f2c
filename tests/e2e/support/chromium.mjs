// Debian's Chromium, headless, driven by playwright-core. Only loopback is reachable in the test
// runs, so Chromium's own background traffic is switched off. The software compositor runs inside
// the browser process instead of a process of its own: on a machine with few cores the pictures and
// screenshots then come a third sooner. Free of the test runner, so the benchmarks start Chromium
// the same way.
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

export function launchChromium() {
    return chromium.launch({ executablePath: chromiumPath(), headless: true, args: FLAGS });
}
