/* cosmetics: nick styles. */
// A player's nick is drawn everywhere with that player's style: a colour, an effect, a font and,
// for some effects, colour stops. The display-name style sheet draws the look; this decides the
// classes, the custom properties (a palette derived from the colour) and the structure: the
// element holds one inner span, which holds the text span carrying the effect class and the name
// in `data-username-with-effects`. Everything is read back from the element, so styling it again
// replaces the earlier style completely. Nick colours are "#" and six hexadecimal digits only.

const NICK_COLOR_PATTERN = /^#[0-9a-f]{6}$/i;

const KNOWN_NICK_EFFECTS = Object.freeze({
    solid: 'solid_vtx',
    gradient: 'gradient_vtx',
    neon: 'neon_vtx',
    cartoon: 'toon_vtx',
    pop: 'pop_vtx',
    gummy: 'gummy_vtx',
    prism: 'prism_vtx',
    'gothic-glow': 'neon_vtx',
});

const NICK_EFFECT_LABELS = Object.freeze({
    solid: 'Sólido', gradient: 'Gradiente', neon: 'Neon', cartoon: 'Desenho', pop: 'Pop', gummy: 'Gummy', prism: 'Prism',
});

const DISCORD_NICK_FONTS = Object.freeze([
    { id: null, label: 'gg sans', className: null, sample: 'Vtx' },
    { id: 'sakura', label: 'Sakura', className: 'cherryBomb_vtx', sample: 'Vtx' },
    { id: 'jellybean', label: 'Jellybean', className: 'chicle_vtx', sample: 'Vtx' },
    { id: 'modern', label: 'Modern', className: 'museoModerno_vtx', sample: 'Vtx' },
    { id: 'medieval', label: 'Medieval', className: 'neoCastel_vtx', sample: 'Vtx' },
    { id: '8bit', label: '8Bit', className: 'pixelify_vtx', sample: 'Vtx' },
    { id: 'vampyre', label: 'Vampyre', className: 'sinistre_vtx', sample: 'Vtx' },
    { id: 'tempo', label: 'Tempo', className: 'zillaSlab_vtx', sample: 'Vtx' },
    { id: 'monkey-bars', label: 'Monkey Bars', className: 'playpenSans_vtx', sample: 'Vtx' },
    { id: 'mainframe', label: 'Mainframe', className: 'orbitron_vtx', sample: 'Vtx' },
    { id: 'headbang', label: 'Headbang', className: 'newRocker_vtx', sample: 'Vtx' },
    { id: 'journal', label: 'Journal', className: 'kalam_vtx', sample: 'Vtx' },
].map((font) => Object.freeze(font)));

const LEGACY_NICK_FONT_MAP = Object.freeze({
    rajdhani: null, default: null, ggsans: null, 'gg-sans': null,
    cherry_bomb: 'sakura',
    chicle: 'jellybean', fredoka: 'jellybean',
    museo_moderno: 'modern', comfortaa: 'modern',
    neo_castel: 'medieval', cinzel: 'medieval',
    pixelify: '8bit', minecraft: '8bit', 'press-start': '8bit', pixel: '8bit',
    sinistre: 'vampyre', unifraktur: 'vampyre',
    zilla_slab: 'tempo', syne: 'tempo', slanted: 'tempo',
    playpen_sans: 'monkey-bars',
    orbitron: 'mainframe', jetbrains: 'mainframe',
    new_rocker: 'headbang', 'permanent-marker': 'headbang',
    kalam: 'journal', dancing: 'journal',
});

const DEFAULT_PRISM_STOPS = Object.freeze(['#ff0055', '#ff9900', '#ffff00', '#00ff66', '#00ccff']);
const DEFAULT_PRISM_GRADIENT =
    'linear-gradient(90deg, #ff0055, #ff9900, #ffff00, #00ff66, #00ccff, #9900ff, #ff0055)';
const PRISM_TONES = Object.freeze([[-18, 0.54, 0.72], [-5, 0.66, 0.60], [9, 0.56, 0.68], [22, 0.60, 0.63]]);

const DNS_PREFIX = '--custom-display-name-styles';
const DNS_PROPERTIES = Object.freeze(['main-color', 'light-1-color', 'light-2-color', 'dark-1-color', 'dark-2-color',
    'toon-stroke-color', 'neon-stroke-color', 'gradient-stops', 'prism-stops', 'prism-cycle', 'wrap', 'font-opacity']
    .map((name) => `${DNS_PREFIX}-${name}`));
const NICK_CONTAINER_CLASSES = Object.freeze(['container_vtx', 'showEffect_vtx', 'animated_vtx', 'loop_vtx']);
const FONT_CLASSES = new Set(DISCORD_NICK_FONTS.map((font) => font.className).filter(Boolean));

// ---- colours ----

function isNickColor(value) {
    return typeof value === 'string' && NICK_COLOR_PATTERN.test(value);
}

function cleanNickColors(list) {
    if (!Array.isArray(list))
        return [];
    return list
        .map((entry) => (typeof entry === 'string' ? entry.trim().toLowerCase() : ''))
        .filter(isNickColor);
}

function hexToRgb(hex) {
    const n = parseInt(hex.slice(1), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function rgbToHsl([r, g, b]) {
    const rn = r / 255, gn = g / 255, bn = b / 255;
    const max = Math.max(rn, gn, bn), min = Math.min(rn, gn, bn);
    const l = (max + min) / 2;
    if (max === min)
        return [0, 0, l];
    const d = max - min;
    const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    let h;
    if (max === rn)
        h = (gn - bn) / d + (gn < bn ? 6 : 0);
    else if (max === gn)
        h = (bn - rn) / d + 2;
    else
        h = (rn - gn) / d + 4;
    return [h * 60, s, l];
}

function hslToHex(h, s, l) {
    const hue = (((h % 360) + 360) % 360) / 360;
    const channel = (t) => {
        let x = t;
        if (x < 0)
            x += 1;
        if (x > 1)
            x -= 1;
        const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const p = 2 * l - q;
        if (x < 1 / 6)
            return p + (q - p) * 6 * x;
        if (x < 1 / 2)
            return q;
        if (x < 2 / 3)
            return p + (q - p) * (2 / 3 - x) * 6;
        return p;
    };
    const rgb = s === 0 ? [l, l, l] : [channel(hue + 1 / 3), channel(hue), channel(hue - 1 / 3)];
    return `#${rgb.map((c) => Math.round(Math.min(1, Math.max(0, c)) * 255).toString(16).padStart(2, '0')).join('')}`;
}

function hexToHsl(hex) {
    return rgbToHsl(hexToRgb(hex));
}

function deriveDiscordNickPalette(color) {
    if (!isNickColor(color))
        return null;
    const main = color.toLowerCase();
    const [h, s, l] = hexToHsl(main);
    return {
        main,
        light1: hslToHex(h, s, Math.min(1, 1.2 * l)),
        light2: hslToHex(h, s, Math.min(1, 1.6 * l)),
        dark1: hslToHex(h, s, 0.6 * l),
        dark2: hslToHex(h, s, 0.2 * l),
        toonStroke: hslToHex(h, s, Math.max(0.12, 0.4 * l)),
        neonStroke: hslToHex(h, Math.min(1, 1.2 * s), Math.min(0.6, l + 0.1)),
    };
}

function prismStopsFromColor(color) {
    if (!isNickColor(color))
        return '';
    const [h] = hexToHsl(color.toLowerCase());
    const tones = PRISM_TONES.map(([shift, s, l]) => hslToHex((h + shift + 360) % 360, s, l));
    return [...tones, tones[0]]
        .map((tone, i) => `${tone} ${(i * 25).toFixed(3)}%`)
        .join(', ');
}

function prismStopsFromGradient(gradient) {
    const colors = String(gradient ?? '').match(/#[0-9a-f]{6}/gi);
    if (!colors)
        return '';
    const list = colors.map((c) => c.toLowerCase());
    const n = list.length;
    return [...list.map((c, i) => `${c} ${((100 * i) / n).toFixed(3)}%`), `${list[0]} 100.000%`].join(', ');
}

function buildPrismGradientFromStops(stops) {
    let list = cleanNickColors(stops);
    if (!list.length)
        list = [...DEFAULT_PRISM_STOPS];
    return `linear-gradient(90deg, ${list.join(', ')}, ${list[0]})`;
}

function normalizePrismStops(raw) {
    if (!Array.isArray(raw))
        return null;
    const list = cleanNickColors(raw).slice(0, 7);
    return list.length ? list : null;
}

function buildGradientCssFromStops(stops) {
    const list = cleanNickColors(stops);
    if (list.length < 2)
        return null;
    return `linear-gradient(90deg, ${list[0]}, ${list[1]})`;
}

function buildGummyStopsFromHex(color) {
    const value = color === undefined || color === null || color === '' ? '#f472b6' : String(color).trim();
    const palette = deriveDiscordNickPalette(value);
    if (!palette)
        return ['#fbcfe8', '#f9a8d4', '#f472b6', '#fda4af', '#f9a8d4'];
    return [palette.light2, palette.light1, palette.main, palette.light1, palette.light2];
}

function relativeLuminance(hex) {
    const [r, g, b] = hexToRgb(hex).map((c) => {
        const v = c / 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function gummyLetterPalette(stops) {
    const list = cleanNickColors(stops);
    if (!list.length)
        return null;
    const bright = list.filter((c) => relativeLuminance(c) >= 0.28);
    const chosen = bright.length >= 2 ? bright : list.slice(0, 3);
    if (chosen.length === 1)
        return [chosen[0], chosen[0], chosen[0]];
    if (chosen.length === 2)
        return [chosen[0], chosen[1], chosen[0], chosen[1], chosen[0]];
    return chosen;
}

// ---- effects and fonts ----

function normalizeNickEffect(effect) {
    if (effect === null || effect === undefined)
        return null;
    const value = String(effect).trim().toLowerCase();
    if (value === 'gothic' || value === 'gotico')
        return 'gothic-glow';
    if (value === 'solid' || value === 'padrao')
        return null;
    return Object.prototype.hasOwnProperty.call(KNOWN_NICK_EFFECTS, value) ? value : null;
}

function normalizeDiscordNickFontId(font) {
    if (font === null || font === undefined)
        return null;
    const value = String(font).trim().toLowerCase();
    if (!value || value === 'default' || value === 'rajdhani')
        return null;
    if (Object.prototype.hasOwnProperty.call(LEGACY_NICK_FONT_MAP, value))
        return LEGACY_NICK_FONT_MAP[value];
    return DISCORD_NICK_FONTS.some((f) => f.id === value) ? value : null;
}

function normalizeNickFont(font) {
    return normalizeDiscordNickFontId(font);
}

function resolveDiscordNickFontMeta(font) {
    const id = normalizeDiscordNickFontId(font);
    return DISCORD_NICK_FONTS.find((f) => f.id === id) || DISCORD_NICK_FONTS[0];
}

function isDiscordNickFontClass(name) {
    return FONT_CLASSES.has(name);
}

function clearDiscordNickFontClasses(element) {
    if (element)
        element.classList.remove(...FONT_CLASSES);
}

function applyDiscordNickFontClasses(element, font) {
    if (!element)
        return;
    clearDiscordNickFontClasses(element);
    const meta = resolveDiscordNickFontMeta(font);
    if (meta.className)
        element.classList.add(meta.className);
}

// ---- structure ----

function nickTextSpan(element) {
    return element.querySelector('[data-username-with-effects]');
}

function currentNickName(element) {
    const span = nickTextSpan(element);
    const named = span && span.getAttribute('data-username-with-effects');
    if (named)
        return named.trim();
    return String((span ? span.textContent : element.textContent) || '').trim();
}

function clearDiscordNickStructure(element) {
    if (!element)
        return '';
    const name = currentNickName(element);
    element.replaceChildren();
    for (const cls of [...element.classList]) {
        if (cls.endsWith('_vtx'))
            element.classList.remove(cls);
    }
    delete element.dataset.vtxDns;
    for (const property of DNS_PROPERTIES)
        element.style.removeProperty(property);
    return name;
}

function setDnsProperties(element, color, effect, options) {
    const opts = options || {};
    let base = isNickColor(color) ? color.toLowerCase() : (color ? null : '#ffffff');
    let letters = null;
    if (effect === 'gummy') {
        letters = gummyLetterPalette(opts.gummyStops);
        base = (letters && (letters[1] || letters[0])) || (isNickColor(color) ? color.toLowerCase() : '#f472b6');
    }
    const palette = base ? deriveDiscordNickPalette(base) : null;
    if (!palette)
        return letters;
    const set = (name, value) => element.style.setProperty(`${DNS_PREFIX}-${name}`, value);
    set('main-color', palette.main);
    set('light-1-color', palette.light1);
    set('light-2-color', palette.light2);
    set('dark-1-color', palette.dark1);
    set('dark-2-color', palette.dark2);
    set('toon-stroke-color', palette.toonStroke);
    set('neon-stroke-color', palette.neonStroke);
    set('wrap', 'nowrap');
    set('font-opacity', '1');
    const gradient = cleanNickColors(opts.gradientStops);
    set('gradient-stops', effect === 'gradient' && gradient.length >= 2
        ? `${gradient[0]} 10%, ${gradient[1]} 90%`
        : `${palette.main} 10%, ${palette.light1} 90%`);
    let prism;
    if (effect === 'prism')
        prism = prismStopsFromGradient(opts.prismGradient || DEFAULT_PRISM_GRADIENT) ||
            prismStopsFromGradient(DEFAULT_PRISM_GRADIENT);
    else
        prism = prismStopsFromColor(isNickColor(color) ? color.toLowerCase() : '#ff0055');
    set('prism-stops', prism);
    const name = String(opts.text || '').trim();
    const n = name ? Math.max(3, name.length) : 8;
    set('prism-cycle', `max(${n}ch, 200px)`);
    return letters;
}

function fillNickText(span, name, effect, letters) {
    span.setAttribute('data-username-with-effects', name);
    if (effect !== 'gummy') {
        span.textContent = name;
        return;
    }
    span.replaceChildren();
    let index = 0;
    for (const ch of Array.from(name)) {
        const letter = document.createElement('span');
        letter.className = 'gummyLetter_vtx';
        letter.textContent = ch;
        if (ch.trim() !== '') {
            letter.style.setProperty('--custom-letter-index', String(index));
            if (letters)
                letter.style.color = letters[index % letters.length];
            index += 1;
        }
        span.appendChild(letter);
    }
}

function buildNickInner(name, effect, letters) {
    const inner = document.createElement('span');
    inner.className = 'innerContainer_vtx';
    const text = document.createElement('span');
    text.className = KNOWN_NICK_EFFECTS[effect] || KNOWN_NICK_EFFECTS.solid;
    fillNickText(text, name, effect, letters);
    inner.appendChild(text);
    return inner;
}

function applyDiscordNickEffect(element, color, effect, options) {
    if (!element)
        return;
    const opts = options || {};
    const remembered = clearDiscordNickStructure(element);
    const name = String(opts.text || remembered || '').trim();
    if (!name) {
        if (remembered)
            element.textContent = remembered;
        return;
    }
    const kind = effect && KNOWN_NICK_EFFECTS[effect] ? effect : 'solid';
    try {
        element.classList.add(...NICK_CONTAINER_CLASSES);
        const letters = setDnsProperties(element, color, kind, { ...opts, text: name });
        element.appendChild(buildNickInner(name, kind, letters));
        applyDiscordNickFontClasses(element, opts.font);
        element.dataset.vtxDns = kind;
    } catch (error) {
        console.warn('nick style failed:', error);
        clearDiscordNickStructure(element);
        element.textContent = name;
        if (isNickColor(color))
            element.style.color = color;
    }
}

function buildDiscordNickPreview(label, effect, color, options) {
    const span = document.createElement('span');
    const kind = effect && KNOWN_NICK_EFFECTS[effect] ? effect : 'solid';
    const name = String(label || '');
    span.classList.add(...NICK_CONTAINER_CLASSES);
    const letters = setDnsProperties(span, color, kind, { ...(options || {}), text: name });
    span.appendChild(buildNickInner(name, kind, letters));
    applyDiscordNickFontClasses(span, options && options.font);
    span.dataset.vtxDns = kind;
    return span;
}

// ---- the player level ----

function resolveNickColor(playerOrColor) {
    const value = playerOrColor && typeof playerOrColor === 'object' ? playerOrColor.nick_color : playerOrColor;
    return typeof value === 'string' && isNickColor(value) ? value.toLowerCase() : null;
}

function resolveNickEffect(player) {
    return player && typeof player === 'object' ? normalizeNickEffect(player.nick_effect) : null;
}

function resolveNickFont(player) {
    return player && typeof player === 'object' ? normalizeNickFont(player.nick_font) : null;
}

function resolveNickPrismStops(player) {
    return player && typeof player === 'object' ? normalizePrismStops(player.nick_prism_stops) : null;
}

function resolveNickPrismGradient(player) {
    const stops = resolveNickPrismStops(player);
    return stops ? buildPrismGradientFromStops(stops) : DEFAULT_PRISM_GRADIENT;
}

function applyNickColor(element, color, effect, font, gradient, text, styleOptions) {
    if (!element)
        return;
    const kind = normalizeNickEffect(effect) || 'solid';
    const fontId = normalizeNickFont(font);
    const given = isNickColor(color) ? color.toLowerCase() : null;
    const name = String(text || currentNickName(element) || '').trim();
    for (const cls of [...element.classList]) {
        if (cls.startsWith('nick-effect-') || cls.startsWith('nick-font-'))
            element.classList.remove(cls);
    }
    const opts = styleOptions || {};
    try {
        applyDiscordNickEffect(element, given || '#ffffff', kind, {
            text: name,
            font: fontId,
            prismGradient: kind === 'prism' ? gradient : undefined,
            gradientStops: kind === 'gradient' ? opts.gradientStops : undefined,
            gummyStops: kind === 'gummy' ? opts.gummyStops : undefined,
        });
    } catch (error) {
        console.warn('applyNickColor failed:', error);
        element.textContent = name;
    }
    element.dataset.vtxNickEffect = kind;
    if (given)
        element.dataset.vtxNickColor = given;
    else
        delete element.dataset.vtxNickColor;
    if (fontId)
        element.dataset.vtxNickFont = fontId;
    else
        delete element.dataset.vtxNickFont;
}

function applyPlayerNickStyle(element, player) {
    if (!element || !player || typeof player !== 'object')
        return;
    const signedIn = window.vtxCurrentPlayer;
    const name = (typeof player.username === 'string' && player.username.trim()) || currentNickName(element) ||
        (signedIn && typeof signedIn.username === 'string' ? signedIn.username.trim() : '');
    if (!name)
        return;
    try {
        const effect = resolveNickEffect(player);
        const stops = resolveNickPrismStops(player);
        const styleOptions = {};
        if (effect === 'gradient' && stops && stops.length >= 2)
            styleOptions.gradientStops = stops;
        if (effect === 'gummy' && stops)
            styleOptions.gummyStops = stops;
        applyNickColor(element, resolveNickColor(player), effect, resolveNickFont(player),
            effect === 'prism' ? resolveNickPrismGradient(player) : undefined, name, styleOptions);
    } catch (error) {
        console.warn('applyPlayerNickStyle failed:', error);
        if (!element.textContent)
            element.textContent = name;
    }
}

function applySelfNickColor(player) {
    let record = player || window.vtxCurrentPlayer;
    if (!record || typeof record !== 'object')
        return;
    if (!record.username && window.vtxCurrentPlayer && window.vtxCurrentPlayer.username)
        record = { ...record, username: window.vtxCurrentPlayer.username };
    for (const id of ['profileNick', 'homeProfileNick', 'walletName']) {
        const element = document.getElementById(id);
        if (!element)
            continue;
        applyPlayerNickStyle(element, record);
        if (!element.textContent && record.username)
            element.textContent = String(record.username);
    }
    // A refresh that lands while the player tries styles in the picker (the profile or the player
    // record arriving late) keeps the style being tried on these nicks; closing the picker restores
    // the stored one.
    if (nickColorState.open)
        applyNickColorDraftPreview();
}

// The player's own nicks follow the signed-in record's name and style.
const SELF_NICK_FIELDS = ['username', 'nick_color', 'nick_effect', 'nick_font', 'nick_prism_stops'];
window.VTX.module('player').onPlayerChange((player, change) => {
    if (player && change.touches(...SELF_NICK_FIELDS))
        applySelfNickColor(player);
});

// The palette and structure functions live on the namespace only, not on window.
for (const [name, value] of Object.entries({
    DISCORD_NICK_FONTS, DEFAULT_PRISM_STOPS, DEFAULT_PRISM_GRADIENT, normalizeDiscordNickFontId,
    resolveDiscordNickFontMeta, applyDiscordNickFontClasses, clearDiscordNickFontClasses, isDiscordNickFontClass,
    deriveDiscordNickPalette, applyDiscordNickEffect, clearDiscordNickStructure, buildDiscordNickPreview,
    buildPrismGradientFromStops, normalizePrismStops, buildGradientCssFromStops, buildGummyStopsFromHex,
}))
    window.VTX.export(name, value, { legacy: false, module: 'cosmetics' });
