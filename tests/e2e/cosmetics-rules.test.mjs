// The pure rules of the cosmetic registry, the Discord addresses and the nick styles, run over the
// page's classic scripts in Node: kinds and ids, data extraction, the address rules, the checks on
// colours and addresses from the service, and the nick palette's worked examples.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';

function load() {
    const page = loadClassicScripts([
        'js/vtx-namespace.js',
        'js/cosmetic-registry.js',
        'js/cosmetic-discord-urls.js',
        'js/cosmetics/02-nick-style.js',
    ], { document: {} });
    const registry = page.VTX.cosmeticRegistry;
    const urls = page.VTX.cosmeticDiscordUrls;
    return { page, registry, urls };
}

const { page, registry, urls } = load();

describe('kinds and ids', () => {
    test('the kind of an item', () => {
        const cases = [
            [{ id: 'frame_neon' }, 'frame'],
            [{ id: 'FRAME_NEON' }, null],
            [{ id: 'x', type: '  ESSENTIAL ' }, 'essential'],
            [{ id: 'banner_a', type: 'weird' }, 'banner'],
            [{ id: 'x', cosmetic_type: 'Nameplate' }, 'nameplate'],
            [{ id: 'nameplate_wave' }, 'nameplate'],
            [null, null],
        ];
        for (const [item, kind] of cases)
            assert.equal(registry.cosmeticKindFromItem(item), kind, JSON.stringify(item));
        assert.equal(registry.inferCosmeticKindFromId('frame_x', { type: 'Banner' }), 'banner');
        assert.equal(registry.inferCosmeticKindFromId('frame_x', { type: 'essential' }), 'frame');
        assert.equal(registry.inferCosmeticKindFromId('other', null), null);
    });

    test('normalising and testing kinds', () => {
        assert.equal(registry.normalizeCosmeticKind('essential'), 'frame');
        assert.equal(registry.normalizeCosmeticKind('nope', ''), '');
        assert.equal(registry.normalizeCosmeticKind(' Banner '), 'banner');
        assert.equal(registry.isStoreCosmeticKind(' Essential'), true);
        assert.equal(registry.isProfileCosmeticKind('essential'), false);
        assert.equal(registry.getMarketSearchTerms('essential'), 'in-game essential emote pet capa');
        assert.equal(registry.getMarketSearchTerms('frame'), 'borda moldura frame');
        assert.equal(registry.getMarketSearchTerms('unknown'), '');
    });

    test('cosmetic data inside payloads', () => {
        const data = { url: '/x.png', kind: 'image' };
        assert.equal(registry.extractCosmeticData({ id: 'a', name: 'A', data }), data);
        assert.equal(registry.extractCosmeticData(data), data);
        assert.equal(registry.extractCosmeticData({ id: 'only' }), null);
        assert.equal(registry.cosmeticPayloadData, registry.extractCosmeticData);
        assert.deepEqual(registry.cosmeticCatalogData({ cosmetic_data: { sky: ['#000'] } }), { sky: ['#000'] });
        assert.deepEqual({ ...registry.emptyEquippedMine() }, { banner: null, frame: null, nameplate: null });
    });

    test('an auto-equipped nameplate is recorded and only the hook runs', () => {
        const mine = registry.emptyEquippedMine();
        let hooked = null;
        const purchase = { item_id: 'nameplate_wave', item_name: 'Onda', cosmetic_data: { kind: 'image', url: '/n/static.png' } };
        assert.equal(registry.commitAutoEquipped(mine, 'nameplate', purchase, { onNameplateEquipped: (e) => { hooked = e; } }), true);
        assert.deepEqual({ ...mine.nameplate }, { id: 'nameplate_wave', name: 'Onda', data: purchase.cosmetic_data });
        assert.equal(hooked, mine.nameplate);
        assert.equal(registry.commitAutoEquipped(mine, 'essential', purchase), false);
        assert.equal(registry.commitAutoEquipped(mine, 'frame', { item_id: 'f' }), false);
    });
});

describe('Discord addresses', () => {
    const host = urls.DISCORD_CONTENT_HOST;
    test('frames gain the animated delivery values', () => {
        const cases = [
            [`https://${host}/avatar-decoration-presets/a.png`, `https://${host}/avatar-decoration-presets/a.png?passthrough=true&size=240`],
            [`https://${host.toUpperCase()}/Avatar-Decoration-Presets/a.png?size=96`,
                `https://${host}/Avatar-Decoration-Presets/a.png?size=96&passthrough=true`],
            [`https://${host}/other/a.png`, `https://${host}/other/a.png`],
            ['https://example.org/avatar-decoration-presets/a.png', 'https://example.org/avatar-decoration-presets/a.png'],
        ];
        for (const [input, output] of cases)
            assert.equal(urls.normalizeFrameDiscordUrl(input), output, input);
    });

    test('banners show their resting picture', () => {
        const base = `https://${host}/assets/profile_effects/effects/2024/abc/`;
        assert.equal(urls.normalizeBannerDiscordUrl(`${base}intro.PNG?x=1`), `${base}idle.PNG?x=1`);
        assert.equal(urls.normalizeBannerDiscordUrl(`${base}intro.webp`), `${base}idle.webp`);
        assert.equal(urls.normalizeBannerDiscordUrl(`${base}intro.gif`), `${base}intro.gif`);
        assert.equal(urls.normalizeBannerDiscordUrl(`https://${host}/profile_effects/effects/a/intro.png`),
            `https://${host}/profile_effects/effects/a/intro.png`);
    });

    test('a nameplate video beside its still picture', () => {
        const cases = [
            ['https://h/np/static.png?size=2', 'https://h/np/asset.webm?size=2'],
            ['/np/static.png', '/np/asset.webm'],
            ['https://h/np/asset.webm', 'https://h/np/asset.webm'],
            ['https://h/np/other.png', ''],
            ['', ''],
        ];
        for (const [input, output] of cases)
            assert.equal(urls.nameplateAnimatedUrlFromStatic(input), output, input);
        assert.equal(urls.resolveNameplateAnimatedUrl({ url: '/a/static.png', animated_url: '/v.webm' }), '/v.webm');
        assert.equal(urls.resolveNameplateAnimatedUrl({ url: '/a/static.png' }), '/a/asset.webm');
        assert.equal(urls.resolveNameplateAnimatedUrl(null), '');
    });
});

describe('values from the service', () => {
    test('colours are parsed or dropped', () => {
        const kept = ['#abc', '#abcd', '#A1B2C3', '#a1b2c3d4', 'rgb(1, 2, 3)', 'rgba(1,2,3,0.5)', 'hsl(200 50% 40%)',
            'hsla(200, 50%, 40%, .3)'];
        for (const color of kept)
            assert.equal(registry.safeCosmeticColor(color), color, color);
        const dropped = ['red;background:url(x)', 'var(--a)', 'url(x)', 'rgb(var(--a),1,1)', '#12345', 'expression(1)',
            'rgb(1,2,3);x', 'javascript:x', '', null, 5];
        for (const color of dropped)
            assert.equal(registry.safeCosmeticColor(color), null, String(color));
    });

    test('addresses stay on their origin', () => {
        const base = 'http://central.test:8200';
        const cases = [
            ['/textures/x.png', 'http://central.test:8200/textures/x.png'],
            ['https://cdn.test/a b.png', 'https://cdn.test/a%20b.png'],
            ['HTTP://cdn.test/a.png', 'http://cdn.test/a.png'],
            ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
            ['@evil/x.png', ''],
            ['//evil.test/x.png', ''],
            ['/\\evil.test/x.png', ''],
            ['javascript:x', ''],
            ['data:text/html,<b>', ''],
            ['.evil.test/x', ''],
            ['', ''],
        ];
        for (const [input, output] of cases)
            assert.equal(registry.safeCosmeticUrl(input, base), output, input);
        assert.equal(registry.safeCosmeticUrl('/x.png', 'http://central.test/'), 'http://central.test/x.png');
        assert.equal(registry.cssUrlValue('a"b\\c\nd'), 'url("a\\"b\\\\c\\a d")');
    });
});

describe('nick styles', () => {
    const ns = page.VTX;
    test('the palette of #3b82f6', () => {
        assert.deepEqual({ ...ns.deriveDiscordNickPalette('#3B82F6') }, {
            main: '#3b82f6', light1: '#75a7f9', light2: '#eaf2fe', dark1: '#0847af', dark2: '#03183a',
            toonStroke: '#053075', neonStroke: '#3380ff',
        });
        assert.equal(ns.deriveDiscordNickPalette('red;x'), null);
    });

    test('prism stops', () => {
        assert.equal(page.binding('prismStopsFromColor')('#3b82f6'),
            '#91c5de 0.000%, #5694dc 25.000%, #8095db 50.000%, #686ad9 75.000%, #91c5de 100.000%');
        assert.equal(page.binding('prismStopsFromGradient')(ns.DEFAULT_PRISM_GRADIENT),
            '#ff0055 0.000%, #ff9900 14.286%, #ffff00 28.571%, #00ff66 42.857%, #00ccff 57.143%, ' +
            '#9900ff 71.429%, #ff0055 85.714%, #ff0055 100.000%');
        assert.equal(page.binding('prismStopsFromGradient')('none'), '');
        assert.equal(ns.buildPrismGradientFromStops(['#AA0000', 'x', '#00bb00']),
            'linear-gradient(90deg, #aa0000, #00bb00, #aa0000)');
        assert.equal(ns.buildPrismGradientFromStops([]),
            'linear-gradient(90deg, #ff0055, #ff9900, #ffff00, #00ff66, #00ccff, #ff0055)');
        assert.equal(ns.normalizePrismStops('x'), null);
        assert.equal(ns.normalizePrismStops(['#1', 'y']), null);
        assert.equal(ns.normalizePrismStops(Array(9).fill('#ABCDEF')).length, 7);
        assert.equal(ns.buildGradientCssFromStops(['#111111']), null);
        assert.equal(ns.buildGradientCssFromStops(['#111111', '#222222', '#333333']), 'linear-gradient(90deg, #111111, #222222)');
    });

    test('effects, fonts and the legacy names', () => {
        const effects = [[' Gotico ', 'gothic-glow'], ['padrao', null], ['solid', null], ['toon', null], ['CARTOON', 'cartoon'],
            [null, null], ['prism', 'prism']];
        for (const [input, output] of effects)
            assert.equal(page.normalizeNickEffect(input), output, String(input));
        const fonts = [['PRESS-START', '8bit'], ['cinzel', 'medieval'], ['comic', null], ['gg-sans', null], ['Sakura', 'sakura'],
            ['dancing', 'journal'], ['rajdhani', null], ['fredoka', 'jellybean']];
        for (const [input, output] of fonts)
            assert.equal(page.normalizeNickFont(input), output, input);
        assert.equal(ns.DISCORD_NICK_FONTS.length, 12);
        assert.equal(ns.resolveDiscordNickFontMeta('nope').label, 'gg sans');
        assert.equal(page.resolveNickColor('#ABCDEF'), '#abcdef');
        assert.equal(page.resolveNickColor('abcdef'), null);
        assert.equal(page.resolveNickColor({ nick_color: 'red;background:url(x)' }), null);
        assert.equal(page.resolveNickPrismGradient({ nick_effect: 'prism' }), ns.DEFAULT_PRISM_GRADIENT);
        assert.equal(page.resolveNickPrismGradient({ nick_prism_stops: ['#111111', '#222222'] }),
            'linear-gradient(90deg, #111111, #222222, #111111)');
    });

    test('gummy stops and letter colours', () => {
        assert.deepEqual([...ns.buildGummyStopsFromHex('#3b82f6')], ['#eaf2fe', '#75a7f9', '#3b82f6', '#75a7f9', '#eaf2fe']);
        assert.deepEqual([...ns.buildGummyStopsFromHex('nope')], ['#fbcfe8', '#f9a8d4', '#f472b6', '#fda4af', '#f9a8d4']);
        assert.equal(ns.buildGummyStopsFromHex()[2], '#f472b6');
        const palette = page.binding('gummyLetterPalette');
        // Dark colours fall below the luminance floor: the first three are kept.
        assert.deepEqual([...palette(['#000000', '#111111', '#222222', '#333333'])], ['#000000', '#111111', '#222222']);
        assert.deepEqual([...palette(['#ffffff', '#000000', '#ffff00'])], ['#ffffff', '#ffff00', '#ffffff', '#ffff00', '#ffffff']);
        assert.deepEqual([...palette(['#ABCDEF'])], ['#abcdef', '#abcdef', '#abcdef']);
        assert.equal(palette(['x']), null);
    });
});
