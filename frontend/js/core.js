/*
 * Shared state and the small operations every page script calls: element lookups, the central
 * base address, store art, player badges, play time and experience figures, the account's security
 * level and the store purchase gate, role checks, news kinds and colours, central timestamps and
 * the guard against the browser's auto-fill; then the one shared dialog and the toast stack; and at
 * the end of the file the real-time channel.
 *
 * The command bridge (`invoke`, `listen`, `bridgeInvoke`) and the `VTX` namespace come from
 * vtx-namespace.js, which the page loads first.
 *
 * The core is on every page before the feature scripts, which call its operations directly: they
 * are top-level function declarations, so each is also a window property; a later script that
 * assigns window's property replaces it for every caller, this file's own calls included. The
 * core also publishes them as the module `core` (VTX.module('core')). Features reach each other
 * through their modules, never through this file. `state`, `$` and `$$` are plain window
 * properties, so a later script may still declare a binding of the same name without failing to
 * load.
 */
'use strict';

// ── Shared state ────────────────────────────────────────────────────────────────────────────────

// What several scripts read and write. Everything else a script keeps is its own, inside its scope.
//   state                 the catalogue (packs, news), the installed instances, the running and the
//                         selected pack, the launcher settings, and whether an install runs
//                         (written by packs.js, settings-packs and the shell)
//   activeLaunchPackId,   the pack action under way: its pack, the buttons it took over and its
//   activeLoadingPackId,  last progress (written by settings-packs and the launch, drawn by the
//   activeLoadingState,   shell)
//   packActionProgress
//   vtxCurrentPlayer      the signed-in player's record, or null, and ownedCosmeticIds, the ids of
//   ownedCosmeticIds      their cosmetics: read here, owned by the module `player` (account/)
//   googleRegisterState   a Google registration waiting for its nickname (auth.js)
//   securityLevel,        the account's security level and its label (applyPlayerSecurityLevel)
//   securityLevelLabel
//   vtxIsMinimized        whether the window is minimised (see vtxWhenSeenChanges)
// The pack settings page's open pack and pending save are read, live, as packSettingsEditingId and
// packSaveTimeout (settings-packs).
window.state = {
    packs: [],
    news: [],
    instances: new Set(),
    instanceById: {},
    runningPackId: null,
    selectedPack: null,
    settings: null,
    installing: false,
};
// A value a test or an earlier script put there is kept.
for (const name of ['activeLaunchPackId', 'activeLoadingPackId', 'activeLoadingState', 'packActionProgress',
    'googleRegisterState']) {
    if (window[name] === undefined)
        window[name] = null;
}

window.$ = function $(selector) {
    return document.querySelector(selector);
};

window.$$ = function $$(selector) {
    return Array.from(document.querySelectorAll(selector));
};

const VTX_HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// The pages' one HTML escaper: a value made safe for markup, in text as in attribute values in
// either kind of quotes. Published as `VTX.escapeHtml` for the other scripts.
function vtxEscapeHtml(value) {
    return String(value ?? '').replace(/[&<>"']/g, (c) => VTX_HTML_ESCAPES[c]);
}

// Markup from the service is rebuilt, never passed on. The caller parses it with DOMParser, whose
// documents have no browsing context (no script runs, nothing is fetched), and this walk writes
// the children of `node` into `out`: text escaped, comments and other non-element nodes dropped,
// and each element handed to `writeElement(element, out)`, which writes only what its allow-list
// keeps (and calls this again for the children it keeps). Published as `VTX.rebuildChildren`.
function vtxRebuildChildren(node, out, writeElement) {
    for (const child of node.childNodes) {
        if (child.nodeType === Node.TEXT_NODE || child.nodeType === Node.CDATA_SECTION_NODE)
            out.push(vtxEscapeHtml(child.data));
        else if (child.nodeType === Node.ELEMENT_NODE)
            writeElement(child, out);
    }
}

window.VTX.exportMany({ escapeHtml: vtxEscapeHtml, rebuildChildren: vtxRebuildChildren },
    { legacy: false, module: 'core' });

// A whole, non-negative number read from a number or a numeric text; anything else is 0.
function vtxWholeNonNegative(value) {
    let n = NaN;
    if (typeof value === 'number')
        n = value;
    else if (typeof value === 'string' && value.trim() !== '')
        n = Number(value);
    if (!Number.isFinite(n) || n < 0)
        return 0;
    return Math.trunc(n);
}

function vtxElement(id) {
    return typeof document === 'undefined' ? null : document.getElementById(id);
}

// A period of the page's timers, shortened for the page tests: they set
// window.__VTX_TEST_TIME_SCALE__ (a factor such as 0.01) before the page loads. Without it every
// period is as written.
function vtxPeriod(ms) {
    const scale = Number(window.__VTX_TEST_TIME_SCALE__);
    if (!Number.isFinite(scale) || scale <= 0)
        return ms;
    return Math.max(1, Math.round(ms * scale));
}

function vtxSetText(id, text) {
    const el = vtxElement(id);
    if (el)
        el.textContent = text;
}

function vtxSetWidthPercent(id, pct) {
    const el = vtxElement(id);
    if (el)
        el.style.width = `${pct}%`;
}

// ── What the player can see ─────────────────────────────────────────────────────────────────────

// Runs `update` whenever what the player can see may have changed: the document's visibility, the
// page shown, the window minimised or restored (window.vtxIsMinimized follows the shell's event).
const vtxSeenUpdates = [];

function vtxWhenSeenChanges(update) {
    vtxSeenUpdates.push(update);
    document.addEventListener('visibilitychange', update);
    window.addEventListener('vtx:pagechange', update);
}

// The style sheet pauses every animation while the root element carries `vtx-unseen`: the window
// is minimised or the document hidden (a page change does not matter here).
function vtxMarkUnseen() {
    document.documentElement?.classList.toggle('vtx-unseen', document.hidden || window.vtxIsMinimized === true);
}
vtxSeenUpdates.push(vtxMarkUnseen);
if (typeof document !== 'undefined' && typeof document.addEventListener === 'function')
    document.addEventListener('visibilitychange', vtxMarkUnseen);

Promise.resolve()
    .then(() => window.listen('vtx-window-minimized-changed', (event) => {
        window.vtxIsMinimized = event && event.payload === true;
        for (const update of vtxSeenUpdates)
            update();
    }))
    .catch(() => {
        // Without the event the window counts as never minimised.
    });

// ── Central base address ────────────────────────────────────────────────────────────────────────

var _centralApiBase = '';

async function ensureCentralApiUrl() {
    if (_centralApiBase)
        return _centralApiBase;
    try {
        const answer = await bridgeInvoke('get_central_url');
        let base = answer === null || answer === undefined ? '' : String(answer).trim();
        if (base.endsWith('/'))
            base = base.slice(0, -1);
        _centralApiBase = base;
    } catch (_) {
        // Stays empty, and the next call asks again.
    }
    return _centralApiBase;
}

function centralApiUrl() {
    return _centralApiBase;
}

// ── Store art ───────────────────────────────────────────────────────────────────────────────────

function vtxCentralFileUrl(folder, fileName, bust) {
    const base = centralApiUrl();
    if (!base || !fileName)
        return '';
    const url = `${base}${folder}${encodeURIComponent(fileName)}.png`;
    return bust ? `${url}?t=${Date.now()}` : url;
}

function storeItemIconUrl(itemId, bust = true) {
    const id = itemId === null || itemId === undefined ? '' : String(itemId);
    return id ? vtxCentralFileUrl('/textures/store/', id, bust) : '';
}

// The two inventory images of a VIP kit item.
function storeKitImageUrl(itemId, kind, bust = true) {
    const id = itemId === null || itemId === undefined ? '' : String(itemId);
    if (!id)
        return '';
    const name = `${id}-kit-${kind === 'activation' ? 'activation' : 'daily'}`;
    return vtxCentralFileUrl('/textures/store/', name, bust);
}

const VTX_STORE_GIFT_EMOJI = '🎁';

function vtxStoreGiftSpanHtml() {
    return `<span class="store-item-icon-emoji">${VTX_STORE_GIFT_EMOJI}</span>`;
}

function renderStoreItemIconHtml(item) {
    const icon = item && item.icon !== null && item.icon !== undefined ? String(item.icon).trim() : '';
    const hasId = item && item.id !== null && item.id !== undefined && item.id !== '';
    if (icon === 'img' && hasId) {
        const url = storeItemIconUrl(item.id, true);
        if (!url)
            return vtxStoreGiftSpanHtml();
        // The gift emoji takes the image's place when it fails to load (see the listener below).
        return `<img class="store-item-icon-img" src="${vtxEscapeHtml(url)}" alt="" loading="lazy" ` +
            'draggable="false" data-vtx-fallback="gift">';
    }
    if (icon.startsWith('data:image'))
        return `<img class="store-item-icon-img" src="${vtxEscapeHtml(icon)}" alt="" draggable="false">`;
    if (icon.startsWith('http://') || icon.startsWith('https://'))
        return `<img class="store-item-icon-img" src="${vtxEscapeHtml(icon)}" alt="" loading="lazy" draggable="false">`;
    return `<span class="store-item-icon-emoji">${vtxEscapeHtml(icon || VTX_STORE_GIFT_EMOJI)}</span>`;
}

// Load errors do not bubble; one capturing listener serves every store icon on the page.
if (typeof document !== 'undefined') {
    document.addEventListener('error', (event) => {
        const img = event.target;
        if (!(img instanceof HTMLImageElement) || img.dataset.vtxFallback !== 'gift')
            return;
        const span = document.createElement('span');
        span.className = 'store-item-icon-emoji';
        span.textContent = VTX_STORE_GIFT_EMOJI;
        img.replaceWith(span);
    }, true);
}

// ── Badges ──────────────────────────────────────────────────────────────────────────────────────

var BADGE_ASSET_IDS = Object.freeze([
    'founder', 'staff', 'verified', 'vip', 'early_supporter', 'beta_tester', 'builder', 'streamer',
]);

var badgeCache = new Map();

function vtxReplaceBadgeCache(map) {
    badgeCache = map;
    if (window.VTX)
        window.VTX.badgeCache = map;
}

function badgeAssetUrl(badgeId) {
    const id = String(badgeId ?? '').trim().toLowerCase();
    return BADGE_ASSET_IDS.includes(id) ? `assets/badges/${id}.svg` : '';
}

const VTX_SVG_NS = 'http://www.w3.org/2000/svg';
const VTX_XLINK_NS = 'http://www.w3.org/1999/xlink';

// SVG elements a badge drawing may use. Everything else, with all it holds, is dropped: scripts,
// style sheets, foreign objects, external images, links and animations that could rewrite
// attributes.
const VTX_BADGE_SVG_ELEMENTS = new Set([
    'svg', 'g', 'defs', 'symbol', 'use', 'title', 'desc', 'path', 'rect', 'circle', 'ellipse', 'line',
    'polyline', 'polygon', 'text', 'tspan', 'linearGradient', 'radialGradient', 'stop', 'clipPath', 'mask',
    'pattern', 'marker', 'filter', 'feBlend', 'feColorMatrix', 'feComponentTransfer', 'feComposite',
    'feDropShadow', 'feFlood', 'feFuncA', 'feFuncB', 'feFuncG', 'feFuncR', 'feGaussianBlur', 'feMerge',
    'feMergeNode', 'feMorphology', 'feOffset',
]);

// Attributes (without a namespace) those elements may carry: geometry, presentation, text layout,
// gradients, clipping, markers and filter primitives. `xlink:href` is the one namespaced attribute.
const VTX_BADGE_SVG_ATTRIBUTES = new Set([
    'id', 'class', 'style', 'lang', 'version', 'viewBox', 'preserveAspectRatio', 'transform', 'transform-origin',
    'x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'rx', 'ry', 'fx', 'fy', 'fr', 'd', 'points', 'width',
    'height', 'pathLength', 'href',
    'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin',
    'stroke-miterlimit', 'stroke-dasharray', 'stroke-dashoffset', 'stroke-opacity', 'opacity', 'color',
    'display', 'visibility', 'overflow', 'clip-path', 'clip-rule', 'mask', 'filter', 'marker-start',
    'marker-mid', 'marker-end', 'stop-color', 'stop-opacity', 'flood-color', 'flood-opacity', 'lighting-color',
    'color-interpolation', 'color-interpolation-filters', 'shape-rendering', 'text-rendering',
    'image-rendering', 'vector-effect', 'paint-order', 'mix-blend-mode', 'isolation',
    'font-family', 'font-size', 'font-weight', 'font-style', 'font-variant', 'text-anchor', 'dominant-baseline',
    'alignment-baseline', 'baseline-shift', 'letter-spacing', 'word-spacing', 'text-decoration', 'writing-mode',
    'dx', 'dy', 'rotate', 'textLength', 'lengthAdjust',
    'offset', 'gradientUnits', 'gradientTransform', 'spreadMethod', 'patternUnits', 'patternContentUnits',
    'patternTransform', 'clipPathUnits', 'maskUnits', 'maskContentUnits', 'markerWidth', 'markerHeight',
    'markerUnits', 'refX', 'refY', 'orient',
    'filterUnits', 'primitiveUnits', 'in', 'in2', 'result', 'mode', 'type', 'values', 'tableValues', 'slope',
    'intercept', 'amplitude', 'exponent', 'k1', 'k2', 'k3', 'k4', 'operator', 'stdDeviation', 'edgeMode',
    'radius',
]);

// An allowed SVG element's canonical name, or ''. Markup written for inline use often leaves out
// the SVG namespace declaration, so elements without a namespace count as SVG; elements of any
// other namespace (XHTML, MathML, ...) never do.
function vtxBadgeSvgElementName(el) {
    const ns = el.namespaceURI;
    return (ns === VTX_SVG_NS || ns === null) && VTX_BADGE_SVG_ELEMENTS.has(el.localName) ? el.localName : '';
}

// The name an attribute is written under, or '' when it is not on the allow-list.
function vtxBadgeSvgAttributeName(attr) {
    if (attr.namespaceURI === null)
        return VTX_BADGE_SVG_ATTRIBUTES.has(attr.localName) ? attr.localName : '';
    return attr.namespaceURI === VTX_XLINK_NS && attr.localName === 'href' ? 'xlink:href' : '';
}

// A value may refer only to an element of the drawing itself ("#id" links, url(#id) paints):
// the drawing sits in the page, where any other "#id" would reach the page's own elements.
function vtxBadgeSvgValueAllowed(name, value, ids) {
    const compact = value.replace(/[\s\u0000-\u001f]+/g, '').toLowerCase();
    const local = (fragment) => fragment.startsWith('#') && ids.has(fragment.slice(1));
    if (name === 'href' || name === 'xlink:href')
        return local(value.trim());
    // A backslash escape could spell a word that the checks here do not see.
    if (compact.includes('\\') || compact.includes('javascript:') || compact.includes('@import') ||
        compact.includes('expression('))
        return false;
    // Image functions name files by quoted text, without url().
    if (/(?:image|image-set|cross-fade|element)\(/.test(compact))
        return false;
    for (const match of value.matchAll(/url\(\s*['"]?([^)'"]*)/gi)) {
        if (!local(match[1].trim()))
            return false;
    }
    return true;
}

// The allowed elements of the drawing, parents before children; nothing inside a dropped
// element is visited.
function vtxKeptBadgeSvgElements(root) {
    const kept = [];
    const visit = (el) => {
        if (!vtxBadgeSvgElementName(el))
            return;
        kept.push(el);
        for (const child of el.children)
            visit(child);
    };
    visit(root);
    return kept;
}

function vtxWriteBadgeSvgElement(el, out, ids) {
    const name = vtxBadgeSvgElementName(el);
    if (!name)
        return;
    let tag = `<${name}`;
    for (const attr of el.attributes) {
        const attrName = vtxBadgeSvgAttributeName(attr);
        if (attrName && vtxBadgeSvgValueAllowed(attrName, attr.value, ids))
            tag += ` ${attrName}="${vtxEscapeHtml(attr.value)}"`;
    }
    if (!el.hasChildNodes()) {
        out.push(`${tag}/>`);
        return;
    }
    out.push(`${tag}>`);
    vtxRebuildChildren(el, out, (child, into) => vtxWriteBadgeSvgElement(child, into, ids));
    out.push(`</${name}>`);
}

// Rebuilds a badge's SVG from the service: parsed as an SVG document, then written out from the
// allow-lists above with every name re-spelt and every value and text re-escaped, so the result
// means the same to the page's HTML parser. A drawing that is not well-formed SVG with an <svg>
// root gives the empty text (the chip then shows no icon).
function sanitizeBadgeSvg(markup) {
    const source = String(markup ?? '');
    if (!source.trim() || typeof DOMParser !== 'function')
        return '';
    const doc = new DOMParser().parseFromString(source, 'image/svg+xml');
    const root = doc.documentElement;
    // The parser reports a syntax error as a <parsererror> element inside what it read so far.
    if (!root || root.localName !== 'svg' || !vtxBadgeSvgElementName(root) ||
        doc.getElementsByTagNameNS('*', 'parsererror').length)
        return '';
    const kept = vtxKeptBadgeSvgElements(root);
    const ids = new Set(kept.filter((el) => el.hasAttribute('id')).map((el) => el.getAttribute('id')));
    const out = [];
    vtxWriteBadgeSvgElement(root, out, ids);
    return out.join('');
}

function badgeIconHtml(badgeOrId, size = 18) {
    const isRecord = badgeOrId !== null && typeof badgeOrId === 'object';
    const id = isRecord ? badgeOrId.id : badgeOrId;
    const px = vtxWholeNonNegative(size) || 18;
    const local = badgeAssetUrl(id);
    if (local) {
        return `<img class="player-badge-img" src="${local}" width="${px}" height="${px}" loading="lazy" ` +
            'draggable="false" alt="">';
    }
    if (isRecord && badgeOrId.icon_svg)
        return sanitizeBadgeSvg(badgeOrId.icon_svg);
    return '';
}

async function loadBadges() {
    try {
        const answer = await bridgeInvoke('list_badges');
        const map = new Map();
        for (const badge of Array.isArray(answer) ? answer : []) {
            if (badge && typeof badge === 'object' && badge.id !== null && badge.id !== undefined && badge.id !== '')
                map.set(String(badge.id), badge);
        }
        vtxReplaceBadgeCache(map);
    } catch (error) {
        vtxReplaceBadgeCache(new Map());
        console.warn('Não foi possível carregar badges da Central:', error);
    }
}

function vtxNonBlankText(value) {
    return typeof value === 'string' && value.trim() !== '' ? value : '';
}

function renderPlayerBadgesHtml(badgeIds, options) {
    if (!Array.isArray(badgeIds) || !badgeIds.length)
        return '';
    const variant = options && options.variant ? options.variant : 'default';
    const compact = variant === 'inline' || variant === 'discord';
    const chips = [];
    for (const entry of badgeIds) {
        const record = entry !== null && typeof entry === 'object' ? entry : null;
        const rawId = record ? record.id : entry;
        if (rawId === null || rawId === undefined || rawId === '')
            continue;
        const id = String(rawId);
        const cached = badgeCache.get(id);
        const name = vtxNonBlankText(cached?.name) || vtxNonBlankText(record?.name) || 'Badge';
        const description = vtxNonBlankText(cached?.description) || vtxNonBlankText(record?.description);
        const tooltip = description ? `${name} — ${description}` : name;
        const icon = badgeIconHtml(cached || id, compact ? 18 : 20);
        if (!icon)
            continue;
        chips.push(`<div class="player-badge${compact ? ' player-badge--inline' : ''}" ` +
            `data-badge-id="${vtxEscapeHtml(id)}" title="${vtxEscapeHtml(tooltip)}" ` +
            `aria-label="${vtxEscapeHtml(name)}">${icon}</div>`);
    }
    if (!chips.length)
        return '';
    return `<div class="player-badges-container${compact ? ' player-badges-container--inline' : ''}">` +
        `${chips.join('')}</div>`;
}

// ── Play time, experience and dates ─────────────────────────────────────────────────────────────

function formatPlaytime(seconds) {
    const total = vtxWholeNonNegative(seconds);
    const days = Math.floor(total / 86400);
    const hours = Math.floor((total % 86400) / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const parts = [];
    if (days)
        parts.push(`${days}d`);
    if (hours)
        parts.push(`${hours}h`);
    parts.push(`${parts.length ? String(minutes).padStart(2, '0') : minutes}m`);
    return parts.join(' ');
}

function formatXpNumber(value) {
    return BigInt(vtxWholeNonNegative(value)).toString().replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

function getAccountXpProgress(player) {
    const p = player || {};
    const level = Math.max(1, vtxWholeNonNegative(p.account_level));
    const xpInto = vtxWholeNonNegative(p.account_xp);
    const xpNext = vtxWholeNonNegative(p.account_xp_next) || 100;
    const xpRemaining = Math.max(0, xpNext - xpInto);
    const pct = Math.min(100, Math.round((xpInto / xpNext) * 100));
    return { level, xpInto, xpNext, xpRemaining, pct };
}

function vtxXpProgressText(xp) {
    return `${formatXpNumber(xp.xpInto)} / ${formatXpNumber(xp.xpNext)} XP`;
}

function vtxXpRemainingText(xp, completeText) {
    return xp.xpRemaining > 0 ? `Faltam ${xp.xpRemaining} XP para o nível ${xp.level + 1}` : completeText;
}

function updateHomeProfileStats(player) {
    if (!vtxElement('homeProfileLevel') && !vtxElement('homeProfileReputation'))
        return;
    if (!player) {
        vtxSetText('homeProfileLevel', '—');
        vtxSetText('homeProfileReputation', '—');
        vtxSetWidthPercent('homeProfileXpFill', 0);
        vtxSetWidthPercent('homeProfileXpFillPopover', 0);
        vtxSetText('homeProfileXpProgress', '—');
        vtxSetText('homeProfileXpRemaining', '');
        updateProfilePageXpStats(null);
        return;
    }
    const xp = getAccountXpProgress(player);
    vtxSetText('homeProfileLevel', String(xp.level));
    vtxSetText('homeProfileReputation', String(vtxWholeNonNegative(player.like_count)));
    vtxSetWidthPercent('homeProfileXpFill', xp.pct);
    vtxSetWidthPercent('homeProfileXpFillPopover', xp.pct);
    vtxSetText('homeProfileXpProgress', vtxXpProgressText(xp));
    vtxSetText('homeProfileXpRemaining', vtxXpRemainingText(xp, `Nível ${xp.level} completo — parabéns!`));
    updateProfilePageXpStats(player);
}

function updateProfilePageXpStats(player) {
    const ids = ['statsLevel', 'statsXpProgress', 'statsXpFill', 'statsXpRemaining'];
    if (!ids.some((id) => vtxElement(id)))
        return;
    if (!player) {
        vtxSetText('statsLevel', '—');
        vtxSetText('statsXpProgress', '—');
        vtxSetWidthPercent('statsXpFill', 0);
        vtxSetText('statsXpRemaining', '');
        return;
    }
    const xp = getAccountXpProgress(player);
    vtxSetText('statsLevel', String(xp.level));
    vtxSetText('statsXpProgress', vtxXpProgressText(xp));
    vtxSetWidthPercent('statsXpFill', xp.pct);
    vtxSetText('statsXpRemaining', vtxXpRemainingText(xp, `Nível ${xp.level} completo`));
}

const VTX_HOME_XP_POPOVER = Object.freeze({ width: 240, gap: 12, margin: 10, showDelayMs: 120, hideDelayMs: 80 });

// Where the level card's pop-over goes: left of the card when there is room, else right of it
// within the window; vertically centred on the card and kept inside the window, the top margin
// winning when the window is too low; the arrow points at the card's centre.
function placeHomeXpPopover(card, popoverHeight, viewportWidth, viewportHeight) {
    const { width, gap, margin } = VTX_HOME_XP_POPOVER;
    let left;
    let placement;
    if (card.left - margin >= width + gap) {
        left = card.left - width - gap;
        placement = 'left';
    } else {
        left = Math.max(margin, Math.min(card.right + gap, viewportWidth - width - margin));
        placement = 'right';
    }
    const cardCentre = card.top + card.height / 2;
    let top = Math.min(cardCentre - popoverHeight / 2, viewportHeight - popoverHeight - margin);
    top = Math.round(Math.max(margin, top));
    const arrowTop = Math.round(Math.max(14, Math.min(cardCentre - top - 6, popoverHeight - 14)));
    return { left: Math.round(left), top, width, placement, arrowTop };
}

function bindHomeXpPopover() {
    const card = vtxElement('homeProfileLevelCard');
    const popover = vtxElement('homeProfileXpPopover');
    if (!card || !popover || card.dataset.xpPopoverBound === '1')
        return;
    card.dataset.xpPopoverBound = '1';
    if (popover.parentElement !== document.body)
        document.body.appendChild(popover);
    popover.classList.remove('is-visible', 'is-measuring');
    popover.classList.add('hidden');

    let showTimer = null;
    let hideTimer = null;
    const cancel = () => {
        clearTimeout(showTimer);
        clearTimeout(hideTimer);
        showTimer = hideTimer = null;
    };
    const isVisible = () => popover.classList.contains('is-visible');

    const place = () => {
        const wasHidden = popover.classList.contains('hidden');
        popover.classList.add('is-measuring');
        popover.classList.remove('hidden');
        popover.style.width = `${VTX_HOME_XP_POPOVER.width}px`;
        const height = popover.offsetHeight;
        const spot = placeHomeXpPopover(card.getBoundingClientRect(), height, window.innerWidth, window.innerHeight);
        popover.style.left = `${spot.left}px`;
        popover.style.top = `${spot.top}px`;
        popover.dataset.placement = spot.placement;
        const arrow = popover.querySelector('.home-stat-xp-popover-arrow');
        if (arrow)
            arrow.style.top = `${spot.arrowTop}px`;
        popover.classList.remove('is-measuring');
        if (wasHidden)
            popover.classList.add('hidden');
    };
    const requestShow = () => {
        cancel();
        showTimer = setTimeout(() => {
            showTimer = null;
            place();
            popover.classList.remove('hidden');
            popover.classList.add('is-visible');
            popover.setAttribute('aria-hidden', 'false');
        }, VTX_HOME_XP_POPOVER.showDelayMs);
    };
    const requestHide = () => {
        cancel();
        hideTimer = setTimeout(() => {
            hideTimer = null;
            popover.classList.remove('is-visible', 'is-measuring');
            popover.classList.add('hidden');
            popover.setAttribute('aria-hidden', 'true');
        }, VTX_HOME_XP_POPOVER.hideDelayMs);
    };
    const replace = () => {
        if (isVisible())
            place();
    };

    card.addEventListener('mouseenter', requestShow);
    card.addEventListener('mouseleave', requestHide);
    popover.addEventListener('mouseenter', () => {
        clearTimeout(hideTimer);
        hideTimer = null;
    });
    popover.addEventListener('mouseleave', requestHide);
    window.addEventListener('resize', replace);
    window.addEventListener('scroll', replace, true);
}

// The central service writes UTC timestamps without an offset; one with a "Z" or an explicit
// offset is read as it stands.
function parseUtcIso(text) {
    if (text === null || text === undefined)
        return null;
    const raw = String(text).trim();
    if (!raw)
        return null;
    let iso = raw;
    if (!/z/i.test(raw) && !/[+-]\d{2}:?\d{2}$/.test(raw)) {
        if (!raw.includes('T'))
            iso = raw.replace(' ', 'T');
        iso += 'Z';
    }
    const date = new Date(iso);
    return Number.isNaN(date.getTime()) ? null : date;
}

// ── Account standing and rights ─────────────────────────────────────────────────────────────────

var MARKET_PURCHASE_MIN_LEVEL = 'gold';

const VTX_SECURITY_LEVEL_LABELS = Object.freeze({ gold: 'NÍVEL OURO', silver: 'NÍVEL PRATA', bronze: 'NÍVEL BRONZE' });

function applyPlayerSecurityLevel(player) {
    const totp = Boolean(player && player.totp_enabled);
    const google = Boolean(player && player.google_id !== null && player.google_id !== undefined &&
        String(player.google_id).trim() !== '');
    const level = totp && google ? 'gold' : totp || google ? 'silver' : 'bronze';
    const label = VTX_SECURITY_LEVEL_LABELS[level];
    window.securityLevel = level;
    window.securityLevelLabel = label;
    window.VTX.module('store', {
        onFailure: (_, error) => console.warn('[VTX] Falha ao atualizar o aviso de compras do Mercado:', error),
    }).updateMarketPurchaseGate();
    return { level, label };
}

// The level applied, and shown on the profile page's badge and label.
function showPlayerSecurityLevel(player) {
    const level = applyPlayerSecurityLevel(player);
    const badge = vtxElement('profileSecurityBadge');
    if (badge)
        badge.className = `security-level-badge level-${level.level}`;
    vtxSetText('profileSecurityLabel', level.label);
}

function canPurchaseInMarket() {
    return window.securityLevel === MARKET_PURCHASE_MIN_LEVEL;
}

function getMarketPurchaseGate() {
    if (canPurchaseInMarket())
        return null;
    if (window.securityLevel === 'silver') {
        return {
            title: 'Verificação incompleta',
            text: 'Compras no Mercado ficam disponíveis no Nível Ouro. Sua conta está no Nível Prata — conclua a ' +
                'autenticação em duas etapas e a vinculação do Google no Perfil.',
        };
    }
    return {
        title: 'Conta não verificada',
        text: 'Compras no Mercado ficam disponíveis no Nível Ouro. Ative a autenticação em duas etapas e vincule ' +
            'sua conta Google no Perfil.',
    };
}

function showMarketPurchaseGateModal() {
    const gate = getMarketPurchaseGate();
    if (!gate)
        return false;
    showModal(gate.title, gate.text);
    return true;
}

function playerHasPermission(player, permission) {
    if (!player)
        return false;
    const role = String(player.role ?? '').toLowerCase();
    if (role === 'fundador' || role === 'admin')
        return true;
    return Array.isArray(player.permissions) && player.permissions.includes(permission);
}

function canUseCapes() {
    return playerHasPermission(window.vtxCurrentPlayer, 'capes.use');
}

function canUseNickColor() {
    const player = window.vtxCurrentPlayer;
    return Boolean(player && player.id !== null && player.id !== undefined && player.id !== '');
}

function updateNickColorEditVisibility() {
    const button = vtxElement('btnEditProfileNickColor');
    if (button)
        button.classList.toggle('hidden', !canUseNickColor());
}

// ── News kinds and colours ──────────────────────────────────────────────────────────────────────

var NEWS_TYPE_COLOR_DEFAULTS = Object.freeze({
    announcement: '#48b058',
    update: '#fbbf24',
    maintenance: '#ef4444',
});

var _newsTypeColors = { ...NEWS_TYPE_COLOR_DEFAULTS };

function normalizeNewsKind(kind) {
    const k = String(kind ?? '').trim().toLowerCase();
    if (k === 'launcher' || k === 'modpack')
        return 'update';
    if (k === 'maintenance' || k === 'update' || k === 'announcement')
        return k;
    return 'announcement';
}

function normalizeNewsAccentColor(value) {
    const colour = String(value ?? '').trim().toLowerCase();
    return /^#[0-9a-f]{6}$/.test(colour) ? colour : '';
}

function mergeNewsTypeColors(incoming) {
    const merged = { ...NEWS_TYPE_COLOR_DEFAULTS, ..._newsTypeColors };
    if (incoming !== null && typeof incoming === 'object' && !Array.isArray(incoming)) {
        for (const [kind, value] of Object.entries(incoming)) {
            if (!Object.prototype.hasOwnProperty.call(NEWS_TYPE_COLOR_DEFAULTS, kind))
                continue;
            const colour = normalizeNewsAccentColor(value);
            if (colour)
                merged[kind] = colour;
        }
    }
    _newsTypeColors = merged;
    if (window.VTX)
        window.VTX._newsTypeColors = merged;
    return merged;
}

function getNewsTypeColor(kind) {
    const k = normalizeNewsKind(kind);
    return normalizeNewsAccentColor(_newsTypeColors[k]) || NEWS_TYPE_COLOR_DEFAULTS[k] ||
        NEWS_TYPE_COLOR_DEFAULTS.announcement;
}

function applyNewsAccent(element, kind) {
    if (element && element.style)
        element.style.setProperty('--news-post-modal-accent', getNewsTypeColor(kind));
}

// ── Auto-fill guard ─────────────────────────────────────────────────────────────────────────────

var LOGIN_AUTOFILL_IDS = Object.freeze(['loginEmail', 'loginPassword']);

let _noAutofillObserver = null;

// Fields start read-only, which keeps the browser from filling them, and become writable at their
// first focus. A field that is read-only by design, or already focused, keeps its state.
function vtxGuardAgainstAutofill(el) {
    if (LOGIN_AUTOFILL_IDS.includes(el.id))
        return;
    if (el.tagName === 'INPUT') {
        const type = (el.getAttribute('type') || 'text').toLowerCase();
        if (type === 'checkbox' || type === 'radio' || type === 'hidden')
            return;
    }
    el.setAttribute('autocomplete', 'off');
    el.setAttribute('autocorrect', 'off');
    el.setAttribute('autocapitalize', 'off');
    el.setAttribute('spellcheck', 'false');
    if (el.dataset.vtxAutofillGuard === '1')
        return;
    el.dataset.vtxAutofillGuard = '1';
    if (el.hasAttribute('readonly') || el === document.activeElement)
        return;
    el.setAttribute('readonly', '');
    el.addEventListener('focus', () => el.removeAttribute('readonly'), { once: true });
}

function vtxGuardTree(node) {
    if (node.nodeType !== Node.ELEMENT_NODE)
        return;
    if (node.matches('input, textarea'))
        vtxGuardAgainstAutofill(node);
    for (const el of node.querySelectorAll('input, textarea'))
        vtxGuardAgainstAutofill(el);
}

function initNoAutofill() {
    if (typeof document === 'undefined' || !document.body)
        return;
    for (const el of document.querySelectorAll('input, textarea'))
        vtxGuardAgainstAutofill(el);
    if (_noAutofillObserver)
        return;
    _noAutofillObserver = new MutationObserver((records) => {
        for (const record of records) {
            for (const node of record.addedNodes)
                vtxGuardTree(node);
        }
    });
    _noAutofillObserver.observe(document.body, { childList: true, subtree: true });
}

// ── QR codes ────────────────────────────────────────────────────────────────────────────────────

const VTX_QR_QUIET_MODULES = 4;
const VTX_QR_MIN_MODULE_PX = 4;

// Draws `text` (its UTF-8 bytes) as a QR code into an image element: at least `size` pixels wide
// and at least 4 pixels per module, module edges on whole pixels, with the quiet zone around it.
// The one drawing of the two-factor setup and of the PIX charge, so what is scanned is the text.
function vtxDrawQrCode(image, text, size) {
    if (typeof window.qrcode !== 'function')
        throw new Error('Gerador de QR Code indisponível.');
    const bytes = Array.from(new TextEncoder().encode(String(text ?? '')), (b) => String.fromCharCode(b)).join('');
    const qr = window.qrcode(0, 'M');
    qr.addData(bytes, 'Byte');
    qr.make();
    const modules = qr.getModuleCount();
    const span = modules + VTX_QR_QUIET_MODULES * 2;
    const side = Math.max(Number(size) || 0, span * VTX_QR_MIN_MODULE_PX);
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, side, side);
    ctx.fillStyle = '#000000';
    const edge = (i) => Math.round(((i + VTX_QR_QUIET_MODULES) * side) / span);
    for (let row = 0; row < modules; row++) {
        for (let col = 0; col < modules; col++) {
            if (qr.isDark(row, col))
                ctx.fillRect(edge(col), edge(row), edge(col + 1) - edge(col), edge(row + 1) - edge(row));
        }
    }
    image.width = side;
    image.height = side;
    image.src = canvas.toDataURL('image/png');
}

// ── Shared dialog ───────────────────────────────────────────────────────────────────────────────

// Classes other flows (the store's item preview and buy button) put on the shared dialog; every
// dialog of this file clears them so it never inherits their look.
const VTX_MODAL_STORE_PREVIEW_CLASS = 'store-vip-preview-modal';
const VTX_MODAL_INSUFFICIENT_CLASS = 'store-vip-buy-btn--insufficient';

function vtxSharedModalParts() {
    const modal = vtxElement('modal');
    const title = vtxElement('modalTitle');
    const body = vtxElement('modalBody');
    const ok = vtxElement('modalOk');
    const cancel = vtxElement('modalCancel');
    if (!modal || !title || !body || !ok || !cancel)
        return null;
    return { modal, title, body, ok, cancel };
}

function vtxModalText(value) {
    return value === null || value === undefined ? '' : String(value);
}

// Opens the dialog for a new flow: a direct child of the body, without another flow's classes.
function vtxOpenSharedModal(parts, { alert }) {
    if (parts.modal.parentElement !== document.body)
        document.body.appendChild(parts.modal);
    parts.modal.classList.remove(VTX_MODAL_STORE_PREVIEW_CLASS);
    parts.modal.classList.toggle('vtx-alert-modal', alert);
    parts.ok.classList.remove(VTX_MODAL_INSUFFICIENT_CLASS);
    parts.ok.disabled = false;
    parts.modal.classList.remove('hidden');
    parts.modal.setAttribute('aria-hidden', 'false');
}

function vtxHideSharedModal(parts) {
    parts.modal.classList.add('hidden');
    parts.modal.setAttribute('aria-hidden', 'true');
}

function vtxFillAlert(parts, title, message) {
    parts.title.textContent = vtxModalText(title);
    const paragraph = document.createElement('p');
    paragraph.className = 'vtx-alert-modal-body';
    paragraph.textContent = vtxModalText(message);
    parts.body.replaceChildren(paragraph);
}

// Binds OK and Cancel for one flow. The controller is shared by both buttons; aborting it (the
// flow closing, or the next flow binding) removes this flow's listeners.
function bindLauncherModalActions(handlers) {
    const ok = vtxElement('modalOk');
    const cancel = vtxElement('modalCancel');
    if (!ok || !cancel)
        return null;
    ok._vtxModalController?.abort();
    cancel._vtxModalController?.abort();
    const controller = new AbortController();
    ok._vtxModalController = controller;
    cancel._vtxModalController = controller;
    ok.onclick = null;
    cancel.onclick = null;
    const { signal } = controller;
    const onOk = handlers && handlers.onOk;
    const onCancel = handlers && handlers.onCancel;
    if (typeof onOk === 'function') {
        ok.addEventListener('click', (event) => {
            event.preventDefault();
            onOk(event);
        }, { signal });
    }
    if (typeof onCancel === 'function') {
        cancel.addEventListener('click', (event) => {
            event.preventDefault();
            onCancel(event);
        }, { signal });
    }
    return controller;
}

function vtxBindAlertClose(parts, afterOk, afterCancel) {
    let controller = null;
    const close = (after) => {
        controller?.abort();
        vtxHideSharedModal(parts);
        parts.modal.classList.remove('vtx-alert-modal');
        parts.body.replaceChildren();
        if (typeof after === 'function')
            after();
    };
    controller = bindLauncherModalActions({ onOk: () => close(afterOk), onCancel: () => close(afterCancel) });
}

function showModal(title, message) {
    const parts = vtxSharedModalParts();
    if (!parts)
        return;
    vtxFillAlert(parts, title, message);
    parts.ok.textContent = 'OK';
    parts.cancel.classList.add('hidden');
    vtxOpenSharedModal(parts, { alert: true });
    vtxBindAlertClose(parts, null, null);
}

function showActionModal(title, message, options) {
    const parts = vtxSharedModalParts();
    if (!parts)
        return;
    const opts = options || {};
    vtxFillAlert(parts, title, message);
    parts.ok.textContent = opts.actionLabel ?? 'OK';
    parts.cancel.textContent = opts.closeLabel ?? 'Fechar';
    parts.cancel.classList.remove('hidden');
    vtxOpenSharedModal(parts, { alert: true });
    vtxBindAlertClose(parts, opts.onAction, opts.onClose);
}

// Resolves true for OK and false for Cancelar. When another flow takes the dialog over before an
// answer, the confirmation counts as declined, so no caller waits for ever. Options: `fillBody`
// (body element) builds the body instead of the text, `okText` and `cancelText` name the buttons,
// and with `restoreOk` the answer puts that text back on OK and hides Cancelar again.
function showConfirmModal(title, body, options) {
    const opts = options || {};
    return new Promise((resolve) => {
        const parts = vtxSharedModalParts();
        if (!parts) {
            resolve(false);
            return;
        }
        parts.title.textContent = vtxModalText(title);
        parts.body.textContent = vtxModalText(body);
        if (typeof opts.fillBody === 'function')
            opts.fillBody(parts.body);
        parts.ok.textContent = opts.okText ?? 'OK';
        parts.cancel.textContent = opts.cancelText ?? 'Cancelar';
        parts.cancel.classList.remove('hidden');
        vtxOpenSharedModal(parts, { alert: false });
        let answered = false;
        let controller = null;
        const answer = (value) => {
            answered = true;
            controller?.abort();
            vtxHideSharedModal(parts);
            if (opts.restoreOk !== undefined) {
                parts.ok.textContent = opts.restoreOk;
                parts.cancel.textContent = 'Cancelar';
                parts.cancel.classList.add('hidden');
            }
            resolve(value);
        };
        controller = bindLauncherModalActions({ onOk: () => answer(true), onCancel: () => answer(false) });
        controller.signal.addEventListener('abort', () => {
            if (!answered)
                resolve(false);
        });
    });
}

// ── Paid actions: request ids and the balance refusal ──────────────────────────────────────────

// A paid action (a purchase, a checkout, a claim) carries an id with which the service answers a
// repeated request with the first outcome instead of acting twice. One id per intent: a retry
// after an unknown outcome sends the same id.
function vtxNewRequestId() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function')
        return window.crypto.randomUUID();
    const part = () => Math.random().toString(36).slice(2);
    return `${Date.now().toString(36)}-${part()}-${part()}`.slice(0, 36);
}

// Ids kept in the window's storage until their intent has its answer, so that a retry, even after
// a restart, sends the same id; one set per signed-in player.
const VTX_PURCHASE_REQUEST_KEY = 'vtx.store.purchase.request.v1:';

function vtxRequestPlayerKey() {
    const player = window.vtxCurrentPlayer;
    if (player && player.id !== null && player.id !== undefined && player.id !== '')
        return String(player.id);
    if (player && player.uuid)
        return String(player.uuid);
    return 'anonymous';
}

// The id kept for one target under `prefix`, made and kept when there is none; with storage
// unavailable a fresh id every call.
function vtxStoredRequestId(prefix, target) {
    const key = `${prefix}${vtxRequestPlayerKey()}:${String(target)}`;
    try {
        const known = window.localStorage.getItem(key);
        if (known)
            return known;
        const made = vtxNewRequestId();
        window.localStorage.setItem(key, made);
        return made;
    } catch (_) {
        return vtxNewRequestId();
    }
}

function vtxForgetRequestId(prefix, target) {
    try {
        window.localStorage.removeItem(`${prefix}${vtxRequestPlayerKey()}:${String(target)}`);
    } catch (_) {
        // Nothing stored, nothing to forget.
    }
}

// The id of a purchase of one store item, wherever it is bought (the store, the profile's pickers).
function vtxPurchaseRequestId(itemId) {
    return vtxStoredRequestId(VTX_PURCHASE_REQUEST_KEY, itemId);
}

function vtxForgetPurchaseRequestId(itemId) {
    vtxForgetRequestId(VTX_PURCHASE_REQUEST_KEY, itemId);
}

// Whether a refusal's text is the service's "not enough balance".
function vtxMentionsInsufficient(text) {
    return String(text ?? '').toLowerCase().includes('insuficiente');
}

// ── Toasts ──────────────────────────────────────────────────────────────────────────────────────

const VTX_TOAST_ERROR_MS = 9000;
const VTX_TOAST_DEFAULT_MS = 5500;
const VTX_TOAST_LEAVE_MS = 220;

function vtxToastStack() {
    let stack = vtxElement('steamToasts');
    if (!stack) {
        stack = document.createElement('div');
        stack.id = 'steamToasts';
        stack.className = 'steam-toasts';
        stack.setAttribute('aria-live', 'polite');
        stack.setAttribute('aria-atomic', 'true');
        document.body.appendChild(stack);
    }
    return stack;
}

// The feature views' style sheet: the sign-in screen starts without it.
function loadFeatureStyleSheet() {
    return window.VTX.loadFeatureStyles();
}

function showToast(message, variant = 'info') {
    const text = message === null || message === undefined ? '' : String(message).trim();
    if (!text)
        return;
    const kind = variant === 'error' || variant === 'success' ? variant : 'info';
    const toast = document.createElement('div');
    toast.className = `vtx-toast vtx-toast--${kind}`;
    toast.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    toast.textContent = text;
    vtxToastStack().appendChild(toast);

    let timer = null;
    const dismiss = () => {
        if (toast.classList.contains('leaving'))
            return;
        clearTimeout(timer);
        toast.classList.remove('visible');
        toast.classList.add('leaving');
        setTimeout(() => toast.remove(), VTX_TOAST_LEAVE_MS);
    };
    requestAnimationFrame(() => {
        if (!toast.classList.contains('leaving'))
            toast.classList.add('visible');
    });
    timer = setTimeout(dismiss, kind === 'error' ? VTX_TOAST_ERROR_MS : VTX_TOAST_DEFAULT_MS);
    toast.addEventListener('click', dismiss);
}

// ── Registration on the namespace ───────────────────────────────────────────────────────────────

// Runs once this whole file has run (a microtask, before the next script of the page), so that the
// operations of the real-time channel at the end of the file are registered as well.
Promise.resolve().then(function registerCoreOperations() {
    const ns = window.VTX;
    const names = [
        'connectCentralWebSocket', 'centralApiUrl', 'ensureCentralApiUrl', 'storeItemIconUrl', 'badgeCache',
        'badgeAssetUrl', 'badgeIconHtml', 'loadBadges', 'renderPlayerBadgesHtml', 'formatPlaytime',
        'updateHomeProfileStats', 'renderStoreItemIconHtml', 'parseUtcIso', 'applyPlayerSecurityLevel',
        'canPurchaseInMarket', 'getMarketPurchaseGate', 'playerHasPermission', 'canUseCapes', 'canUseNickColor',
        'updateNickColorEditVisibility', 'normalizeNewsKind', 'NEWS_TYPE_COLOR_DEFAULTS', '_newsTypeColors',
        'normalizeNewsAccentColor', 'mergeNewsTypeColors', 'getNewsTypeColor', 'applyNewsAccent', 'showToast',
        'showConfirmModal', 'bindLauncherModalActions', 'vtxDrawQrCode', 'bindHomeXpPopover', 'updateProfilePageXpStats',
        'disconnectCentralWebSocket', 'initNoAutofill', 'loadFeatureStyleSheet',
    ];
    for (const name of names) {
        if (window[name] !== undefined)
            ns.export(name, window[name], { legacy: false, module: 'core' });
    }
});

// ════════════════════════════════════════════════════════════════════════════════════════════════
// Real-time channel
// ════════════════════════════════════════════════════════════════════════════════════════════════
// The channel's code follows here; the registration above picks up its operations as well.

// One WebSocket to the central service while a player is signed in. The service pushes notices
// ({"event": kind, "data": payload}); each one but PONG is re-fired on window as "vtx:ws_event"
// (the whole notice) and then "vtx:ws:{kind}" (its data), and the two notices about the signed-in
// player are acted on here. The sign-in code opens the channel with the stored access token and
// closes it at sign-out; everything in between (keep-alive, silence, reconnects) is the channel's.

const WS_HEARTBEAT_MS = 30000;
const WS_PONG_TIMEOUT_MS = 90000;
const WS_RECONNECT_DELAY_MS = 5000;

let _ws = null;
let _wsReconnectTimer = null;
let _wsHeartbeatTimer = null;
let _wsLastPongAt = 0;
let _wsDisabled = false;

function vtxCentralWebSocketUrl(base, token) {
    const origin = String(base).replace(/^https:/i, 'wss:').replace(/^http:/i, 'ws:');
    return `${origin}/ws?token=${encodeURIComponent(token)}`;
}

function vtxWsIsLive(socket) {
    return Boolean(socket) && (socket.readyState === WebSocket.OPEN || socket.readyState === WebSocket.CONNECTING);
}

function vtxFireWindowEvent(name, detail) {
    window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

function vtxStopWsHeartbeat() {
    if (_wsHeartbeatTimer !== null) {
        clearInterval(_wsHeartbeatTimer);
        _wsHeartbeatTimer = null;
    }
}

function vtxCancelWsReconnect() {
    if (_wsReconnectTimer !== null) {
        clearTimeout(_wsReconnectTimer);
        _wsReconnectTimer = null;
    }
}

function vtxScheduleWsReconnect() {
    if (_wsDisabled || _wsReconnectTimer !== null)
        return;
    _wsReconnectTimer = setTimeout(vtxRunWsReconnect, vtxPeriod(WS_RECONNECT_DELAY_MS));
}

// The stored login is read afresh, so a token the back end renewed meanwhile is the one used.
async function vtxRunWsReconnect() {
    _wsReconnectTimer = null;
    if (_wsDisabled)
        return;
    let session;
    try {
        session = await bridgeInvoke('auth_get_session');
    } catch (error) {
        console.warn('[VTX Real-Time WS] Falha ao reconectar:', error);
        vtxScheduleWsReconnect();
        return;
    }
    const token = session && session.access_token ? String(session.access_token) : '';
    // Signed out meanwhile: the reconnects end here; the next sign-in opens the channel again.
    if (!token || _wsDisabled)
        return;
    await connectCentralWebSocket(token, { isReconnect: true });
}

// Gives up a socket at once: a connection that went silent may take long to report its close.
function vtxDropWebSocket(socket) {
    if (socket === _ws) {
        vtxStopWsHeartbeat();
        _ws = null;
    }
    try {
        socket.close();
    } catch (_) {
        // A socket that cannot be closed is forgotten all the same.
    }
}

function vtxStartWsHeartbeat(socket) {
    vtxStopWsHeartbeat();
    _wsLastPongAt = Date.now();
    const timer = setInterval(() => {
        if (socket !== _ws || socket.readyState !== WebSocket.OPEN) {
            clearInterval(timer);
            if (_wsHeartbeatTimer === timer)
                _wsHeartbeatTimer = null;
            return;
        }
        // Checked at the ticks only: a silent service is noticed at the first tick past the limit.
        if (Date.now() - _wsLastPongAt > vtxPeriod(WS_PONG_TIMEOUT_MS)) {
            console.warn('[VTX Real-Time WS] Sem resposta da Central; reconectando.');
            vtxDropWebSocket(socket);
            vtxScheduleWsReconnect();
            return;
        }
        try {
            socket.send('{"type":"PING"}');
        } catch (_) {
            // The next tick, or the close event, deals with a socket that cannot send.
        }
    }, vtxPeriod(WS_HEARTBEAT_MS));
    _wsHeartbeatTimer = timer;
}

function vtxWsText(value) {
    return value === null || value === undefined ? '' : String(value);
}

// The features a notice about the signed-in player concerns; their failures are only logged.
function vtxWsFeature(moduleName) {
    const onFailure = (name, error) => console.warn(`[VTX Real-Time WS] ${name}:`, error);
    return window.VTX.module(moduleName, { onFailure });
}

function vtxOnPlayerStateUpdated(data) {
    const notice = data !== null && typeof data === 'object' ? data : {};
    const playerId = vtxWsText(notice.player_id);
    const player = window.vtxCurrentPlayer;
    const forSignedIn = playerId === '' || playerId === '0' ||
        Boolean(player && vtxWsText(player.id) !== '' && vtxWsText(player.id) === playerId);
    if (!forSignedIn)
        return;
    const fields = Array.isArray(notice.changed_fields) ? notice.changed_fields.map(vtxWsText) : [];
    const reason = vtxWsText(notice.reason);
    vtxWsFeature('auth').syncCurrentPlayerState({
        reason: reason || 'player_state_updated',
        refreshAvatars: fields.includes('avatar') || fields.includes('skin'),
        refreshCosmetics: fields.includes('cosmetics'),
        refreshFriends: fields.includes('role') || fields.includes('badges'),
    });
}

function vtxOnUserProfileUpdated(data) {
    const notice = data !== null && typeof data === 'object' ? data : {};
    const player = window.vtxCurrentPlayer;
    if (!player)
        return;
    const uuid = vtxWsText(notice.uuid);
    const playerUuid = vtxWsText(player.uuid);
    const playerId = vtxWsText(notice.player_id);
    const ownId = vtxWsText(player.id);
    const sameUuid = uuid !== '' && playerUuid !== '' && uuid.toLowerCase() === playerUuid.toLowerCase();
    const sameId = playerId !== '' && ownId !== '' && playerId === ownId;
    if (!sameUuid && !sameId)
        return;
    vtxWsFeature('miniAvatarSurfaces').refreshAllPlayerAvatars(notice.uuid, notice.username);
    vtxWsFeature('auth').syncCurrentPlayerState({
        reason: 'user_profile_updated',
        refreshAvatars: true,
        refreshCosmetics: true,
        refreshFriends: true,
    });
}

function vtxOnWsFrame(socket, frame) {
    // Frames of a socket already given up would repeat what its successor delivers.
    if (socket !== _ws)
        return;
    let notice;
    try {
        notice = JSON.parse(frame.data);
    } catch (error) {
        console.warn('[VTX Real-Time WS Message Error]', error);
        return;
    }
    if (notice === null || typeof notice !== 'object' || Array.isArray(notice) ||
        typeof notice.event !== 'string' || notice.event === '')
        return;
    // Every notice is a sign of life, not only PONG.
    _wsLastPongAt = Date.now();
    const kind = notice.event;
    if (kind === 'PONG')
        return;
    console.info('[VTX Real-Time WS Event]', kind, notice.data);
    vtxFireWindowEvent('vtx:ws_event', notice);
    vtxFireWindowEvent(`vtx:ws:${kind}`, notice.data);
    try {
        if (kind === 'PLAYER_STATE_UPDATED')
            vtxOnPlayerStateUpdated(notice.data);
        else if (kind === 'USER_PROFILE_UPDATED')
            vtxOnUserProfileUpdated(notice.data);
    } catch (error) {
        console.warn('[VTX Real-Time WS] Falha ao tratar aviso:', kind, error);
    }
}

// Settles once the socket exists or the attempt was given up; never rejects.
async function connectCentralWebSocket(token, options) {
    try {
        const accessToken = vtxWsText(token);
        if (!accessToken)
            return;
        const isReconnect = Boolean(options && options.isReconnect);
        if (!isReconnect)
            _wsDisabled = false;
        if (_wsDisabled)
            return;

        const base = await ensureCentralApiUrl();
        // A sign-out while the address was being fetched wins.
        if (_wsDisabled)
            return;
        if (!base) {
            vtxScheduleWsReconnect();
            return;
        }
        if (vtxWsIsLive(_ws))
            return;

        let socket;
        try {
            socket = new WebSocket(vtxCentralWebSocketUrl(base, accessToken));
        } catch (error) {
            console.warn('[VTX Real-Time WS Connect Error]', error);
            vtxScheduleWsReconnect();
            return;
        }
        _ws = socket;
        socket.onopen = () => {
            if (socket !== _ws)
                return;
            console.info('[VTX Real-Time WS] Conectado à Central.');
            vtxCancelWsReconnect();
            vtxStartWsHeartbeat(socket);
            vtxFireWindowEvent('vtx:ws:connected');
        };
        socket.onmessage = (frame) => vtxOnWsFrame(socket, frame);
        socket.onclose = () => {
            if (socket === _ws) {
                vtxStopWsHeartbeat();
                _ws = null;
            }
            vtxScheduleWsReconnect();
        };
        socket.onerror = () => {
            if (socket === _ws) {
                try {
                    socket.close();
                } catch (_) {
                    // The close event follows an error in any case.
                }
            }
        };
    } catch (error) {
        console.warn('[VTX Real-Time WS Connect Error]', error);
    }
}

// Closes the channel; no reconnect runs until the next connect that is not a reconnect.
function disconnectCentralWebSocket() {
    _wsDisabled = true;
    vtxStopWsHeartbeat();
    vtxCancelWsReconnect();
    const socket = _ws;
    _ws = null;
    if (socket) {
        try {
            socket.close();
        } catch (_) {
            // Forgotten all the same; its close event schedules nothing while disabled.
        }
    }
}
