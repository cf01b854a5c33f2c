/* store: the cash packages on offer and their pictures. */

// Offered until the service's list arrives (and kept when it cannot be read).
window.cashPackages = [
    { id: 1, base: 1000, bonus: 0, price: 10, tier: 1, tag: null },
    { id: 2, base: 1500, bonus: 0, price: 15, tier: 1, tag: null },
    { id: 3, base: 3000, bonus: 0, price: 30, tier: 2, tag: null },
    { id: 4, base: 5000, bonus: 500, price: 50, tier: 2, tag: null },
    { id: 5, base: 10000, bonus: 1500, price: 100, tier: 3, tag: 'popular' },
    { id: 6, base: 15000, bonus: 3000, price: 150, tier: 3, tag: null },
    { id: 7, base: 30000, bonus: 7500, price: 300, tier: 4, tag: null },
    { id: 8, base: 50000, bonus: 15000, price: 500, tier: 4, tag: 'best' },
];

// Cash per real: the friends bundle's rate until the service names its own.
let cashPerReal = finiteNumber(friends.CASH_PER_REAL, 100) || 100;

function currentCashPerReal() {
    return cashPerReal;
}

function mapServerPackage(pkg) {
    const tag = typeof pkg.tag === 'string' && pkg.tag ? pkg.tag : null;
    return {
        id: Number(pkg.id),
        base: finiteNumber(pkg.cash_base, 0),
        bonus: finiteNumber(pkg.cash_bonus, 0) || 0,
        price: finiteNumber(pkg.price_brl, 0),
        tier: finiteNumber(pkg.tier, 0) || 1,
        tag,
    };
}

async function loadCashPackages() {
    try {
        const answer = await invoke('store_packages');
        if (Array.isArray(answer?.packages) && answer.packages.length > 0)
            window.cashPackages = answer.packages.map(mapServerPackage);
        const rate = finiteNumber(answer?.cash_per_real, 0);
        if (rate !== 0)
            cashPerReal = rate;
    } catch (error) {
        console.warn('store_packages fallback local:', error);
    }
}

// ── Pictures ──────────────────────────────────────────────────────────────────────────────────────

const PKG_IMAGES = {
    coin: 'assets/cash-coin.png',
    sack: 'assets/cash-sack.png',
    wood: 'assets/cash-chest-wood.png',
    gold: 'assets/cash-chest-gold.png',
};

const coin = (x, y, size) => ({ src: PKG_IMAGES.coin, x, y, w: size, h: size });
const sparkle = (x, y) => ({ sparkle: true, x, y });

const PKG_PICTURES = {
    1: { tier: 1, shadow: [11, 60], parts: [coin(11, 8, 42)] },
    2: { tier: 1, shadow: [13, 60], parts: [coin(4, 18, 32), coin(24, 6, 36)] },
    3: { tier: 2, shadow: [14, 60], parts: [coin(6, 26, 28), coin(30, 22, 28), coin(16, 6, 34)] },
    4: { tier: 2, shadow: [16, 60], parts: [coin(0, 34, 22), coin(40, 32, 22), coin(8, 22, 24), coin(32, 18, 24),
        coin(14, 8, 26), coin(26, 2, 28)] },
    5: { tier: 3, shadow: [18, 60], parts: [coin(-2, 36, 18), coin(22, 38, 16), coin(44, 34, 18), coin(4, 24, 20),
        coin(26, 22, 20), coin(40, 20, 20), coin(10, 12, 22), coin(30, 8, 22), coin(18, 0, 26)] },
    6: { tier: 3, shadow: [18, 61], parts: [{ src: PKG_IMAGES.sack, x: 14, y: 18, w: 36, h: 42 }, coin(-2, 36, 16),
        coin(48, 34, 16), coin(6, 20, 18), coin(40, 16, 20), coin(22, 4, 22), sparkle(12, 10), sparkle(48, 14)] },
    7: { tier: 4, shadow: [19, 61], parts: [{ src: PKG_IMAGES.wood, x: 10, y: 22, w: 44, h: 40 }, coin(0, 28, 16),
        coin(46, 26, 16), coin(6, 16, 18), coin(40, 12, 18), coin(16, 8, 20), coin(30, 4, 22), coin(22, -2, 20),
        sparkle(8, 8), sparkle(50, 10)] },
};
const PKG_TOP_PICTURE = { tier: 5, shadow: [22, 62], glow: true, parts: [
    { src: PKG_IMAGES.gold, x: 6, y: 18, w: 52, h: 44 }, coin(-4, 32, 15), coin(50, 30, 15), coin(-2, 18, 17),
    coin(48, 14, 17), coin(4, 8, 18), coin(42, 4, 18), coin(12, 2, 20), coin(28, -4, 22), coin(34, 6, 16),
    coin(18, -6, 18), coin(8, -2, 14), coin(46, -2, 14), sparkle(4, 4), sparkle(54, 8), sparkle(28, 0),
    sparkle(48, 22)] };

// The package's picture, chosen by its id (a missing id counts as 1).
function cashPkgIcon(pkg) {
    const id = pkg && pkg.id !== undefined && pkg.id !== null ? Number(pkg.id) : 1;
    const picture = PKG_PICTURES[id] || PKG_TOP_PICTURE;
    const [rx, cy] = picture.shadow;
    let svg = `<svg class="funds-pkg-icon tier-${picture.tier}" viewBox="0 0 64 64" aria-hidden="true" ` +
        'xmlns="http://www.w3.org/2000/svg">';
    if (picture.glow) {
        svg += '<defs><radialGradient id="fundsPkgGlow" cx="50%" cy="45%" r="50%">' +
            '<stop offset="0%" stop-color="#ffe566" stop-opacity="0.38"/>' +
            '<stop offset="65%" stop-color="#d4af37" stop-opacity="0.1"/>' +
            '<stop offset="100%" stop-color="#000" stop-opacity="0"/></radialGradient></defs>' +
            '<ellipse cx="32" cy="34" rx="28" ry="22" fill="url(#fundsPkgGlow)"/>';
    }
    svg += `<ellipse cx="32" cy="${cy}" rx="${rx}" ry="3.5" fill="#000" fill-opacity="0.45"/>`;
    for (const part of picture.parts) {
        if (part.sparkle) {
            svg += `<g opacity="0.9"><rect x="${part.x}" y="${part.y}" width="2" height="2" fill="#fff8c4"/>` +
                `<rect x="${part.x + 3}" y="${part.y - 2}" width="1" height="1" fill="#ffe566"/></g>`;
        } else {
            svg += `<image href="${part.src}" x="${part.x}" y="${part.y}" width="${part.w}" height="${part.h}" ` +
                'style="image-rendering:pixelated"/>';
        }
    }
    return `${svg}</svg>`;
}
