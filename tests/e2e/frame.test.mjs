// The main page's frame in headless Chromium, served by the real launcher's browser host: the
// document's skeleton, its ids and scripts, the style sheet's tokens and the three window layouts
// (screenshots of each go to tests/artifacts/).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { PAGE_IDS } from './support/ids.mjs';
import { artifactsDir } from './support/launcher.mjs';
import { openLauncherPage } from './support/session.mjs';

// What the sign-in screen loads: the core, the shell and the scripts of the sign-in and home views.
const SCRIPTS = [
    'vtx-namespace.js', 'cosmetic-registry.js', 'cosmetic-discord-urls.js', 'core.js', 'account.entry.js',
    'announcement-ticker.js', 'mini-avatar.entry.js', 'shell.js', 'news-sanitize.js', 'admin.entry.js',
    'packs.js', 'profile.js', 'settings-packs.entry.js', 'auth.js', 'config-editor.js', 'update.js', 'boot.js',
].map((name) => `js/${name}`);

// What the signed-in features add once loaded, in the order the page runs them.
const SIGNED_IN_SCRIPTS = [
    'js/rewards.entry.js', 'js/cosmetics.entry.js', 'js/friends.entry.js', 'js/gifts.entry.js', 'js/chat.entry.js',
    'vendor/skinview3d.bundle.js', 'js/skins.entry.js', 'js/store.entry.js',
    'js/battle-pass-themes.js', 'js/battle-pass.js', 'vendor/qrcode-generator.js',
];

// The body's direct children in document order: ids, or the script's source.
const BODY_CHILDREN = [
    'launcherBootUpdate', 'titlebar', 'loginScreen', 'shell', 'chatPanel', 'chatDock', 'progressOverlay',
    'homeProfileXpPopover', 'friendHoverCard', 'playerProfileModal', 'friendsAddModal', 'chatGroupModal',
    'chatGroupSettingsModal', 'modal2FASetup', 'modal2FALogin', 'modal2FADisable', 'modalChangePassword',
    'modal', 'addFundsModal', 'steamToasts',
    'modalSkinManager', 'newsPostModal', ...SCRIPTS.map((src) => `script:${src}`),
];

const PAGES = ['home', 'marketplace', 'store', 'rewards', 'battle-pass', 'wallet-history', 'profile', 'news',
    'settings', 'pack-settings'];

const LAYOUTS = {
    gate: { width: 380, height: 360 },
    signedOut: { width: 460, height: 720 },
    signedIn: { width: 1280, height: 800 },
};

// Puts the page in one of its three layouts the way the start-up and sign-in scripts do.
async function showLayout(page, name) {
    await page.setViewportSize(LAYOUTS[name]);
    await page.evaluate((layout) => {
        const toggle = (id, hidden) => document.getElementById(id).classList.toggle('hidden', hidden);
        document.body.classList.toggle('boot-update-active', layout === 'gate');
        toggle('launcherBootUpdate', layout !== 'gate');
        toggle('loginScreen', layout === 'signedIn');
        toggle('shell', layout !== 'signedIn');
        toggle('btnMaximize', layout !== 'signedIn');
    }, name);
    // Fonts and pictures settle before measuring or taking a picture.
    await page.evaluate(() => document.fonts.ready);
}

// The picture is taken once the finite transitions (page fade-in, panes) have ended.
async function screenshot(page, name) {
    await page.evaluate(() =>
        Promise.all(
            document.getAnimations()
                .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
                .map((a) => a.finished.catch(() => {})),
        ),
    );
    fs.mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: path.join(artifactsDir, `layout-${name}.png`) });
}

describe('main page frame', () => {
    let watched;

    before(async () => {
        // The page stays in its initial state: the start-up scripts (update gate and boot, tested
        // on their own) are answered with an empty script.
        const prepare = (page) =>
            page.route(/\/js\/(update|boot)\.js$/, (route) =>
                route.fulfill({ status: 200, contentType: 'text/javascript', body: '// left out by the frame test\n' }),
            );
        watched = await openLauncherPage({ viewport: LAYOUTS.gate, prepare });
        // The module script runs after parsing; give its imports and the emoji data a moment.
        await watched.page.waitForLoadState('networkidle');
    });

    after(async () => {
        await watched?.close();
    });

    test('loads every file without a script error or a wrong answer', () => {
        assert.deepEqual(watched.problems, []);
        const wrong = watched.responses
            .filter((r) => ['script', 'stylesheet', 'image', 'font'].includes(r.request().resourceType()))
            .filter((r) => r.status() !== 200 || (r.headers()['content-type'] ?? '').startsWith('text/html'))
            .map((r) => `${r.url()} -> ${r.status()} ${r.headers()['content-type']}`);
        assert.deepEqual(wrong, [], 'a file the page loads is missing from the embedded files');
    });

    test('head and body follow the document skeleton', async () => {
        const skeleton = await watched.page.evaluate(() => ({
            lang: document.documentElement.lang,
            title: document.title,
            styles: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
            bodyPage: document.body.dataset.page,
            bodyClass: document.body.className,
            children: [...document.body.children].map((el) => {
                if (el.tagName === 'SCRIPT')
                    return `${el.type === 'module' ? 'module' : 'script'}:${el.getAttribute('src')}`;
                return el.id || el.tagName.toLowerCase();
            }),
        }));
        assert.equal(skeleton.lang, 'pt-BR');
        assert.equal(skeleton.title, 'Vantorix');
        assert.equal(skeleton.styles[0], 'styles.css');
        assert.equal(skeleton.bodyPage, 'home');
        assert.equal(skeleton.bodyClass, 'boot-update-active');
        assert.deepEqual(skeleton.children, BODY_CHILDREN);
    });

    test('every listed script was fetched and run without a script error', () => {
        // Parser-inserted classic scripts run in document order (checked above); the fetches may
        // overlap, so only the set of fetched scripts is compared here.
        const fetched = watched.responses
            .filter((r) => r.request().resourceType() === 'script')
            .map((r) => new URL(r.url()).pathname.slice(1))
            .filter((src) => src.startsWith('js/'));
        assert.deepEqual([...fetched].sort(), [...SCRIPTS].sort());
    });

    test('the signed-in features load on request, once, in order, after the page', async () => {
        const before = await watched.page.evaluate(() => ({
            skinViewer: typeof window.skinview3d,
            skins: window.VTX.module('skins').has('refreshMainSkinViewer'),
        }));
        assert.deepEqual(before, { skinViewer: 'undefined', skins: false }, 'the sign-in screen loads no signed-in feature');
        const added = await watched.page.evaluate(async () => {
            await Promise.all([window.VTX.loadSignedInBundles(), window.VTX.loadBundle('skins')]);
            return {
                scripts: [...document.querySelectorAll('script[data-vtx-bundle]')].map((el) =>
                    `${el.type === 'module' ? 'module' : 'script'}:${el.getAttribute('src')}`),
                skinViewer: typeof window.skinview3d?.SkinViewer,
                skins: window.VTX.module('skins').has('refreshMainSkinViewer'),
            };
        });
        await watched.page.waitForLoadState('networkidle');
        const expected = SIGNED_IN_SCRIPTS.map((src) => `script:${src}`);
        expected.splice(expected.indexOf('script:js/chat.entry.js') + 1, 0, 'module:vendor/emoji-init.js');
        assert.deepEqual(added.scripts, expected);
        assert.equal(added.skinViewer, 'function');
        assert.equal(added.skins, true);
        assert.deepEqual(watched.problems, []);
    });

    test('every id of the page exists once, and ids are unique', async () => {
        const counts = await watched.page.evaluate((ids) => {
            const all = [...document.querySelectorAll('[id]')].map((el) => el.id);
            const duplicated = all.filter((id, i) => all.indexOf(id) !== i);
            const missing = ids.filter((id) => document.querySelectorAll(`#${CSS.escape(id)}`).length !== 1);
            return { duplicated, missing };
        }, PAGE_IDS);
        assert.deepEqual(counts.missing, []);
        assert.deepEqual(counts.duplicated, []);
    });

    test('ten page sections, only the home page active; navigation names its pages', async () => {
        const sections = await watched.page.evaluate(() => ({
            pages: [...document.querySelectorAll('.content-pages > section.page')].map((s) => s.id),
            active: [...document.querySelectorAll('.page.active')].map((s) => s.id),
            nav: [...document.querySelectorAll('#sidebar .nav-btn')].map((b) => b.dataset.page),
        }));
        assert.deepEqual(sections.pages, PAGES.map((p) => `page-${p}`));
        assert.deepEqual(sections.active, ['page-home']);
        assert.deepEqual(sections.nav, ['home', 'marketplace', 'store', 'rewards', 'battle-pass', 'profile', 'news', 'settings']);
    });

    test('"hidden" wins over every display rule, the announcement rail only fades', async () => {
        await showLayout(watched.page, 'signedIn');
        const result = await watched.page.evaluate(() => {
            const shown = [];
            for (const el of document.querySelectorAll('.hidden')) {
                if (el.closest('.vtx-announcement-rail'))
                    continue;
                if (getComputedStyle(el).display !== 'none')
                    shown.push(el.id || el.className);
            }
            // Elements whose own rules set a display value lose it to the class.
            const probes = {};
            for (const id of ['shell', 'loginScreen', 'titlebarWallet', 'modal', 'progressOverlay', 'chatPanel']) {
                const el = document.getElementById(id);
                const had = el.classList.contains('hidden');
                el.classList.remove('hidden');
                const display = getComputedStyle(el).display;
                el.classList.add('hidden');
                probes[id] = [display, getComputedStyle(el).display];
                el.classList.toggle('hidden', had);
            }
            const rail = document.getElementById('vtxAnnouncementRail');
            const railStyle = getComputedStyle(rail);
            return { shown, probes, rail: [rail.classList.contains('hidden'), railStyle.display, railStyle.opacity] };
        });
        assert.deepEqual(result.shown, []);
        for (const [id, [visible, hidden]] of Object.entries(result.probes)) {
            assert.notEqual(visible, 'none', `${id} has a display of its own`);
            assert.equal(hidden, 'none', `${id} with "hidden"`);
        }
        assert.equal(result.rail[0], true);
        assert.notEqual(result.rail[1], 'none');
        assert.equal(result.rail[2], '0');
    });

    test('tokens by computed style', async () => {
        await showLayout(watched.page, 'signedIn');
        const style = await watched.page.evaluate(() => {
            const css = (sel, prop) => getComputedStyle(document.querySelector(sel)).getPropertyValue(prop).trim();
            return {
                bodyBackground: css('body', 'background-color'),
                bodyColor: css('body', 'color'),
                bodyFont: css('body', 'font-family'),
                bodySize: css('body', 'font-size'),
                titlebarHeight: document.getElementById('titlebar').getBoundingClientRect().height,
                titlebarBorder: css('#titlebar', 'border-bottom-color'),
                navWidth: document.getElementById('sidebar').getBoundingClientRect().width,
                navButton: [css('.nav-btn', 'width'), css('.nav-btn', 'height'), css('.nav-btn', 'border-radius')],
                navActive: css('.nav-btn.active', 'color'),
                pageTitle: [css('#page-marketplace h1', 'font-family'), css('#page-marketplace h1', 'font-size'),
                    css('#page-marketplace h1', 'text-transform')],
                primary: [css('.btn-primary', 'border-radius'), css('.btn-primary', 'font-weight'), css('.btn-primary', 'color')],
                zIndex: {
                    gate: css('#launcherBootUpdate', 'z-index'),
                    modal: css('#modal', 'z-index'),
                    dialog: css('#friendsAddModal', 'z-index'),
                    toasts: css('#steamToasts', 'z-index'),
                    login: css('#loginScreen', 'z-index'),
                    progress: css('#progressOverlay', 'z-index'),
                    rail: css('#vtxAnnouncementRail', 'z-index'),
                    cash: css('#addFundsModal', 'z-index'),
                },
                cosmetic: css(':root', '--cosmetic-accent-frame'),
                navToken: css(':root', '--vtx-nav-width'),
                titlebarToken: css(':root', '--vtx-titlebar-height'),
            };
        });
        assert.equal(style.bodyBackground, 'rgb(10, 13, 18)');
        assert.equal(style.bodyColor, 'rgb(232, 237, 242)');
        assert.match(style.bodyFont, /^Inter, "Segoe UI", "SF Pro Text", sans-serif$/);
        assert.equal(style.bodySize, '13px');
        assert.equal(style.titlebarHeight, 38);
        assert.equal(style.titlebarBorder, 'rgba(255, 255, 255, 0.08)');
        assert.equal(style.navWidth, 72);
        assert.deepEqual(style.navButton, ['44px', '44px', '8px']);
        assert.equal(style.navActive, 'rgb(72, 176, 88)');
        assert.match(style.pageTitle[0], /^Rajdhani/);
        assert.deepEqual(style.pageTitle.slice(1), ['32px', 'uppercase']);
        assert.deepEqual(style.primary, ['6px', '800', 'rgb(6, 16, 8)']);
        assert.deepEqual(style.zIndex, {
            gate: '20000', modal: '13000', dialog: '1000', toasts: '950', login: '50', progress: '100', rail: '240',
            cash: '14000',
        });
        assert.equal(style.cosmetic, '#67e8f9');
        assert.equal(style.navToken, '72px');
        assert.equal(style.titlebarToken, '38px');
    });

    test('the home side column and the chat follow the width conditions', async () => {
        const cases = [
            [1440, '420px', '620px'],
            [1361, '420px', '620px'],
            [1360, '380px', '620px'],
            [1280, '380px', '620px'],
            [1180, '340px', '560px'],
            [1024, '300px', '500px'],
            [900, '280px', `${900 - 72 - 12}px`],
        ];
        await showLayout(watched.page, 'signedIn');
        for (const [width, side, chat] of cases) {
            await watched.page.setViewportSize({ width, height: 800 });
            const got = await watched.page.evaluate(() => {
                const root = getComputedStyle(document.documentElement);
                return {
                    side: root.getPropertyValue('--vtx-home-side-width').trim(),
                    sideBox: document.querySelector('#page-home .home-side').getBoundingClientRect().width,
                    chat: getComputedStyle(document.getElementById('chatPanel')).width,
                };
            });
            assert.equal(got.side, side, `side token at ${width}`);
            assert.equal(`${got.sideBox}px`, side, `side column at ${width}`);
            // The panel is hidden; its width rule still resolves from the chat token.
            assert.equal(got.chat, chat, `chat width at ${width}`);
        }
    });

    test('gate layout: only the gate card, filling the window, takes the mouse', async () => {
        await showLayout(watched.page, 'gate');
        const gate = await watched.page.evaluate(() => {
            const card = document.querySelector('.boot-update-card').getBoundingClientRect();
            const corner = document.elementFromPoint(2, 2);
            const hits = [[10, 10], [190, 20], [370, 350], [190, 340]].map(([x, y]) =>
                document.getElementById('launcherBootUpdate').contains(document.elementFromPoint(x, y)));
            return {
                card: [card.left, card.top, card.width, card.height],
                cornerInGate: document.getElementById('launcherBootUpdate').contains(corner),
                hits,
                body: getComputedStyle(document.body).backgroundColor,
                titlebarVisible: getComputedStyle(document.getElementById('titlebar')).visibility,
                scroll: [document.documentElement.scrollHeight, document.documentElement.clientHeight],
                status: document.getElementById('bootUpdateStatus').textContent,
            };
        });
        assert.deepEqual(gate.card, [0, 0, 380, 360]);
        assert.equal(gate.cornerInGate, true);
        assert.deepEqual(gate.hits, [true, true, true, true]);
        assert.equal(gate.body, 'rgb(24, 29, 38)');
        assert.notEqual(gate.titlebarVisible, 'visible');
        assert.equal(gate.scroll[0], gate.scroll[1], 'nothing scrolls');
        assert.equal(gate.status, 'Verificando atualizações…');
        await screenshot(watched.page, 'gate');
    });

    test('signed-out layout: title bar over the sign-in screen, 380 px column', async () => {
        await showLayout(watched.page, 'signedOut');
        const box = await watched.page.evaluate(() => {
            const rect = (sel) => {
                const r = document.querySelector(sel).getBoundingClientRect();
                return [r.left, r.top, r.width, r.height];
            };
            return {
                titlebar: rect('#titlebar'),
                login: rect('#loginScreen'),
                content: document.querySelector('.login-content').getBoundingClientRect().width,
                at: document.elementFromPoint(230, 300).closest('#loginScreen') !== null,
            };
        });
        assert.deepEqual(box.titlebar, [0, 0, 460, 38]);
        assert.deepEqual(box.login, [0, 38, 460, 682]);
        assert.equal(box.content, 380);
        assert.equal(box.at, true);
        await screenshot(watched.page, 'signed-out');
    });

    test('signed-in layout: navigation and content fill the window under the title bar', async () => {
        await showLayout(watched.page, 'signedIn');
        const box = await watched.page.evaluate(() => {
            const rect = (sel) => {
                const r = document.querySelector(sel).getBoundingClientRect();
                return [r.left, r.top, r.width, r.height];
            };
            return {
                sidebar: rect('#sidebar'),
                content: rect('#content'),
                overflow: getComputedStyle(document.getElementById('content')).overflowY,
                pageScroll: document.documentElement.scrollHeight,
            };
        });
        assert.deepEqual(box.sidebar, [0, 38, 72, 762]);
        assert.deepEqual(box.content, [72, 38, 1208, 762]);
        assert.match(box.overflow, /^(auto|scroll)$/);
        assert.equal(box.pageScroll, 800, 'the page itself never scrolls');
        await screenshot(watched.page, 'signed-in');
        for (const name of PAGES.filter((p) => p !== 'home')) {
            await watched.page.evaluate((page) => {
                for (const s of document.querySelectorAll('.page'))
                    s.classList.toggle('active', s.id === `page-${page}`);
                document.body.dataset.page = page;
            }, name);
            await screenshot(watched.page, `signed-in-${name}`);
        }
        await watched.page.evaluate(() => {
            for (const s of document.querySelectorAll('.page'))
                s.classList.toggle('active', s.id === 'page-home');
            document.body.dataset.page = 'home';
        });
    });
});
