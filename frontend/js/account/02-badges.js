/* account: the badges on a player's chips: the service's list, kept for the chips, the bundled
   images and the service's drawings, rebuilt from an allow-list before they reach the page. */
// The files of this folder share the bundle's scope; each publishes its own module.
'use strict';

var BADGE_ASSET_IDS = Object.freeze([
    'founder', 'staff', 'verified', 'vip', 'early_supporter', 'beta_tester', 'builder', 'streamer',
]);

var badgeCache = new Map();

function vtxReplaceBadgeCache(map) {
    badgeCache = map;
    window.VTX.export('badgeCache', map, { legacy: false, module: 'badges' });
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

window.VTX.exportModule('badges', { badgeAssetUrl, sanitizeBadgeSvg, badgeIconHtml, loadBadges, renderPlayerBadgesHtml });
vtxReplaceBadgeCache(badgeCache);
