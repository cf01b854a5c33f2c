// Profile cosmetics and nick styles on the launcher's page, signed in against the fake central
// service through the real commands: the equipped banner and frame on the profile and home, the
// cosmetics picker's marks, draft and save, the nick style picker's unlocks and apply, another
// player's profile dialog, and the nameplate video paused while the window is minimised.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ANA, fill, openAccountPage, screenshot, signIn, text, waitForShell } from './support/account.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { until } from './support/wait.mjs';

const ANA_UUID = '00000000-0000-4000-8000-000000000001';
const BIA = { email: 'bia@vantorix.test', password: 'senha-da-bia', username: 'Bia' };
const BIA_UUID = '00000000-0000-4000-8000-000000000002';

let central;

before(async () => {
    central = await startFakeCentral();
});

after(async () => {
    await central?.stop();
});

async function openSignedIn(account) {
    await central.scenario({ reset: true, accounts: [account, BIA] });
    const session = await openAccountPage(central);
    await signIn(session.page);
    await waitForShell(session.page);
    return session;
}

async function openProfile(page) {
    await page.evaluate(() => window.switchPage('profile'));
    await page.waitForFunction(() => document.getElementById('profileUuid').textContent.startsWith('0000'));
}

const sentTo = async (path) => (await central.requests()).filter((r) => r.path === path);

async function toastShown(page, textPart) {
    await page.waitForFunction((t) => [...document.querySelectorAll('.toast, .vtx-toast, [class*="toast"]')]
        .some((el) => el.textContent.includes(t)), textPart, { timeout: 10000 });
}

describe('profile cosmetics', () => {
    let session;
    before(async () => {
        session = await openSignedIn({ ...ANA, player: { account_level: 3 }, cash: 1000 });
        await central.scenario({
            cosmetics: {
                accounts: {
                    [ANA.email]: {
                        owned: ['banner_aurora', 'banner_pixel', 'frame_neon', 'nameplate_wave'],
                        equipped: { banner: 'banner_pixel', frame: 'frame_neon' },
                    },
                },
            },
        });
    });
    after(async () => {
        await session?.close();
    });

    test('the profile and home show the equipped banner and frame', async () => {
        const { page } = session;
        await openProfile(page);
        await page.waitForFunction(() => {
            const hero = document.getElementById('profileHeroBanner');
            const image = hero.querySelector('img.banner-effect-img');
            return hero.classList.contains('banner-image') && image && image.complete && image.naturalWidth > 0;
        }, null, { timeout: 15000 });
        const shown = await page.evaluate(() => ({
            hero: document.querySelector('#profileHeroBanner img.banner-effect-img').src,
            home: document.getElementById('homeSideBackdrop').classList.contains('banner-image'),
            backdrop: document.getElementById('profilePageBackdrop').classList.contains('banner-image'),
            frame: [...document.getElementById('profileAvatar').classList],
            homeFrame: document.getElementById('homeProfileAvatar').classList.contains('avatar-frame-anim-spin'),
            gradient: document.getElementById('profileAvatar').style.getPropertyValue('--frame-gradient'),
        }));
        assert.equal(shown.hero, `${central.url}/textures/cosmetics/banner_pixel.png`);
        assert.equal(shown.home, true);
        assert.equal(shown.backdrop, true);
        assert.ok(shown.frame.includes('avatar-frame-anim-spin'), shown.frame.join(' '));
        assert.equal(shown.homeFrame, true);
        assert.equal(shown.gradient, 'conic-gradient(from 0deg, #22d3ee, #a855f7, #22d3ee)');
        // The public read went out without a token.
        const reads = await sentTo(`/api/player/${ANA_UUID}/cosmetics`);
        assert.ok(reads.length >= 1);
        assert.ok(reads.every((r) => !('authorization' in Object.fromEntries(
            Object.entries(r.headers).map(([k, v]) => [k.toLowerCase(), v])))));
        await screenshot(page, 'cosmetics-profile.png');
    });

    test('the picker marks locked, level-locked, equipped and draft items; a draft saves banner then frame', async () => {
        const { page } = session;
        await page.click('#btnEditProfileFrame');
        await page.waitForSelector('#cosmeticsFrameGrid .cosmetic-item[data-item-id="frame_gold"]');
        const marks = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#cosmeticsFrameGrid .cosmetic-item')]
            .map((tile) => [tile.dataset.itemId, { classes: [...tile.classList].filter((c) => c !== 'cosmetic-item'),
                sub: tile.querySelector('.cosmetic-sub').textContent.trim(), isNew: Boolean(tile.querySelector('.cosmetic-new-badge')) }])));
        assert.deepEqual(Object.keys(marks), ['frame_ruby', 'frame_neon', 'frame_gold']);  // new items first
        assert.deepEqual(marks.frame_gold, { classes: ['locked', 'level-locked'], sub: '🔒 Nível 5 necessário', isNew: false });
        assert.deepEqual(marks.frame_neon, { classes: ['equipped'], sub: 'Equipado', isNew: false });
        assert.deepEqual(marks.frame_ruby.classes, ['locked']);
        assert.equal(marks.frame_ruby.sub, '🔒 150');
        assert.equal(marks.frame_ruby.isNew, true);
        assert.equal(await page.locator('#btnCosmeticsSave').isDisabled(), true);

        // The level lock answers with its toast and no purchase.
        await page.click('#cosmeticsFrameGrid .cosmetic-item[data-item-id="frame_gold"]');
        await toastShown(page, 'Nível 5 necessário.');

        // The equipped frame clicked: an empty frame in the draft, the hero without a frame.
        await page.click('#cosmeticsFrameGrid .cosmetic-item[data-item-id="frame_neon"]');
        assert.equal(await page.locator('#btnCosmeticsSave').isDisabled(), false);
        assert.equal(await page.evaluate(() => document.getElementById('profileAvatar').className.includes('avatar-frame')), false);
        // Clicked again: back to the equipped one, nothing to save.
        await page.click('#cosmeticsFrameGrid .cosmetic-item[data-item-id="frame_neon"]');
        assert.equal(await page.locator('#btnCosmeticsSave').isDisabled(), true);

        await page.click('#cosmeticsFrameGrid .cosmetic-item[data-item-id="frame_neon"]');
        await page.click('.cosmetics-picker__tab[data-kind="banner"]');
        await page.click('#cosmeticsBannerGrid .cosmetic-item[data-item-id="banner_aurora"]');
        const banner = await page.evaluate(() => {
            const tile = document.querySelector('#cosmeticsBannerGrid .cosmetic-item[data-item-id="banner_aurora"]');
            return { draft: tile.classList.contains('draft'), sub: tile.querySelector('.cosmetic-sub').textContent,
                hero: document.getElementById('profileHeroBanner').classList.contains('banner-anim-aurora') };
        });
        assert.deepEqual(banner, { draft: true, sub: 'Selecionado', hero: true });
        assert.equal(await text(page, '#cosmeticsHint'), 'Pré-visualização no hero. Salve para aplicar.');
        await screenshot(page, 'cosmetics-picker.png');

        await central.clearRequests();
        await page.click('#btnCosmeticsSave');
        await toastShown(page, 'Perfil personalizado!');
        const equips = (await sentTo('/api/cosmetics/equip')).map((r) => JSON.parse(r.body));
        assert.deepEqual(equips, [{ item_id: 'banner_aurora', type: 'banner' }, { item_id: null, type: 'frame' }]);
        await page.waitForFunction(() => document.getElementById('cosmeticsPicker').classList.contains('hidden'));
        await page.waitForFunction(() => !document.getElementById('profileAvatar').className.includes('avatar-frame'));
        assert.equal(await page.evaluate(() => document.getElementById('homeSideBackdrop').classList.contains('banner-anim-aurora')), true);
    });

    test('buying a locked frame from the picker confirms, sends one purchase and equips it', async () => {
        const { page } = session;
        // A verified account (two-factor and Google) may buy; the store sells the frame too.
        await central.scenario({
            accounts: [{ ...ANA, totp_code: '246810', cash: 1000, player: { account_level: 3, google_id: 'g-ana' } }],
            store: { catalog: [{ id: 'frame_ruby', name: 'Rubi', description: '', price: 150, icon: '', category: 'cosmetic',
                cosmetic_type: 'frame', cosmetic_data: { gradient: ['#ef4444', '#f97316'], thickness: 3 } }] },
        });
        await page.evaluate(() => window.VTX.module('auth').syncCurrentPlayerState({ reason: 'test' }));
        await page.waitForFunction(() => window.securityLevel === 'gold');
        await central.clearRequests();
        await page.click('#btnEditProfileFrame');
        const tile = '#cosmeticsFrameGrid .cosmetic-item[data-item-id="frame_ruby"]';
        await page.waitForSelector(tile);
        // Two clicks of one intent: the second meets the purchase already under way.
        await page.evaluate((selector) => {
            document.querySelector(selector).click();
            document.querySelector(selector).click();
        }, tile);
        await page.waitForFunction(() => document.getElementById('modalTitle').textContent === 'Comprar moldura');
        assert.ok((await text(page, '#modalBody')).includes('Comprar Rubi para o seu perfil?'));
        await page.click('#modalOk');
        await toastShown(page, 'Rubi comprado e equipado!');
        const purchases = await sentTo('/api/store/purchase');
        assert.equal(purchases.length, 1);
        assert.equal(JSON.parse(purchases[0].body).item_id, 'frame_ruby');
        await page.waitForFunction(() => document.getElementById('profileAvatar').classList.contains('avatar-framed'));
        await page.waitForFunction((selector) => document.querySelector(selector).classList.contains('equipped'), tile);
        await page.click('#cosmeticsPickerClose');
    });

    test('with the store\'s bundle missing, a purchase retried after an unknown outcome sends the same id', async () => {
        const { page } = session;
        await central.scenario({
            accounts: [{ ...ANA, totp_code: '246810', cash: 1000, player: { account_level: 5, google_id: 'g-ana' } }],
            store: { catalog: [{ id: 'frame_gold', name: 'Coroa Dourada', description: '', price: 400, icon: '',
                category: 'cosmetic', cosmetic_type: 'frame', cosmetic_data: {} }] },
        });
        await page.evaluate(() => window.VTX.module('auth').syncCurrentPlayerState({ reason: 'test' }));
        await page.waitForFunction(() => window.securityLevel === 'gold');
        await openProfile(page);
        await central.clearRequests();
        const earlier = (await session.calls('store_purchase')).length;
        await page.click('#btnEditProfileFrame');
        const tile = '#cosmeticsFrameGrid .cosmetic-item[data-item-id="frame_gold"]';
        await page.waitForSelector(tile);
        // The store's operations gone, as when its bundle failed to load; the first answer lost.
        await page.evaluate(() => {
            window.__storeOperations = window.VTX.store;
            window.VTX.store = {};
        });
        await session.setAnswer('store_purchase', { err: 'Tempo esgotado ao falar com a Central.' });
        try {
            const buy = async () => {
                await page.click(tile);
                await page.waitForFunction(() => document.getElementById('modalTitle').textContent === 'Comprar moldura');
                await page.click('#modalOk');
            };
            await buy();
            await page.waitForFunction(() => document.getElementById('modalTitle').textContent === 'Erro ao comprar');
            await page.click('#modalOk');
            await session.setAnswer('store_purchase', undefined);
            await buy();
            await toastShown(page, 'Coroa Dourada comprado e equipado!');
        } finally {
            await page.evaluate(() => {
                window.VTX.store = window.__storeOperations;
            });
        }
        const ids = (await session.calls('store_purchase')).slice(earlier).map((c) => c.args.requestId);
        assert.equal(ids.length, 2);
        assert.equal(ids[1], ids[0], 'the retry sends the id of the first attempt');
        const purchases = await sentTo('/api/store/purchase');
        assert.deepEqual(purchases.map((r) => JSON.parse(r.body).request_id), [ids[0]]);
        // Answered, the intent is over: the next purchase of that item gets an id of its own.
        assert.notEqual(await page.evaluate(() => vtxPurchaseRequestId('frame_gold')), ids[0]);
        await page.evaluate(() => vtxForgetPurchaseRequestId('frame_gold'));
        await page.click('#cosmeticsPickerClose');
    });

    test('another player\'s profile dialog: banner, frame, role, level and the nick colour the caller knows', async () => {
        const { page } = session;
        await central.scenario({
            accounts: [{ ...BIA, player: { nick_color: '#10b981', nick_effect: 'neon', badges: ['founder', 'vip'] } }],
            cosmetics: {
                accounts: {
                    [BIA.email]: {
                        equipped: { banner: 'banner_aurora', frame: 'frame_neon' },
                        role_badge: { id: 'admin', name: 'Admin', color: 'red;background:url(x)' },
                        account_stats: { total_playtime_seconds: 7200, account_level: 9, account_xp: 50, account_xp_next: 200 },
                    },
                },
            },
        });
        await page.evaluate(() => document.getElementById('playerProfileModal').classList.remove('hidden'));
        await page.evaluate((uuid) => window.applyPublicCosmetics(uuid, { uuid, username: 'Bia', nick_color: '#f43f5e' }), BIA_UUID);
        const dialog = await page.evaluate(() => ({
            banner: document.querySelector('#playerProfileModal .player-profile-banner').classList.contains('banner-anim-aurora'),
            frame: document.getElementById('ppModalAvatar').classList.contains('avatar-frame-anim-spin'),
            role: document.getElementById('ppModalRole').textContent.trim(),
            roleColor: document.querySelector('#ppModalRole .player-profile-role-chip').style.getPropertyValue('--role-badge-color'),
            level: document.getElementById('ppModalLevelValue').textContent,
            tip: document.getElementById('ppModalLevelXpTip').textContent,
            playtime: document.getElementById('ppModalPlaytimeValue').textContent,
            nick: document.getElementById('ppModalName').dataset.vtxNickColor,
            effect: document.getElementById('ppModalName').dataset.vtxNickEffect,
            badges: [...document.querySelectorAll('#ppModalBadges [data-badge-id]')].map((b) => b.dataset.badgeId),
        }));
        assert.deepEqual(dialog, {
            banner: true, frame: true, role: 'Admin', roleColor: '#3ddc97', level: '9',
            tip: '50 / 200 XP · faltam 150', playtime: '2h 00m', nick: '#f43f5e', effect: 'neon', badges: ['founder'],
        });
        await page.evaluate(() => document.getElementById('playerProfileModal').classList.add('hidden'));
    });

    test('hostile cosmetic values set nothing', async () => {
        const { page } = session;
        const styles = await page.evaluate(() => {
            const el = document.createElement('div');
            document.body.appendChild(el);
            window.applyBannerCosmetic(el, { sky: ['red;background:url(x)', 'var(--a)'], glow: 'javascript:x', animation: 'x;y' });
            const banner = el.getAttribute('style') || '';
            const classes = el.className;
            window.applyBannerCosmetic(el, { kind: 'image', url: '@evil/x.png' });
            const image = [el.getAttribute('style') || '', el.querySelector('img') ? 'img' : ''];
            window.applyFrameCosmetic(el, { gradient: ['url(x)', 'var(--a)'], thickness: '1e9' });
            const frame = el.style.getPropertyValue('--frame-thickness');
            el.remove();
            return { banner, classes, image, frame };
        });
        assert.deepEqual(styles, { banner: '', classes: '', image: ['', ''], frame: '32px' });
    });
});

describe('nick styles', () => {
    let session;
    before(async () => {
        session = await openSignedIn({ ...ANA, cash: 300, player: { nick_color: '#3b82f6' } });
        await central.scenario({ cosmetics: { accounts: { [ANA.email]: { nick_unlocks: ['color:custom'] } } } });
        await openProfile(session.page);
    });
    after(async () => {
        await session?.close();
    });

    const openPicker = async (page) => {
        await page.click('#btnEditProfileNickColor');
        await page.waitForFunction(() => !document.getElementById('nickColorPicker').classList.contains('hidden') &&
            document.querySelectorAll('#nickFontGrid .nick-font-btn').length === 12);
    };

    test('an invalid hex disables Aplicar; Escape closes and restores the stored style', async () => {
        const { page } = session;
        await openPicker(page);
        assert.equal(await page.locator('#nickColorSave').isDisabled(), true);  // nothing changed yet
        await fill(page, '#nickColorHex', '12345');
        assert.equal(await text(page, '#nickColorError'), 'Use uma cor hex válida (#RRGGBB).');
        assert.equal(await page.locator('#nickColorSave').isDisabled(), true);
        await fill(page, '#nickColorHex', 'ABCDEF');
        assert.equal(await text(page, '#nickColorError'), '');
        assert.equal(await page.locator('#nickColorSave').isDisabled(), false);
        const nickColors = () => page.evaluate(() => ['profileNick', 'homeProfileNick']
            .map((id) => document.getElementById(id).dataset.vtxNickColor));
        assert.deepEqual(await nickColors(), ['#abcdef', '#abcdef']);
        // The player record read again while the picker is open (as a late profile or session
        // refresh does) keeps the colour being tried.
        await page.evaluate(() => window.VTX.module('auth').refreshAuthUI());
        assert.deepEqual(await nickColors(), ['#abcdef', '#abcdef']);
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.getElementById('nickColorPicker').classList.contains('hidden'));
        assert.deepEqual(await nickColors(), ['#3b82f6', '#3b82f6']);
    });

    test('two locked parts: too little cash gives one dialog naming both; enough buys both, then saves', async () => {
        const { page } = session;
        await openPicker(page);
        await page.click('#nickFontGrid .nick-font-btn[data-font-id="sakura"]');
        await page.click('#nickEffectGrid .nick-effect-btn[data-effect-id="neon"]');
        await screenshot(page, 'cosmetics-nick-picker.png');
        await central.clearRequests();
        await page.click('#nickColorSave');
        await page.waitForFunction(() => !document.getElementById('modal').classList.contains('hidden'));
        const body = await text(page, '#modalBody');
        assert.ok(body.includes('Sakura e Neon'), body);
        assert.ok(body.includes('500'), body);
        assert.equal((await sentTo('/api/player/nick-unlocks/purchase')).length, 0);
        await page.click('#modalCancel');

        // More cash at the service, and the page learns it.
        await central.scenario({ accounts: [{ ...ANA, cash: 2000, player: { nick_color: '#3b82f6' } }] });
        await page.evaluate(() => window.bridgeInvoke('auth_refresh_me').then((p) => { window.vtxCurrentPlayer.cash = p.cash; }));
        await page.click('#nickColorSave');
        for (let i = 0; i < 2; i += 1) {
            await page.waitForFunction(() => !document.getElementById('modal').classList.contains('hidden') &&
                document.getElementById('modalTitle').textContent === 'Desbloquear estilo');
            await page.click('#modalOk');
            await until(async () => (await sentTo('/api/player/nick-unlocks/purchase')).length === i + 1, 'the unlock purchase', 10000);
        }
        await toastShown(page, 'Estilo do nick atualizado!');
        const purchases = (await sentTo('/api/player/nick-unlocks/purchase')).map((r) => JSON.parse(r.body));
        assert.deepEqual(purchases, [{ item_id: 'sakura', kind: 'font' }, { item_id: 'neon', kind: 'effect' }]);
        const patches = (await sentTo('/api/player/nick-color')).map((r) => JSON.parse(r.body));
        assert.deepEqual(patches, [{ nick_color: '#3b82f6', nick_effect: 'neon', nick_font: 'sakura', nick_prism_stops: null }]);
        const styled = await page.evaluate(() => ['profileNick', 'homeProfileNick', 'walletName'].map((id) => {
            const el = document.getElementById(id);
            return [el.classList.contains('cherryBomb_vtx'), Boolean(el.querySelector('.neon_vtx'))];
        }));
        assert.deepEqual(styled, [[true, true], [true, true], [true, true]]);
        assert.equal(await page.evaluate(() => window.vtxCurrentPlayer.cash), 1500);
    });

    test('a refused unlock from a price badge is an error, not a success', async () => {
        const { page } = session;
        await central.scenario({ cosmetics: { unlock_refusal: 'Loja de estilos fechada.' } });
        await openPicker(page);
        await central.clearRequests();
        // Earlier tests' toasts out of the way.
        await page.evaluate(() => document.querySelectorAll('[class*="toast"]').forEach((el) => el.remove()));
        await page.click('#nickFontGrid .nick-font-btn[data-font-id="tempo"] .nick-unlock-badge');
        await page.waitForFunction(() => document.getElementById('modalTitle').textContent === 'Desbloquear estilo');
        await page.click('#modalOk');
        await toastShown(page, 'Loja de estilos fechada.');
        assert.equal((await sentTo('/api/player/nick-unlocks/purchase')).length, 1);
        assert.equal(await page.evaluate(() => [...document.querySelectorAll('[class*="toast"]')]
            .some((el) => el.textContent.includes('Estilo desbloqueado!'))), false);
        // Still locked, and the draft untouched by the badge.
        assert.equal(await page.evaluate(() => document.querySelector('#nickFontGrid .nick-font-btn[data-font-id="tempo"]')
            .classList.contains('is-locked')), true);
        await page.keyboard.press('Escape');
        await central.scenario({ cosmetics: { unlock_refusal: null } });
    });
});

describe('nameplates', () => {
    let session;
    before(async () => {
        session = await openSignedIn({ ...ANA });
    });
    after(async () => {
        await session?.close();
    });

    test('a nameplate video plays beside its still picture and pauses while the window is minimised', async () => {
        const { page } = session;
        // A short video made by the browser itself, served by the fake beside the still picture.
        const webm = await page.evaluate(async () => {
            const canvas = document.createElement('canvas');
            canvas.width = 160;
            canvas.height = 32;
            const ctx = canvas.getContext('2d');
            const stream = canvas.captureStream(15);
            const recorder = new MediaRecorder(stream, { mimeType: 'video/webm' });
            const chunks = [];
            recorder.ondataavailable = (e) => chunks.push(e.data);
            let frame = 0;
            const timer = setInterval(() => {
                ctx.fillStyle = `hsl(${(frame * 40) % 360}, 80%, 50%)`;
                ctx.fillRect(0, 0, 160, 32);
                frame += 1;
            }, 50);
            recorder.start();
            // Fourteen drawn frames, however slowly a loaded machine draws them.
            await new Promise((r) => {
                const drawn = setInterval(() => {
                    if (frame >= 14) {
                        clearInterval(drawn);
                        r();
                    }
                }, 50);
            });
            recorder.stop();
            await new Promise((r) => { recorder.onstop = r; });
            clearInterval(timer);
            const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
            let binary = '';
            for (const b of bytes)
                binary += String.fromCharCode(b);
            return btoa(binary);
        });
        await central.scenario({ cosmetics: { files: { 'nameplate_wave/asset.webm': { base64: webm, type: 'video/webm' } } } });
        await page.evaluate(() => {
            const row = document.createElement('div');
            row.id = 'testNameplateRow';
            row.className = 'friend-row';
            row.textContent = 'Bia';
            document.body.appendChild(row);
            window.VTX.mountNameplateLayer(row, { id: 'nameplate_wave', name: 'Onda',
                data: { kind: 'image', url: '/textures/cosmetics/nameplate_wave/static.png' } });
        });
        await page.waitForFunction(() => {
            const video = document.querySelector('#testNameplateRow video.friend-nameplate-video');
            return video && !video.paused && video.readyState >= 2;
        }, null, { timeout: 15000 });
        assert.equal(await page.evaluate(() => document.querySelector('#testNameplateRow .friend-row-nameplate')
            .style.getPropertyValue('--nameplate-image-url')),
        `url("${central.url}/textures/cosmetics/nameplate_wave/static.png")`);

        await page.evaluate(() => window.bridgeInvoke('minimize_window'));
        await page.waitForFunction(() => window.__vtxTestHook.events.some((e) => e.event === 'vtx-window-minimized-changed' && e.payload === true),
            null, { timeout: 10000 });
        await page.waitForFunction(() => document.querySelector('#testNameplateRow video.friend-nameplate-video').paused);
        // Maximising brings the window back from the task bar.
        await page.evaluate(() => window.bridgeInvoke('maximize_window'));
        await page.waitForFunction(() => window.__vtxTestHook.events.some((e) => e.event === 'vtx-window-minimized-changed' && e.payload === false),
            null, { timeout: 10000 });
        await page.waitForFunction(() => !document.querySelector('#testNameplateRow video.friend-nameplate-video').paused);
    });
});

describe('the store and the rankings', () => {
    let session;
    before(async () => {
        session = await openSignedIn({ ...ANA, cash: 2000, player: { totp_enabled: true, google_id: 'g-ana' } });
        await central.scenario({
            cosmetics: { accounts: { [ANA.email]: { owned: ['banner_pixel'] } } },
            store: {
                catalog: [
                    { id: 'frame_ruby', name: 'Rubi', description: 'Vermelha.', price: 150, icon: '', category: 'cosmetic',
                        cosmetic_type: 'frame', cosmetic_data: { gradient: ['#ef4444', '#f97316'], thickness: 3 } },
                    { id: 'banner_pixel', name: 'Céu Pixelado', description: 'Pixels.', price: 500, icon: '', category: 'cosmetic',
                        cosmetic_type: 'banner', cosmetic_data: { kind: 'image', url: '/textures/cosmetics/banner_pixel.png' } },
                ],
                donators: [
                    { id: 2, rank: 1, username: 'Bia', uuid: BIA_UUID, total_cash: 9000,
                        frame: { id: 'frame_neon', name: 'Neon', data: { gradient: ['#22d3ee', '#a855f7'], animation: 'spin' } },
                        banner: { id: 'banner_aurora', name: 'Aurora', data: { sky: ['#0b1d3a', '#1e3a8a'], animation: 'aurora' } },
                        nick_color: '#10b981', nick_effect: 'neon', nick_font: 'sakura' },
                    { id: 1, rank: 2, username: 'Ana', uuid: ANA_UUID, total_cash: 5000, frame: null, banner: null,
                        nick_color: '#f59e0b', nick_effect: 'gradient', nick_font: null },
                    { id: 3, rank: 3, username: 'Caio', uuid: '00000000-0000-4000-8000-000000000003', total_cash: 100,
                        frame: null, banner: null, nick_color: null, nick_effect: null, nick_font: null },
                ],
            },
        });
    });
    after(async () => {
        await session?.close();
    });

    test('owned and new marks, the podium\'s styles, and a cosmetic bought there unlocked', async () => {
        const { page } = session;
        await page.evaluate(() => window.switchPage('store'));
        // Cosmetics have their own category in the market.
        await page.waitForFunction(() => Array.isArray(window.marketCatalog) && window.marketCatalog.length === 2);
        await page.evaluate(() => window.setMarketCategory('cosmetic'));
        await page.waitForFunction(() => document.querySelectorAll('#marketGrid .store-item-card').length === 2, null,
            { timeout: 15000 });
        // The marks come with the cosmetics catalogue, which may answer after the store's: the grid
        // is drawn again then.
        await page.waitForFunction(() => document.querySelectorAll('#marketGrid .store-new-badge').length === 2, null,
            { timeout: 15000 });
        const cards = await page.$$eval('#marketGrid .store-item-card', (n) => n.map((c) => ({
            title: c.querySelector('.store-item-title').textContent,
            owned: Boolean(c.querySelector('.store-owned-badge')),
            isNew: Boolean(c.querySelector('.store-new-badge')),
        })));
        const byTitle = Object.fromEntries(cards.map((c) => [c.title, c]));
        assert.deepEqual(byTitle['Céu Pixelado'], { title: 'Céu Pixelado', owned: true, isNew: true });
        assert.deepEqual(byTitle.Rubi, { title: 'Rubi', owned: false, isNew: true });

        await page.waitForFunction(() => document.querySelectorAll('#marketTopDonators .market-podium-slot').length === 3);
        await page.waitForFunction(() => document.querySelector('.market-podium-slot--1 .market-podium-avatar')
            .classList.contains('avatar-frame-anim-spin'));
        const podium = await page.evaluate(() => ({
            banner: document.querySelector('.market-podium-slot--1 .market-podium-banner').classList.contains('banner-anim-aurora'),
            first: [...document.querySelector('.market-podium-slot--1 .market-podium-name').classList],
            firstText: Boolean(document.querySelector('.market-podium-slot--1 .market-podium-name .neon_vtx')),
            second: Boolean(document.querySelector('.market-podium-slot--2 .market-podium-name .gradient_vtx')),
        }));
        assert.equal(podium.banner, true);
        assert.ok(podium.first.includes('cherryBomb_vtx'), podium.first.join(' '));
        assert.equal(podium.firstText, true);
        assert.equal(podium.second, true);
        await page.locator('#marketTopDonators').scrollIntoViewIfNeeded();
        await screenshot(page, 'cosmetics-podium.png');

        await page.evaluate(() => { window.buyMarketItem('frame_ruby'); });
        await page.waitForFunction(() => !document.getElementById('modal').classList.contains('hidden') &&
            document.getElementById('modalTitle').textContent === 'Confirmar compra');
        await page.click('#modalOk');
        await page.waitForFunction(() => !document.getElementById('modal').classList.contains('hidden') &&
            document.getElementById('modalTitle').textContent === 'Visual desbloqueado!', null, { timeout: 15000 });
        const body = await text(page, '#modalBody');
        assert.ok(body.includes('Agora faz parte do seu inventário: Rubi'), body);
        assert.ok(body.includes('Borda do avatar · Equipado agora'), body);
        await page.click('#modalCancel');
        assert.equal(await page.evaluate(() => window.ownedCosmeticIds.has('frame_ruby')), true);
    });
});
