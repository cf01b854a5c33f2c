// The shared page operations of js/core.js and the account modules split from it (js/account/:
// the signed-in player, badges, progress figures, rights). Pure ones run in a script context of
// Node, each file as the page runs it, with a fake shell bridge (and, for the figure fillers, a stand-in document); the shared dialog, the toasts,
// the level pop-over, the auto-fill guard and the store-icon fallback run in headless Chromium on
// the launcher's own page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';
import { openLauncherPage } from './support/session.mjs';

const ACCOUNT_MODULES = ['01-player', '02-badges', '03-progress', '04-rights'].map((name) => `js/account/${name}.js`);

// `answers` maps a command to its answer, or to a function of the arguments (which may throw: the
// command then rejects). Returns the context with the commands called and the console warnings.
function loadCore({ answers = {}, globals = {} } = {}) {
    const calls = [];
    const warnings = [];
    const bridge = {
        invoke(cmd, args) {
            calls.push(cmd);
            const answer = answers[cmd];
            return Promise.resolve().then(() => (typeof answer === 'function' ? answer(args) : answer ?? null));
        },
        listen: () => Promise.resolve(() => {}),
    };
    const console = { log() {}, info() {}, error() {}, warn: (...args) => warnings.push(args) };
    const ctx = loadClassicScripts(['js/vtx-namespace.js', 'js/core.js', ...ACCOUNT_MODULES],
        { __VTX_BRIDGE__: bridge, console, ...globals });
    return Object.assign(ctx, { calls, warnings });
}

// A stand-in document holding plain objects for the given ids.
function fakeDocument(ids) {
    const elements = Object.fromEntries(ids.map((id) => [id, { id, textContent: '', style: {} }]));
    return { elements, document: { getElementById: (id) => elements[id] ?? null, addEventListener() {} } };
}

describe('play time, experience and dates', () => {
    const ctx = loadCore();

    test('formatPlaytime', () => {
        const cases = [
            [0, '0m'], [59, '0m'], [60, '1m'], [3599, '59m'], [3600, '1h 00m'], [3661, '1h 01m'], [7200, '2h 00m'],
            [86400, '1d 00m'], [90061, '1d 1h 01m'], [86400 * 12 + 3600 * 23 + 59 * 60, '12d 23h 59m'],
            [61.9, '1m'], ['3600', '1h 00m'], [-5, '0m'], [-0.5, '0m'], ['abc', '0m'], [null, '0m'], [undefined, '0m'],
            [NaN, '0m'], [Infinity, '0m'],
        ];
        for (const [seconds, text] of cases)
            assert.equal(ctx.formatPlaytime(seconds), text, `formatPlaytime(${String(seconds)})`);
    });

    test('formatXpNumber groups digits with full stops', () => {
        const cases = [[0, '0'], [999, '999'], [1000, '1.000'], [1234567, '1.234.567'], [12.9, '12'], [-3, '0'],
            ['x', '0'], [1e21, '1.000.000.000.000.000.000.000']];
        for (const [value, text] of cases)
            assert.equal(ctx.formatXpNumber(value), text, `formatXpNumber(${value})`);
    });

    test('getAccountXpProgress', () => {
        const cases = [
            [null, [1, 0, 100, 100, 0]],
            [{}, [1, 0, 100, 100, 0]],
            [{ account_level: 0, account_xp: -4, account_xp_next: 0 }, [1, 0, 100, 100, 0]],
            [{ account_level: 7, account_xp: 1, account_xp_next: 3 }, [7, 1, 3, 2, 33]],
            [{ account_level: 3, account_xp: 199, account_xp_next: 200 }, [3, 199, 200, 1, 100]],
            [{ account_level: 9, account_xp: 900, account_xp_next: 400 }, [9, 900, 400, 0, 100]],
        ];
        for (const [player, [level, xpInto, xpNext, xpRemaining, pct]] of cases) {
            assert.deepEqual({ ...ctx.getAccountXpProgress(player) }, { level, xpInto, xpNext, xpRemaining, pct },
                JSON.stringify(player));
        }
    });

    test('home card and profile page figures', () => {
        const ids = ['homeProfileLevel', 'homeProfileReputation', 'homeProfileXpFill', 'homeProfileXpFillPopover',
            'homeProfileXpProgress', 'homeProfileXpRemaining', 'statsLevel', 'statsXpProgress', 'statsXpFill',
            'statsXpRemaining'];
        const cases = [
            {
                player: { account_level: 4, account_xp: 1500, account_xp_next: 2000, like_count: 12 },
                home: ['4', '12', '75%', '75%', '1.500 / 2.000 XP', 'Faltam 500 XP para o nível 5'],
                stats: ['4', '1.500 / 2.000 XP', '75%', 'Faltam 500 XP para o nível 5'],
            },
            {
                player: { account_level: 9, account_xp: 5000, account_xp_next: 4000 },
                home: ['9', '0', '100%', '100%', '5.000 / 4.000 XP', 'Nível 9 completo — parabéns!'],
                stats: ['9', '5.000 / 4.000 XP', '100%', 'Nível 9 completo'],
            },
            {
                player: null,
                home: ['—', '—', '0%', '0%', '—', ''],
                stats: ['—', '—', '0%', ''],
            },
        ];
        const read = (el) => (el.id.includes('Fill') ? el.style.width : el.textContent);
        for (const c of cases) {
            const { elements, document } = fakeDocument(ids);
            const page = loadCore({ globals: { document } });
            page.updateHomeProfileStats(c.player);
            const got = ids.map((id) => read(elements[id]));
            assert.deepEqual(got, [...c.home, ...c.stats], JSON.stringify(c.player));
        }
    });

    test('home card figures do nothing without the level or the reputation on the page', () => {
        const { elements, document } = fakeDocument(['statsLevel']);
        const page = loadCore({ globals: { document } });
        page.updateHomeProfileStats({ account_level: 5 });
        assert.equal(elements.statsLevel.textContent, '');
    });

    test('parseUtcIso reads the service\'s offset-less timestamps as UTC', () => {
        const cases = [
            ['2024-05-01 12:30:00', '2024-05-01T12:30:00.000Z'],
            ['2024-05-01T12:30:00', '2024-05-01T12:30:00.000Z'],
            ['2024-05-01 12:30:00.250', '2024-05-01T12:30:00.250Z'],
            ['2024-05-01T12:30:00Z', '2024-05-01T12:30:00.000Z'],
            ['2024-05-01T12:30:00z', '2024-05-01T12:30:00.000Z'],
            ['2024-05-01T12:30:00-03:00', '2024-05-01T15:30:00.000Z'],
            ['2024-05-01T12:30:00+0130', '2024-05-01T11:00:00.000Z'],
            ['', null], ['   ', null], [null, null], [undefined, null], ['não é data', null],
        ];
        for (const [text, iso] of cases) {
            const date = ctx.parseUtcIso(text);
            assert.equal(date === null ? null : date.toISOString(), iso, `parseUtcIso(${JSON.stringify(text)})`);
        }
    });
});

describe('central base address and store art', () => {
    test('ensureCentralApiUrl trims, drops one trailing slash and asks once after a success', async () => {
        const cases = [
            ['https://central.example/', 'https://central.example'],
            ['https://central.example//', 'https://central.example/'],
            ['  https://central.example/ \n', 'https://central.example'],
            ['https://central.example', 'https://central.example'],
        ];
        for (const [answer, base] of cases) {
            const ctx = loadCore({ answers: { get_central_url: answer } });
            assert.equal(await ctx.ensureCentralApiUrl(), base);
            assert.equal(await ctx.ensureCentralApiUrl(), base);
            assert.equal(ctx.centralApiUrl(), base);
            assert.deepEqual(ctx.calls, ['get_central_url']);
        }
    });

    test('ensureCentralApiUrl never rejects and asks again after a failure or no answer', async () => {
        let attempt = 0;
        const ctx = loadCore({
            answers: {
                get_central_url: () => {
                    attempt += 1;
                    if (attempt === 1)
                        throw 'Command get_central_url not found';
                    return attempt === 2 ? null : 'http://127.0.0.1:8000/';
                },
            },
        });
        assert.equal(await ctx.ensureCentralApiUrl(), '');
        assert.equal(await ctx.ensureCentralApiUrl(), '');
        assert.equal(await ctx.ensureCentralApiUrl(), 'http://127.0.0.1:8000');
        assert.equal(ctx.calls.length, 3);
    });

    test('store addresses and icon markup escape what the service sends', async () => {
        const ctx = loadCore({ answers: { get_central_url: 'https://c.example/' } });
        const bare = loadCore();
        await ctx.ensureCentralApiUrl();

        assert.equal(ctx.storeItemIconUrl('a/b c', false), 'https://c.example/textures/store/a%2Fb%20c.png');
        assert.match(ctx.storeItemIconUrl('vip'), /^https:\/\/c\.example\/textures\/store\/vip\.png\?t=\d+$/);
        assert.equal(ctx.storeItemIconUrl('', false), '');
        assert.equal(bare.storeItemIconUrl('vip', false), '');
        assert.equal(ctx.storeKitImageUrl('kit 1', 'activation', false), 'https://c.example/textures/store/kit%201-kit-activation.png');
        assert.equal(ctx.storeKitImageUrl('kit', 'other', false), 'https://c.example/textures/store/kit-kit-daily.png');

        const gift = '<span class="store-item-icon-emoji">🎁</span>';
        const cases = [
            [ctx, { id: 'vip gold', icon: ' img ' },
                /^<img class="store-item-icon-img" src="https:\/\/c\.example\/textures\/store\/vip%20gold\.png\?t=\d+" alt="" loading="lazy" draggable="false" data-vtx-fallback="gift">$/],
            [bare, { id: 'vip', icon: 'img' }, gift],
            [ctx, { icon: 'img' }, '<span class="store-item-icon-emoji">img</span>'],
            [ctx, { icon: 'data:image/png;base64,AA" onerror="alert(1)' },
                '<img class="store-item-icon-img" src="data:image/png;base64,AA&quot; onerror=&quot;alert(1)" alt="" draggable="false">'],
            [ctx, { icon: 'https://x.example/a.png?a=1&b="2"' },
                '<img class="store-item-icon-img" src="https://x.example/a.png?a=1&amp;b=&quot;2&quot;" alt="" loading="lazy" draggable="false">'],
            [ctx, { icon: '<b>⭐</b>\'' }, '<span class="store-item-icon-emoji">&lt;b&gt;⭐&lt;/b&gt;&#39;</span>'],
            [ctx, { icon: 'javascript:alert(1)' }, '<span class="store-item-icon-emoji">javascript:alert(1)</span>'],
            [ctx, { icon: '   ' }, gift],
            [ctx, {}, gift],
            [ctx, null, gift],
        ];
        for (const [page, item, expected] of cases) {
            const html = page.renderStoreItemIconHtml(item);
            if (expected instanceof RegExp)
                assert.match(html, expected, JSON.stringify(item));
            else
                assert.equal(html, expected, JSON.stringify(item));
        }
    });
});

describe('badges', () => {
    // The drawings of the service go through the page's SVG parser: see the tests in the page below.
    test('local badge images; a record without one shows its drawing', () => {
        const ctx = loadCore();
        ctx.sanitizeBadgeSvg = (markup) => `[${markup}]`;
        const img = (id, px) => `<img class="player-badge-img" src="assets/badges/${id}.svg" width="${px}" height="${px}" ` +
            'loading="lazy" draggable="false" alt="">';
        assert.equal(ctx.badgeAssetUrl(' STAFF '), 'assets/badges/staff.svg');
        assert.equal(ctx.badgeAssetUrl('moderator'), '');
        assert.equal(ctx.badgeIconHtml('Founder'), img('founder', 18));
        assert.equal(ctx.badgeIconHtml({ id: 'vip', icon_svg: '<svg/>' }, 24), img('vip', 24));
        assert.equal(ctx.badgeIconHtml({ id: 'mod', icon_svg: '<svg/>' }), '[<svg/>]');
        assert.equal(ctx.badgeIconHtml('mod'), '');
        assert.equal(ctx.badgeIconHtml({ id: 'mod' }), '');
    });

    test('loadBadges fills the cache the chips read; names and descriptions are escaped', async () => {
        const ctx = loadCore({
            answers: {
                list_badges: [
                    { id: 'founder', name: 'Fundador', description: 'Desde o início' },
                    { id: 'mod', name: 'Mod <b>"x"</b>', icon_svg: '<svg><script>1</script><circle r="2"/></svg>' },
                    { name: 'sem id' },
                    'junk',
                ],
            },
        });
        ctx.sanitizeBadgeSvg = (markup) => (markup.includes('<circle r="2"/>') ? '<svg><circle r="2"/></svg>' : '');
        await ctx.loadBadges();
        await Promise.resolve();
        const cache = ctx.binding('badgeCache');
        assert.deepEqual([...cache.keys()], ['founder', 'mod']);
        assert.equal(ctx.VTX.badgeCache, cache);

        const compact = ctx.renderPlayerBadgesHtml(['founder', 'mod', 'unknown', { id: 'vip', name: 'VIP' }, {}],
            { variant: 'discord' });
        assert.equal(compact,
            '<div class="player-badges-container player-badges-container--inline">' +
            '<div class="player-badge player-badge--inline" data-badge-id="founder" title="Fundador — Desde o início" ' +
            'aria-label="Fundador"><img class="player-badge-img" src="assets/badges/founder.svg" width="18" height="18" ' +
            'loading="lazy" draggable="false" alt=""></div>' +
            '<div class="player-badge player-badge--inline" data-badge-id="mod" ' +
            'title="Mod &lt;b&gt;&quot;x&quot;&lt;/b&gt;" aria-label="Mod &lt;b&gt;&quot;x&quot;&lt;/b&gt;">' +
            '<svg><circle r="2"/></svg></div>' +
            '<div class="player-badge player-badge--inline" data-badge-id="vip" title="VIP" aria-label="VIP">' +
            '<img class="player-badge-img" src="assets/badges/vip.svg" width="18" height="18" loading="lazy" ' +
            'draggable="false" alt=""></div></div>');

        const roomy = ctx.renderPlayerBadgesHtml([{ id: 'staff' }]);
        assert.match(roomy, /^<div class="player-badges-container"><div class="player-badge" data-badge-id="staff" title="Badge" aria-label="Badge"><img [^>]*width="20" height="20"/);
        for (const nothing of [['unknown', 'moderator'], [], null, 'founder', { 0: 'founder' }])
            assert.equal(ctx.renderPlayerBadgesHtml(nothing), '', JSON.stringify(nothing));
    });

    test('a failed or odd badge list leaves an empty cache', async () => {
        const failing = loadCore({ answers: { list_badges: () => { throw 'Central recusou a consulta de badges (x): HTTP 500'; } } });
        const odd = loadCore({ answers: { list_badges: { badges: [{ id: 'founder' }] } } });
        const earlier = failing.binding('badgeCache');
        await failing.loadBadges();
        await odd.loadBadges();
        assert.notEqual(failing.binding('badgeCache'), earlier);
        assert.equal(failing.binding('badgeCache').size, 0);
        assert.equal(odd.binding('badgeCache').size, 0);
        assert.deepEqual(failing.warnings, [['Não foi possível carregar badges da Central:',
            'Central recusou a consulta de badges (x): HTTP 500']]);
        // Local images still show, without a description.
        assert.match(failing.renderPlayerBadgesHtml(['founder', 'mod']), /data-badge-id="founder" title="Badge"/);
        assert.doesNotMatch(failing.renderPlayerBadgesHtml(['founder', 'mod']), /mod/);
    });
});

describe('security level, purchase gate and rights', () => {
    test('security levels and the purchase gate', () => {
        let gateRefreshes = 0;
        const ctx = loadCore({ globals: { VTX: { store: { updateMarketPurchaseGate: () => { gateRefreshes += 1; } } } } });
        assert.equal(ctx.getMarketPurchaseGate().title, 'Conta não verificada', 'before any player');
        assert.equal(ctx.canPurchaseInMarket(), false);

        const silverText = 'Compras no Mercado ficam disponíveis no Nível Ouro. Sua conta está no Nível Prata — conclua a ' +
            'autenticação em duas etapas e a vinculação do Google no Perfil.';
        const bronzeText = 'Compras no Mercado ficam disponíveis no Nível Ouro. Ative a autenticação em duas etapas e ' +
            'vincule sua conta Google no Perfil.';
        const cases = [
            [{ totp_enabled: true, google_id: '1234' }, 'gold', 'NÍVEL OURO', null],
            [{ totp_enabled: true, google_id: null }, 'silver', 'NÍVEL PRATA', ['Verificação incompleta', silverText]],
            [{ totp_enabled: false, google_id: 'g' }, 'silver', 'NÍVEL PRATA', ['Verificação incompleta', silverText]],
            [{ totp_enabled: true, google_id: '  ' }, 'silver', 'NÍVEL PRATA', ['Verificação incompleta', silverText]],
            [{}, 'bronze', 'NÍVEL BRONZE', ['Conta não verificada', bronzeText]],
            [null, 'bronze', 'NÍVEL BRONZE', ['Conta não verificada', bronzeText]],
        ];
        for (const [i, [player, level, label, gate]] of cases.entries()) {
            assert.deepEqual({ ...ctx.applyPlayerSecurityLevel(player) }, { level, label });
            assert.equal(ctx.securityLevel, level);
            assert.equal(ctx.securityLevelLabel, label);
            assert.equal(ctx.canPurchaseInMarket(), level === 'gold');
            const got = ctx.getMarketPurchaseGate();
            assert.deepEqual(got && [got.title, got.text], gate, JSON.stringify(player));
            assert.equal(gateRefreshes, i + 1, 'the store banner is asked to refresh');
        }
    });

    test('a failing store banner does not break applying the level', async () => {
        const ctx = loadCore({ globals: { VTX: { store: { updateMarketPurchaseGate: () => { throw new Error('sem mercado'); } } } } });
        assert.equal(ctx.applyPlayerSecurityLevel({ totp_enabled: true, google_id: 'g' }).level, 'gold');
        const rejecting = loadCore({ globals: { VTX: { store: { updateMarketPurchaseGate: () => Promise.reject(new Error('x')) } } } });
        assert.equal(rejecting.applyPlayerSecurityLevel(null).level, 'bronze');
        await new Promise((resolve) => setTimeout(resolve, 0));
        assert.equal(ctx.warnings.length + rejecting.warnings.length, 2);
    });

    test('the gate notice goes through the shared dialog', () => {
        const shown = [];
        const ctx = loadCore();
        ctx.showModal = (title, text) => shown.push([title, text]);
        ctx.applyPlayerSecurityLevel({ google_id: 'g' });
        assert.equal(ctx.showMarketPurchaseGateModal(), true);
        ctx.applyPlayerSecurityLevel({ totp_enabled: true, google_id: 'g' });
        assert.equal(ctx.showMarketPurchaseGateModal(), false);
        assert.deepEqual(shown.map(([title]) => title), ['Verificação incompleta']);
    });

    test('permissions', () => {
        const ctx = loadCore();
        const cases = [
            [null, 'capes.use', false],
            [{ role: 'Admin' }, 'anything', true],
            [{ role: 'FUNDADOR', permissions: [] }, 'capes.use', true],
            [{ role: 'moderador', permissions: ['capes.use'] }, 'capes.use', true],
            [{ role: 'moderador', permissions: ['capes.use'] }, 'capes', false],
            [{ role: 'player' }, 'capes.use', false],
            [{ permissions: 'capes.use' }, 'capes.use', false],
        ];
        for (const [player, permission, allowed] of cases)
            assert.equal(ctx.playerHasPermission(player, permission), allowed, `${JSON.stringify(player)} ${permission}`);

        const rights = [
            [undefined, false, false],
            [null, false, false],
            [{ username: 'sem id' }, false, false],
            [{ id: 7, permissions: ['capes.use'] }, true, true],
            [{ id: 8, role: 'player' }, false, true],
        ];
        for (const [player, capes, nickColor] of rights) {
            ctx.vtxCurrentPlayer = player;
            assert.deepEqual([ctx.canUseCapes(), ctx.canUseNickColor()], [capes, nickColor], JSON.stringify(player));
        }
    });
});

describe('news kinds and colours', () => {
    test('kinds and accent colours', () => {
        const ctx = loadCore();
        const kinds = [['Launcher', 'update'], [' modpack ', 'update'], ['UPDATE', 'update'], ['maintenance', 'maintenance'],
            ['announcement', 'announcement'], ['promo', 'announcement'], [null, 'announcement']];
        for (const [kind, normal] of kinds)
            assert.equal(ctx.normalizeNewsKind(kind), normal, String(kind));
        const colours = [[' #AbCdEf ', '#abcdef'], ['#fff', ''], ['#1234567', ''], ['123456', ''], ['#12345g', ''], [null, '']];
        for (const [value, colour] of colours)
            assert.equal(ctx.normalizeNewsAccentColor(value), colour, String(value));
    });

    test('merging the catalogue\'s colours keeps only valid colours of the three kinds', async () => {
        const ctx = loadCore();
        await Promise.resolve();
        const defaults = { announcement: '#48b058', update: '#fbbf24', maintenance: '#ef4444' };
        assert.deepEqual({ ...ctx.mergeNewsTypeColors({ launcher: '#000000', maintenance: '#fff', extra: '#111111' }) }, defaults);
        const merged = ctx.mergeNewsTypeColors({ update: '#ABCDEF', announcement: ' #112233 ' });
        assert.deepEqual({ ...merged }, { ...defaults, update: '#abcdef', announcement: '#112233' });
        // Later merges start from the colours in force.
        assert.deepEqual({ ...ctx.mergeNewsTypeColors(null) }, { ...merged });
        assert.deepEqual({ ...ctx.mergeNewsTypeColors({ maintenance: '#010203' }) }, { ...merged, maintenance: '#010203' });
        assert.equal(ctx.VTX._newsTypeColors, ctx._newsTypeColors);
        assert.deepEqual({ ...ctx.NEWS_TYPE_COLOR_DEFAULTS }, defaults);

        assert.equal(ctx.getNewsTypeColor('modpack'), '#abcdef');
        assert.equal(ctx.getNewsTypeColor('whatever'), '#112233');
        const set = [];
        ctx.applyNewsAccent({ style: { setProperty: (...args) => set.push(args) } }, 'maintenance');
        ctx.applyNewsAccent(null, 'update');
        assert.deepEqual(set, [['--news-post-modal-accent', '#010203']]);
    });
});

describe('level pop-over placement and namespace registration', () => {
    test('placeHomeXpPopover', () => {
        const ctx = loadCore();
        const card = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });
        // [card, pop-over height, viewport] -> [left, top, placement, arrow top]
        const cases = [
            [card(800, 300, 100, 60), 120, [1280, 800], [548, 270, 'left', 54]],
            [card(262, 300, 100, 60), 120, [1280, 800], [10, 270, 'left', 54]],
            [card(261, 300, 100, 60), 120, [1280, 800], [373, 270, 'right', 54]],
            [card(100, 300, 1100, 60), 120, [1280, 800], [1030, 270, 'right', 54]],
            [card(10, 300, 100, 60), 120, [200, 800], [10, 270, 'right', 54]],
            [card(800, 0, 100, 20), 120, [1280, 800], [548, 10, 'left', 14]],
            [card(800, 760, 100, 40), 120, [1280, 800], [548, 670, 'left', 104]],
            [card(800, 150, 100, 20), 300, [1280, 200], [548, 10, 'left', 144]],
        ];
        for (const [rect, height, [vw, vh], [left, top, placement, arrowTop]] of cases) {
            assert.deepEqual({ ...ctx.placeHomeXpPopover(rect, height, vw, vh) }, { left, top, width: 240, placement, arrowTop },
                JSON.stringify([rect, height, vw, vh]));
        }
    });

    test('core registers its operations once the file has run, without touching window', async () => {
        const ctx = loadCore();
        const names = ['centralApiUrl', 'ensureCentralApiUrl', 'storeItemIconUrl', 'badgeCache', 'badgeAssetUrl',
            'badgeIconHtml', 'loadBadges', 'renderPlayerBadgesHtml', 'formatPlaytime', 'updateHomeProfileStats',
            'renderStoreItemIconHtml', 'parseUtcIso', 'applyPlayerSecurityLevel', 'canPurchaseInMarket',
            'getMarketPurchaseGate', 'playerHasPermission', 'canUseCapes', 'canUseNickColor',
            'updateNickColorEditVisibility', 'normalizeNewsKind', 'NEWS_TYPE_COLOR_DEFAULTS', '_newsTypeColors',
            'normalizeNewsAccentColor', 'mergeNewsTypeColors', 'getNewsTypeColor', 'applyNewsAccent', 'showToast',
            'showConfirmModal', 'bindLauncherModalActions'];
        await Promise.resolve();
        for (const name of names)
            assert.equal(ctx.VTX[name], ctx[name], name);
        // Each under its module's name as well.
        const homes = {
            core: ['centralApiUrl', 'ensureCentralApiUrl', 'storeItemIconUrl', 'renderStoreItemIconHtml', 'parseUtcIso',
                'normalizeNewsKind', 'getNewsTypeColor', 'applyNewsAccent', 'showToast', 'showConfirmModal',
                'bindLauncherModalActions', 'vtxDrawQrCode', 'initNoAutofill', 'loadFeatureStyleSheet'],
            badges: ['badgeCache', 'badgeAssetUrl', 'badgeIconHtml', 'loadBadges', 'renderPlayerBadgesHtml'],
            progress: ['formatPlaytime', 'updateHomeProfileStats', 'updateProfilePageXpStats', 'bindHomeXpPopover'],
            rights: ['applyPlayerSecurityLevel', 'canPurchaseInMarket', 'getMarketPurchaseGate', 'playerHasPermission',
                'canUseCapes', 'canUseNickColor', 'updateNickColorEditVisibility'],
        };
        for (const [module, operations] of Object.entries(homes)) {
            for (const name of operations)
                assert.equal(ctx.VTX[module][name], ctx[name], `${module}.${name}`);
        }
        for (const name of ['showModal', 'showActionModal', 'storeKitImageUrl'])
            assert.equal(typeof ctx[name], 'function', name);
        assert.equal(ctx.VTX.showModal, undefined);
        assert.deepEqual(Object.keys(ctx.binding('state')),
            ['packs', 'news', 'instances', 'instanceById', 'runningPackId', 'selectedPack', 'settings', 'installing']);
        assert.equal(ctx.binding('state.instances instanceof Set'), true);
    });
});

describe('dialog, toasts and page helpers in the page', () => {
    let watched;
    let page;

    before(async () => {
        watched = await openLauncherPage({ env: { VTX_CENTRAL_URL: 'http://127.0.0.1:9' }, waitForStartup: true });
        page = watched.page;
        // The signed-in layout, as the sign-in script leaves it (the start-up, with nobody signed
        // in, has ended on the sign-in screen).
        await page.evaluate(() => {
            document.body.classList.remove('boot-update-active');
            document.getElementById('launcherBootUpdate').classList.add('hidden');
            document.getElementById('loginScreen').classList.add('hidden');
            document.getElementById('shell').classList.remove('hidden');
        });
    });

    after(async () => {
        await watched?.close();
    });

    const modalState = () => page.evaluate(() => {
        const modal = document.getElementById('modal');
        const cancel = document.getElementById('modalCancel');
        return {
            shown: !modal.classList.contains('hidden'),
            ariaHidden: modal.getAttribute('aria-hidden'),
            alert: modal.classList.contains('vtx-alert-modal'),
            parent: modal.parentElement === document.body,
            title: document.getElementById('modalTitle').textContent,
            body: document.getElementById('modalBody').innerHTML,
            ok: document.getElementById('modalOk').textContent,
            cancel: cancel.classList.contains('hidden') ? null : cancel.textContent,
        };
    });

    test('showModal: text only, line breaks kept, OK closes; keys and the backdrop do nothing', async () => {
        await page.evaluate(() => {
            // A store flow left its classes and a disabled button behind.
            document.getElementById('modal').classList.add('store-vip-preview-modal');
            document.getElementById('modalOk').classList.add('store-vip-buy-btn--insufficient');
            document.getElementById('modalOk').disabled = true;
            document.getElementById('btnMinimize').focus();
            window.__focusBefore = document.activeElement;
            showModal('Erro <b>x</b>', 'linha 1\n<img src=x onerror="window.__pwned=1">linha 2');
        });
        const shown = await modalState();
        assert.deepEqual(shown, {
            shown: true, ariaHidden: 'false', alert: true, parent: true, title: 'Erro <b>x</b>',
            body: '<p class="vtx-alert-modal-body">linha 1\n&lt;img src=x onerror="window.__pwned=1"&gt;linha 2</p>',
            ok: 'OK', cancel: null,
        });
        const details = await page.evaluate(() => ({
            lines: document.querySelector('#modalBody .vtx-alert-modal-body').innerText.split('\n').length,
            storeClasses: document.getElementById('modal').classList.contains('store-vip-preview-modal') ||
                document.getElementById('modalOk').classList.contains('store-vip-buy-btn--insufficient'),
            disabled: document.getElementById('modalOk').disabled,
            focusKept: document.activeElement === window.__focusBefore,
            pwned: window.__pwned,
        }));
        assert.deepEqual(details, { lines: 2, storeClasses: false, disabled: false, focusKept: true, pwned: undefined });

        await page.keyboard.press('Escape');
        await page.mouse.click(4, 400);
        assert.equal((await modalState()).shown, true, 'Escape and a click outside the card leave it open');

        await page.click('#modalOk');
        const closed = await modalState();
        assert.deepEqual([closed.shown, closed.ariaHidden, closed.alert, closed.body], [false, 'true', false, '']);
    });

    test('showConfirmModal resolves true for OK and false for Cancelar', async () => {
        for (const [button, expected] of [['#modalOk', true], ['#modalCancel', false]]) {
            await page.evaluate(() => {
                window.__answer = showConfirmModal('Excluir?', 'Apagar <b>tudo</b>?\nSem volta.');
            });
            const shown = await modalState();
            assert.deepEqual(shown, {
                shown: true, ariaHidden: 'false', alert: false, parent: true, title: 'Excluir?',
                body: 'Apagar &lt;b&gt;tudo&lt;/b&gt;?\nSem volta.', ok: 'OK', cancel: 'Cancelar',
            });
            await page.click(button);
            assert.equal(await page.evaluate(() => window.__answer), expected);
            assert.equal((await modalState()).shown, false);
        }
    });

    test('an alert that takes over a confirmation: the old buttons no longer answer it', async () => {
        const got = await page.evaluate(async () => {
            const log = [];
            showConfirmModal('Sair?', 'Tem certeza?').then((value) => log.push(['confirm', value]));
            showModal('Aviso', 'Outra coisa');
            await Promise.resolve();
            document.getElementById('modalOk').click();
            await new Promise((resolve) => setTimeout(resolve, 0));
            return { log, shown: !document.getElementById('modal').classList.contains('hidden') };
        });
        assert.deepEqual(got, { log: [['confirm', false]], shown: false });
    });

    test('showActionModal: captions, and its operations run after the dialog closed', async () => {
        const got = await page.evaluate(async () => {
            const log = [];
            const hidden = () => document.getElementById('modal').classList.contains('hidden');
            const captions = () => [document.getElementById('modalOk').textContent, document.getElementById('modalCancel').textContent];
            showActionModal('Falhou', 'Tente\nnovamente');
            const defaults = captions();
            const lines = document.querySelector('#modalBody .vtx-alert-modal-body').innerText.split('\n').length;
            document.getElementById('modalCancel').click();
            showActionModal('Falhou', 'x', {
                actionLabel: 'Tentar de novo', closeLabel: 'Agora não',
                onAction: () => log.push(['action', hidden()]), onClose: () => log.push(['close', hidden()]),
            });
            const custom = captions();
            document.getElementById('modalOk').click();
            document.getElementById('modalOk').click();
            showActionModal('Falhou', 'x', { onAction: () => log.push('never'), onClose: () => log.push(['close', hidden()]) });
            document.getElementById('modalCancel').click();
            return { defaults, lines, custom, log, shown: !hidden() };
        });
        assert.deepEqual(got, {
            defaults: ['OK', 'Fechar'], lines: 2, custom: ['Tentar de novo', 'Agora não'],
            log: [['action', true], ['close', true]], shown: false,
        });
    });

    test('bindLauncherModalActions drops the earlier flow\'s handlers', async () => {
        const got = await page.evaluate(() => {
            const log = [];
            const ok = document.getElementById('modalOk');
            ok.onclick = () => log.push('inline');
            const first = bindLauncherModalActions({ onOk: () => log.push('first') });
            const second = bindLauncherModalActions({ onOk: (e) => log.push(['second', e.defaultPrevented]) });
            ok.click();
            document.getElementById('modalCancel').click();
            second.abort();
            ok.click();
            const cancel = document.getElementById('modalCancel');
            const place = cancel.parentElement;
            cancel.remove();
            const missing = bindLauncherModalActions({});
            place.insertBefore(cancel, ok);
            return { log, firstAborted: first.signal.aborted, missing };
        });
        assert.deepEqual(got, { log: [['second', true]], firstAborted: true, missing: null });
    });

    test('the auto-fill guard covers inputs added later, not the sign-in fields', async () => {
        const got = await page.evaluate(async () => {
            initNoAutofill();
            initNoAutofill();
            const state = (el) => ({
                readonly: el.hasAttribute('readonly'),
                autocomplete: el.getAttribute('autocomplete'),
                spellcheck: el.getAttribute('spellcheck'),
                mark: el.dataset.vtxAutofillGuard ?? null,
            });
            const box = document.createElement('div');
            box.innerHTML = '<input id="t1"><textarea id="t2"></textarea><input id="t3" type="CHECKBOX">' +
                '<input id="t4" readonly value="PIX">';
            document.body.appendChild(box);
            await new Promise((resolve) => setTimeout(resolve, 0));
            const added = Object.fromEntries(['t1', 't2', 't3', 't4'].map((id) => [id, state(document.getElementById(id))]));
            const t1 = document.getElementById('t1');
            t1.focus();
            document.getElementById('t4').focus();
            const focused = [t1.hasAttribute('readonly'), document.getElementById('t4').hasAttribute('readonly')];
            box.remove();
            document.body.appendChild(box);
            await new Promise((resolve) => setTimeout(resolve, 0));
            const readded = t1.hasAttribute('readonly');
            box.remove();
            const login = ['loginEmail', 'loginPassword'].map((id) => state(document.getElementById(id)).mark);
            return { added, focused, readded, login };
        });
        const guarded = { readonly: true, autocomplete: 'off', spellcheck: 'false', mark: '1' };
        assert.deepEqual(got.added, {
            t1: guarded, t2: guarded, t3: { readonly: false, autocomplete: null, spellcheck: null, mark: null },
            t4: guarded,
        });
        assert.deepEqual(got.focused, [false, true], 'focus frees the field; a read-only field stays so');
        assert.equal(got.readded, false, 'the read-only start is given once');
        assert.deepEqual(got.login, [null, null]);
    });

    test('a store icon that fails to load becomes the gift emoji', async () => {
        const html = await page.evaluate(async () => {
            await ensureCentralApiUrl();
            const box = document.createElement('div');
            box.id = 'iconProbe';
            box.innerHTML = renderStoreItemIconHtml({ id: 'vip', icon: 'img' });
            document.body.appendChild(box);
            return box.innerHTML;
        });
        assert.match(html, /src="http:\/\/127\.0\.0\.1:9\/textures\/store\/vip\.png\?t=\d+"/);
        await page.waitForFunction(() => document.getElementById('iconProbe').innerHTML.includes('🎁'), null, { timeout: 10000 });
        assert.equal(await page.evaluate(() => document.getElementById('iconProbe').innerHTML),
            '<span class="store-item-icon-emoji">🎁</span>');
        await page.evaluate(() => document.getElementById('iconProbe').remove());
    });

    test('badge drawings are rebuilt from the SVG allow-list', async () => {
        const open = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10">';
        const s = (body) => `${open}${body}</svg>`;
        const o = (body) => `<svg viewBox="0 0 10 10">${body}</svg>`;
        const cases = [
            ['plain shapes stay', s('<path d="M0 0L10 10" fill="#fff"/><circle cx="5" cy="5" r="2"></circle>'),
                o('<path d="M0 0L10 10" fill="#fff"/><circle cx="5" cy="5" r="2"/>')],
            ['without the namespace declaration, and after declarations',
                '<?xml version="1.0"?><!DOCTYPE svg><svg viewBox="0 0 10 10"><rect width="2"/></svg>', o('<rect width="2"/>')],
            ['scripts, style sheets and foreign objects go with their content',
                s('<script>alert(1)</script><style>*{}</style><foreignObject><div xmlns="http://www.w3.org/1999/xhtml" ' +
                    'onclick="x">x</div></foreignObject><g/>'),
                o('<g/>')],
            ['event handlers and attributes off the list go',
                '<svg onload="alert(1)" ONCLICK="x" data-x="1"><rect onmouseover="x" width="2" begin="0s"/></svg>',
                '<svg><rect width="2"/></svg>'],
            ['references only to elements of the drawing stay',
                s('<defs><linearGradient id="g"><stop offset="0"/></linearGradient><path id="a" d="M0 0"/></defs>' +
                    '<foreignObject><p xmlns="http://www.w3.org/1999/xhtml" id="gone"/></foreignObject>' +
                    '<use href="#a"/><use xlink:href="#a"/><use href="#appVersion"/><use href="#gone"/>' +
                    '<use xlink:href="https://evil.example/x.svg#a"/><use href=" &#106;avascript:alert(1)"/>' +
                    '<rect fill="url(#g)"/><rect fill="url(#appVersion)"/><rect fill="url(https://evil.example/p)"/>' +
                    '<rect style="fill:url( \'#g\' )"/><rect style="background:u\\72l(x)"/>' +
                    '<rect style="background-image:image-set(\'https://t.example/p.png\' 1x)"/>'),
                o('<defs><linearGradient id="g"><stop offset="0"/></linearGradient><path id="a" d="M0 0"/></defs>' +
                    '<use href="#a"/><use xlink:href="#a"/><use/><use/><use/><use/>' +
                    '<rect fill="url(#g)"/><rect/><rect/><rect style="fill:url( &#39;#g&#39; )"/><rect/><rect/>')],
            ['links, images, animations and other vocabularies go',
                s('<a href="#x"><rect/></a><image href="https://x/p.png"/><set attributeName="href" to="javascript:x"/>' +
                    '<animate attributeName="x"/><h:b xmlns:h="http://www.w3.org/1999/xhtml">b</h:b><g/>'),
                o('<g/>')],
            ['texts are re-escaped; comments go',
                s('<title>a &lt;b&gt; &amp; "c" \'d\'</title><!-- <script> --><text x=\'1"2\'><![CDATA[<x>]]>&#60;y&#x3e;</text>'),
                o('<title>a &lt;b&gt; &amp; &quot;c&quot; &#39;d&#39;</title><text x="1&quot;2">&lt;x&gt;&lt;y&gt;</text>')],
        ];
        // Nothing at all from markup that is not well-formed SVG with an <svg> root.
        const refused = ['<svg><g class = b><circle r="1">', s('<img src=x onerror=alert(1)>'), '<path d="M0 0"/>',
            '<SVG><rect/></SVG>', '<html xmlns="http://www.w3.org/1999/xhtml"><svg/></html>', '', null];
        const got = await page.evaluate(({ inputs, more }) => ({
            rebuilt: inputs.map((input) => sanitizeBadgeSvg(input)),
            refused: more.map((input) => sanitizeBadgeSvg(input)),
        }), { inputs: cases.map(([, input]) => input), more: refused });
        cases.forEach(([name, , output], i) => assert.equal(got.rebuilt[i], output, name));
        assert.deepEqual(got.refused, refused.map(() => ''));
    });

    test('a badge drawing in a chip is inert SVG in the page', async () => {
        const got = await page.evaluate(() => {
            const box = document.createElement('div');
            box.innerHTML = badgeIconHtml({
                id: 'mod',
                icon_svg: '<svg xmlns="http://www.w3.org/2000/svg" onload="window.__ran = 1"><script>window.__ran = 2</script>' +
                    '<rect width="4" height="4" onclick="x"/><text>a<tspan>b</tspan></text></svg>',
            });
            document.body.appendChild(box);
            const elements = [...box.querySelectorAll('*')];
            const result = {
                names: elements.map((el) => `${el.namespaceURI === 'http://www.w3.org/2000/svg' ? 'svg:' : ''}${el.localName}`),
                attributes: elements.flatMap((el) => el.getAttributeNames()),
                ran: window.__ran ?? null,
            };
            box.remove();
            return result;
        });
        assert.deepEqual(got, { names: ['svg:svg', 'svg:rect', 'svg:text', 'svg:tspan'], attributes: ['width', 'height'], ran: null });
    });

    describe('with a controlled clock', () => {
        before(async () => {
            // Time stands still between the steps; only runFor moves it.
            await page.clock.install();
            await page.clock.pauseAt(Date.now() + 1000);
        });

        const toasts = () => page.evaluate(() => [...document.querySelectorAll('#steamToasts .vtx-toast')].map((t) => ({
            text: t.textContent, cls: t.className, role: t.getAttribute('role'),
            top: Math.round(t.getBoundingClientRect().top),
        })));

        test('toasts: kinds, blank messages, newest on top', async () => {
            await page.evaluate(() => {
                showToast('');
                showToast('   ');
                showToast();
                showToast('  Salvo.  ', 'success');
                showToast('<b>Falhou</b>', 'error');
                showToast('Atenção', 'warning');
            });
            await page.clock.runFor(300);
            const shown = await toasts();
            assert.deepEqual(shown.map(({ text, cls, role }) => [text, cls, role]), [
                ['Salvo.', 'vtx-toast vtx-toast--success visible', 'status'],
                ['<b>Falhou</b>', 'vtx-toast vtx-toast--error visible', 'alert'],
                ['Atenção', 'vtx-toast vtx-toast--info visible', 'status'],
            ]);
            assert.ok(shown[2].top < shown[1].top && shown[1].top < shown[0].top, 'the newest toast sits on top');
            await page.clock.runFor(10000);
            assert.deepEqual(await toasts(), []);
        });

        test('toasts leave after 5.5 s (9 s for errors) and are removed 220 ms later', async () => {
            await page.evaluate(() => {
                showToast('info', 'warning');
                showToast('erro', 'error');
            });
            const classes = async () => (await toasts()).map((t) => `${t.text}:${t.cls.split(' ').slice(2).join(' ')}`);
            await page.clock.runFor(5499);
            assert.deepEqual(await classes(), ['info:visible', 'erro:visible']);
            await page.clock.runFor(1);
            assert.deepEqual(await classes(), ['info:leaving', 'erro:visible']);
            await page.clock.runFor(219);
            assert.equal((await toasts()).length, 2);
            await page.clock.runFor(1);
            assert.deepEqual(await classes(), ['erro:visible']);
            await page.clock.runFor(9000 - 5721);
            assert.deepEqual(await classes(), ['erro:visible']);
            await page.clock.runFor(1);
            assert.deepEqual(await classes(), ['erro:leaving']);
            await page.clock.runFor(220);
            assert.deepEqual(await toasts(), []);
        });

        test('a click dismisses a toast at once, and a second click changes nothing', async () => {
            await page.evaluate(() => {
                showToast('clique');
                showToast('fica');
            });
            await page.clock.runFor(20);
            await page.evaluate(() => {
                const toast = document.querySelector('#steamToasts .vtx-toast');
                toast.click();
                toast.click();
            });
            await page.clock.runFor(219);
            assert.deepEqual((await toasts()).map((t) => t.cls.includes('leaving')), [true, false]);
            await page.clock.runFor(1);
            assert.deepEqual((await toasts()).map((t) => t.text), ['fica']);
            await page.clock.runFor(6000);
            assert.deepEqual(await toasts(), []);
        });

        test('showToast creates the stack at the end of the body when the page has none', async () => {
            const got = await page.evaluate(() => {
                const stack = document.getElementById('steamToasts');
                const place = [stack.parentElement, stack.nextSibling];
                stack.remove();
                showToast('nova pilha');
                const made = document.getElementById('steamToasts');
                const result = {
                    last: document.body.lastElementChild === made,
                    cls: made.className,
                    live: [made.getAttribute('aria-live'), made.getAttribute('aria-atomic')],
                    text: made.textContent,
                };
                made.remove();
                place[0].insertBefore(stack, place[1]);
                return result;
            });
            assert.deepEqual(got, { last: true, cls: 'steam-toasts', live: ['polite', 'true'], text: 'nova pilha' });
        });

        test('the level card opens its pop-over on hover, beside the card, and closes it on leaving', async () => {
            await page.evaluate(() => {
                updateHomeProfileStats({ account_level: 3, account_xp: 40, account_xp_next: 80, like_count: 2 });
                bindHomeXpPopover();
                bindHomeXpPopover();
            });
            const popover = () => page.evaluate(() => {
                const el = document.getElementById('homeProfileXpPopover');
                const card = document.getElementById('homeProfileLevelCard').getBoundingClientRect();
                return {
                    hidden: el.classList.contains('hidden'),
                    visible: el.classList.contains('is-visible'),
                    aria: el.getAttribute('aria-hidden'),
                    inBody: el.parentElement === document.body,
                    style: [el.style.left, el.style.top, el.style.width, el.dataset.placement ?? null],
                    expected: placeHomeXpPopover(card, el.offsetHeight, innerWidth, innerHeight),
                    progress: document.getElementById('homeProfileXpProgress').textContent,
                };
            });
            await page.hover('#homeProfileLevelCard');
            await page.clock.runFor(119);
            assert.equal((await popover()).visible, false, 'shown only after 120 ms');
            await page.clock.runFor(1);
            const open = await popover();
            const { left, top, width, placement } = open.expected;
            assert.deepEqual([open.hidden, open.visible, open.aria, open.inBody], [false, true, 'false', true]);
            assert.deepEqual(open.style, [`${left}px`, `${top}px`, `${width}px`, placement]);
            assert.equal(open.progress, '40 / 80 XP');

            await page.mouse.move(2, 2);
            await page.clock.runFor(80);
            const closed = await popover();
            assert.deepEqual([closed.hidden, closed.visible, closed.aria], [true, false, 'true']);
        });
    });
});
