/* cosmetics: the nick style picker. */
// The player chooses a font, an effect and a colour (or colour stops), sees them live on three
// preview cards and on their own nick elements, and applies them. Trying styles is free: the
// locked parts of the draft are bought only on "Aplicar", each after its own confirmation, and
// then the style is saved. Closing in any other way puts the stored style back.

const NICK_UNLOCK_PRICE_DEFAULT = 250;
const NICK_COLOR_UNLOCK_PRICE_DEFAULT = 500;
const NICK_GRADIENT_UNLOCK_PRICE_DEFAULT = 800;
const NICK_GUMMY_UNLOCK_PRICE_DEFAULT = 800;
const NICK_PRISM_UNLOCK_PRICE_DEFAULT = 1000;
const NICK_COLOR_UNLOCK_KEY = 'color:custom';
const NICK_HEX_ERROR = 'Use uma cor hex válida (#RRGGBB).';

const NICK_EFFECTS = Object.freeze([
    { id: 'solid', label: 'Sólido', demo: '#e2e8f0' },
    { id: 'gradient', label: 'Gradiente', demo: '#f59e0b' },
    { id: 'neon', label: 'Neon', demo: '#c084fc' },
    { id: 'cartoon', label: 'Desenho', demo: '#f43f5e' },
    { id: 'pop', label: 'Pop', demo: '#10b981' },
    { id: 'gummy', label: 'Gummy', demo: '#f472b6' },
    { id: 'prism', label: 'Prism', demo: '#ffffff' },
]);
const OWN_COLOR_EFFECTS = new Set(['gradient', 'gummy', 'prism']);

const NICK_PALETTE = Object.freeze(['#EC4899', '#EF4444', '#F97316', '#F59E0B', '#EAB308', '#84CC16', '#10B981',
    '#14B8A6', '#06B6D4', '#38BDF8', '#3B82F6', '#6366F1', '#8B5CF6', '#A855F7', '#D946EF', '#FFFFFF']);

const PRISM_PRESETS = Object.freeze([
    { id: 'rainbow', name: 'Rainbow', gradient: DEFAULT_PRISM_GRADIENT, stops: DEFAULT_PRISM_STOPS },
    { id: 'sunset', name: 'Sunset', colors: ['#ff007f', '#ff5500', '#ffd700', '#ff007f'],
        stops: ['#ff007f', '#ff5500', '#ff8800', '#ffbb00', '#ffd700'] },
    { id: 'fire', name: 'Fire', colors: ['#ff0000', '#ff6600', '#ffff00', '#ff0000'],
        stops: ['#ff0000', '#ff3300', '#ff6600', '#ffaa00', '#ffff00'] },
    { id: 'pastel', name: 'Pastel', colors: ['#a78bfa', '#38bdf8', '#f472b6', '#a78bfa'],
        stops: ['#a78bfa', '#818cf8', '#38bdf8', '#fb7185', '#f472b6'] },
    { id: 'cyber', name: 'Cyber', colors: ['#06b6d4', '#3b82f6', '#8b5cf6', '#06b6d4'],
        stops: ['#06b6d4', '#0ea5e9', '#3b82f6', '#6366f1', '#8b5cf6'] },
    { id: 'citrus', name: 'Citrus', colors: ['#84cc16', '#eab308', '#ef4444', '#84cc16'],
        stops: ['#84cc16', '#a3e635', '#eab308', '#f97316', '#ef4444'] },
].map((p) => Object.freeze({ ...p, gradient: p.gradient || `linear-gradient(90deg, ${p.colors.join(', ')})` })));

const GRADIENT_PRESETS = Object.freeze([
    { id: 'aqua-sand', name: 'Aqua & Areia', stops: ['#14b8a6', '#fbbf7d'] },
    { id: 'sunset', name: 'Sunset', stops: ['#f97316', '#ec4899'] },
    { id: 'fire', name: 'Fire', stops: ['#ef4444', '#facc15'] },
    { id: 'mint', name: 'Mint', stops: ['#10b981', '#a7f3d0'] },
    { id: 'ocean', name: 'Ocean', stops: ['#06b6d4', '#6366f1'] },
    { id: 'berry', name: 'Berry', stops: ['#a855f7', '#f472b6'] },
]);

const GUMMY_PRESETS = Object.freeze([
    { id: 'pastel', name: 'Pastel', stops: ['#fbcfe8', '#bfdbfe', '#bbf7d0', '#fde68a', '#c4b5fd'] },
    { id: 'candy', name: 'Candy', stops: ['#f472b6', '#fb7185', '#fda4af', '#f9a8d4', '#e879f9'] },
    { id: 'peach', name: 'Peach', stops: ['#fb923c', '#fdba74', '#fcd34d', '#fde68a', '#f97316'] },
    { id: 'lime', name: 'Lime', stops: ['#84cc16', '#a3e635', '#bef264', '#d9f99d', '#4ade80'] },
    { id: 'aqua', name: 'Aqua', stops: ['#22d3ee', '#38bdf8', '#60a5fa', '#818cf8', '#2dd4bf'] },
    { id: 'violet', name: 'Violet', stops: ['#a78bfa', '#8b5cf6', '#c084fc', '#e879f9', '#6366f1'] },
]);

const nickColorState = {
    open: false,
    opening: false,
    draft: null,
    draftEffect: null,
    draftFont: null,
    prismStops: [...PRISM_PRESETS[0].stops],
    prismGradient: PRISM_PRESETS[0].gradient,
    prismPreset: 'rainbow',
    gradientStops: [...GRADIENT_PRESETS[0].stops],
    gradientCss: buildGradientCssFromStops(GRADIENT_PRESETS[0].stops),
    gradientPreset: 'aqua-sand',
    gummyStops: [...GUMMY_PRESETS[0].stops],
    gummyPreset: 'pastel',
    gummyCustomHue: 320,
    gummySpectrumOpen: false,
    saving: false,
    purchasing: false,
    ownedKeys: new Set(),
    unlockPrice: NICK_UNLOCK_PRICE_DEFAULT,
    prismUnlockPrice: NICK_PRISM_UNLOCK_PRICE_DEFAULT,
    gradientUnlockPrice: NICK_GRADIENT_UNLOCK_PRICE_DEFAULT,
    gummyUnlockPrice: NICK_GUMMY_UNLOCK_PRICE_DEFAULT,
    colorUnlockPrice: NICK_COLOR_UNLOCK_PRICE_DEFAULT,
    staffBypass: false,
    initialSnapshot: null,
    returnFocus: null,
};

const nickEl = (id) => document.getElementById(id);

// ---- colours of the draft ----

// "": the default colour; a valid colour in lower case; null: not a colour.
function normalizeNickHexInput(text) {
    const trimmed = String(text ?? '').trim();
    if (!trimmed)
        return '';
    const withHash = trimmed.startsWith('#') ? trimmed : `#${trimmed}`;
    return NICK_COLOR_PATTERN.test(withHash) ? withHash.toLowerCase() : null;
}

function draftColorInvalid() {
    return nickColorState.draft !== null && normalizeNickHexInput(nickColorState.draft) === null;
}

function effectiveDraftColor() {
    const value = nickColorState.draft === null ? '' : normalizeNickHexInput(nickColorState.draft);
    return value ? value : null;
}

function draftHasOwnColors() {
    return OWN_COLOR_EFFECTS.has(nickColorState.draftEffect);
}

function previewNickColor() {
    if (nickColorState.draftEffect === 'gradient')
        return nickColorState.gradientStops[0] || null;
    if (nickColorState.draftEffect === 'gummy') {
        const stops = nickColorState.gummyStops;
        return stops[2] || stops[stops.length - 1] || null;
    }
    return effectiveDraftColor();
}

function draftStops() {
    if (nickColorState.draftEffect === 'prism')
        return [...nickColorState.prismStops];
    if (nickColorState.draftEffect === 'gradient')
        return [...nickColorState.gradientStops];
    if (nickColorState.draftEffect === 'gummy')
        return [...nickColorState.gummyStops];
    return null;
}

function nickDraftSnapshot() {
    const raw = nickColorState.draft;
    const normalised = raw === null ? '' : normalizeNickHexInput(raw);
    return JSON.stringify([normalised === null ? raw : normalised, nickColorState.draftEffect, nickColorState.draftFont,
        draftHasOwnColors() ? draftStops() : null]);
}

function hueOfColor(color) {
    if (!isNickColor(color))
        return 320;
    const [h, s] = hexToHsl(color.toLowerCase());
    return s === 0 ? 0 : h;
}

// ---- unlocks ----

function fontUnlocked(fontId) {
    return nickColorState.staffBypass || !fontId || nickColorState.ownedKeys.has(`font:${fontId}`);
}

function effectUnlocked(effectId) {
    return nickColorState.staffBypass || !effectId || effectId === 'solid' || nickColorState.ownedKeys.has(`effect:${effectId}`);
}

function customColorsUnlocked() {
    return nickColorState.staffBypass || nickColorState.ownedKeys.has(NICK_COLOR_UNLOCK_KEY);
}

function colorUnlockRequired() {
    return !draftHasOwnColors() && effectiveDraftColor() !== null && !customColorsUnlocked();
}

function priceOr(value, fallback) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? n : fallback;
}

function nickUnlockPrice(kind, id) {
    if (kind === 'color')
        return priceOr(nickColorState.colorUnlockPrice, NICK_COLOR_UNLOCK_PRICE_DEFAULT);
    if (kind === 'effect' && id === 'prism')
        return priceOr(nickColorState.prismUnlockPrice, NICK_PRISM_UNLOCK_PRICE_DEFAULT);
    if (kind === 'effect' && id === 'gradient')
        return priceOr(nickColorState.gradientUnlockPrice, NICK_GRADIENT_UNLOCK_PRICE_DEFAULT);
    if (kind === 'effect' && id === 'gummy')
        return priceOr(nickColorState.gummyUnlockPrice, NICK_GUMMY_UNLOCK_PRICE_DEFAULT);
    return priceOr(nickColorState.unlockPrice, NICK_UNLOCK_PRICE_DEFAULT);
}

async function loadNickUnlocks() {
    const answer = await bridgeInvoke('player_nick_unlocks');
    const a = answer && typeof answer === 'object' ? answer : {};
    nickColorState.ownedKeys = new Set(Array.isArray(a.owned_keys) ? a.owned_keys.map(String) : []);
    nickColorState.unlockPrice = priceOr(a.price, NICK_UNLOCK_PRICE_DEFAULT);
    nickColorState.prismUnlockPrice = priceOr(a.prism_price, NICK_PRISM_UNLOCK_PRICE_DEFAULT);
    nickColorState.gradientUnlockPrice = priceOr(a.gradient_price, NICK_GRADIENT_UNLOCK_PRICE_DEFAULT);
    nickColorState.gummyUnlockPrice = priceOr(a.gummy_price, NICK_GUMMY_UNLOCK_PRICE_DEFAULT);
    nickColorState.colorUnlockPrice = priceOr(a.color_price, NICK_COLOR_UNLOCK_PRICE_DEFAULT);
    nickColorState.staffBypass = a.staff_bypass === true;
    refreshNickColorSection();
}

function fontLabel(fontId) {
    const font = DISCORD_NICK_FONTS.find((f) => f.id === fontId);
    return font ? font.label : 'Fonte';
}

function effectLabel(effectId) {
    return NICK_EFFECT_LABELS[effectId] || 'Efeito';
}

function joinUnlockLabels(labels) {
    if (!labels.length)
        return 'Estilo do nick';
    if (labels.length === 1)
        return labels[0];
    return `${labels.slice(0, -1).join(', ')} e ${labels[labels.length - 1]}`;
}

function playerCash() {
    const cash = Number(window.vtxCurrentPlayer && window.vtxCurrentPlayer.cash);
    return Number.isFinite(cash) ? cash : 0;
}

function showNickInsufficientFunds(labels, total) {
    const modal = nickEl('modal');
    if (modal && modal.parentElement !== document.body)
        document.body.appendChild(modal);
    const label = joinUnlockLabels(labels);
    showCosmeticInsufficientFunds({ id: `nick-unlock:${label}`, name: label, price: total });
}

function confirmNickUnlock(label, price) {
    return askInSharedModal({
        title: 'Desbloquear estilo',
        bodyHtml: `<p>Desbloquear <strong>${escapeCosmeticText(label)}</strong> para sua conta?</p>` +
            `<p class="nick-unlock-price-line">Preço: ${cashPriceHtml(price, 14)}</p>` +
            '<p class="nick-unlock-hint">O desbloqueio é só para sua conta e não pode ser presenteado.</p>',
        okText: 'Comprar',
        restoreOk: 'Confirmar',
    });
}

// An unlock the service refused: its `detail`, else its `message`.
function nickUnlockRefusal(answer) {
    if (!answer || typeof answer !== 'object' || answer.ok !== false)
        return null;
    return String(answer.detail || answer.message || 'Não foi possível desbloquear o estilo.');
}

// Buys one unlock: true when bought. `options.checked` says the caller checked the balance;
// `options.throwOnError` hands a refusal or a failed call on (the apply path shows it).
async function tryPurchaseNickUnlock(kind, itemId, label, options) {
    const opts = options || {};
    if (nickColorState.purchasing)
        return false;
    nickColorState.purchasing = true;
    refreshNickSaveButton();
    try {
        const price = nickUnlockPrice(kind, itemId);
        if (!opts.checked && playerCash() < price) {
            showNickInsufficientFunds([label], price);
            return false;
        }
        if (!(await confirmNickUnlock(label, price)))
            return false;
        if (playerCash() < price) {
            showNickInsufficientFunds([label], price);
            return false;
        }
        let answer;
        try {
            answer = await bridgeInvoke('player_purchase_nick_unlock', { kind, itemId: itemId ?? null });
        } catch (error) {
            if (opts.throwOnError)
                throw error;
            showToast(window.VTX.errorText(error) || 'Não foi possível desbloquear o estilo.', 'error');
            return false;
        }
        const refusal = nickUnlockRefusal(answer);
        if (refusal) {
            if (opts.throwOnError)
                throw new Error(refusal);
            showToast(refusal, 'error');
            return false;
        }
        if (answer && Number.isFinite(Number(answer.cash)) && answer.cash !== null)
            cosmeticsPlayers.patchPlayer({ cash: Number(answer.cash) }, 'nick_unlock');
        await loadNickUnlocks().catch((error) => console.warn('nick unlocks:', error));
        buildNickFontGrid();
        buildNickEffectGrid();
        refreshNickColorSection();
        showToast('Estilo desbloqueado!', 'success');
        return true;
    } finally {
        nickColorState.purchasing = false;
        refreshNickSaveButton();
    }
}

function nickPriceBadge(kind, itemId, label) {
    const price = nickUnlockPrice(kind, itemId);
    const badge = document.createElement('span');
    badge.className = 'nick-unlock-badge wallet-cash nick-unlock-badge--buyable';
    badge.tabIndex = 0;
    badge.setAttribute('role', 'button');
    badge.setAttribute('aria-label', `${price} Cash`);
    badge.title = `Comprar ${label} por ${price} Cash`;
    const coin = document.createElement('img');
    coin.src = 'assets/cash-coin.png';
    coin.alt = '';
    coin.width = 10;
    coin.height = 10;
    const amount = document.createElement('span');
    const formatted = cosmeticsFriends.formatCashBalance(price);
    amount.textContent = typeof formatted === 'string' ? formatted : String(price);
    badge.append(coin, amount);
    const buy = (event) => {
        event.preventDefault();
        event.stopPropagation();
        tryPurchaseNickUnlock(kind, itemId, label).catch((error) => console.warn('nick unlock:', error));
    };
    badge.addEventListener('click', buy);
    badge.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ')
            buy(event);
    });
    return badge;
}

// ---- building the controls ----

function buildNickFontGrid() {
    const grid = nickEl('nickFontGrid');
    if (!grid)
        return;
    grid.replaceChildren();
    for (const font of DISCORD_NICK_FONTS) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = `nick-font-btn dnsFont_vtx${font.className ? ` ${font.className}` : ''}`;
        button.dataset.fontId = font.id || 'default';
        button.title = font.label;
        button.setAttribute('aria-label', font.label);
        const sample = document.createElement('span');
        sample.className = 'nick-font-sample';
        sample.textContent = font.sample;
        button.appendChild(sample);
        if (!fontUnlocked(font.id)) {
            button.classList.add('is-locked');
            button.appendChild(nickPriceBadge('font', font.id, font.label));
        }
        button.addEventListener('click', () => {
            nickColorState.draftFont = font.id;
            applyNickColorDraftPreview();
        });
        grid.appendChild(button);
    }
}

function effectPreviewOptions() {
    return {
        prismGradient: nickColorState.prismGradient,
        gradientStops: nickColorState.gradientStops,
        gummyStops: nickColorState.gummyStops,
    };
}

function buildNickEffectGrid() {
    const grid = nickEl('nickEffectGrid');
    if (!grid)
        return;
    grid.replaceChildren();
    for (const effect of NICK_EFFECTS) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'nick-effect-btn';
        button.dataset.effectId = effect.id;
        button.title = effect.label;
        button.setAttribute('aria-label', effect.label);
        try {
            button.appendChild(buildDiscordNickPreview(effect.label, effect.id, effect.demo, effectPreviewOptions()));
        } catch (_) {
            button.textContent = effect.label;
        }
        if (!effectUnlocked(effect.id)) {
            button.classList.add('is-locked');
            button.appendChild(nickPriceBadge('effect', effect.id, effect.label));
        }
        button.addEventListener('click', () => {
            nickColorState.draftEffect = effect.id === 'solid' ? null : effect.id;
            applyNickColorDraftPreview();
        });
        grid.appendChild(button);
    }
}

function buildNickPalette() {
    const grid = nickEl('nickPaletteGrid');
    if (!grid)
        return;
    grid.replaceChildren();
    for (const color of NICK_PALETTE) {
        const swatch = document.createElement('button');
        swatch.type = 'button';
        swatch.className = 'nick-palette-swatch';
        swatch.dataset.color = color;
        swatch.setAttribute('aria-label', `Cor ${color}`);
        swatch.style.setProperty('--swatch-color', color);
        swatch.addEventListener('click', () => {
            nickColorState.draft = color.toLowerCase();
            applyNickColorDraftPreview();
        });
        grid.appendChild(swatch);
    }
}

function presetButton(className, preset, active, background, onPick) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = className;
    button.classList.toggle('active', active);
    button.title = preset.name;
    button.setAttribute('aria-label', preset.name);
    button.style.setProperty('--preset-gradient', background);
    const name = document.createElement('span');
    name.textContent = preset.name;
    button.appendChild(name);
    if (active) {
        const check = document.createElement('span');
        check.className = 'nick-preset-check';
        check.textContent = '✓';
        button.appendChild(check);
    }
    button.addEventListener('click', onPick);
    return button;
}

function stopPin(className, title, value, onChange) {
    const pin = document.createElement('input');
    pin.type = 'color';
    pin.className = className;
    pin.title = title;
    pin.setAttribute('aria-label', title);
    pin.value = isNickColor(value) ? value : '#ffffff';
    pin.addEventListener('input', () => onChange(pin.value.toLowerCase()));
    return pin;
}

function prismGradientOf(stops) {
    return `linear-gradient(90deg, ${[...stops, stops[0]].join(', ')})`;
}

function buildNickPrismControls() {
    const row = nickEl('nickPrismStopsRow');
    const presets = nickEl('nickPrismPresetsGrid');
    const track = nickEl('nickPrismGradientTrack');
    if (track)
        track.style.setProperty('--track-gradient', nickColorState.prismGradient);
    if (row) {
        row.replaceChildren();
        nickColorState.prismStops.forEach((stop, i) => {
            row.appendChild(stopPin('nick-prism-pin', `Cor ${i + 1}`, stop, (value) => {
                nickColorState.prismStops[i] = value;
                nickColorState.prismPreset = null;
                nickColorState.prismGradient = prismGradientOf(nickColorState.prismStops);
                buildNickPrismControls();
                applyNickColorDraftPreview();
            }));
        });
    }
    if (presets) {
        presets.replaceChildren();
        for (const preset of PRISM_PRESETS) {
            presets.appendChild(presetButton('nick-prism-preset-btn', preset, nickColorState.prismPreset === preset.id,
                preset.gradient, () => {
                    nickColorState.prismPreset = preset.id;
                    nickColorState.prismStops = [...preset.stops];
                    nickColorState.prismGradient = preset.gradient;
                    buildNickPrismControls();
                    applyNickColorDraftPreview();
                }));
        }
    }
}

function buildNickGradientControls() {
    const row = nickEl('nickGradientStopsRow');
    const presets = nickEl('nickGradientPresetsGrid');
    const track = nickEl('nickGradientTrack');
    if (track && nickColorState.gradientCss)
        track.style.setProperty('--track-gradient', nickColorState.gradientCss);
    if (row) {
        row.replaceChildren();
        ['Cor inicial', 'Cor final'].forEach((title, i) => {
            row.appendChild(stopPin('nick-gradient-pin', title, nickColorState.gradientStops[i], (value) => {
                nickColorState.gradientStops[i] = value;
                nickColorState.gradientPreset = null;
                nickColorState.gradientCss = buildGradientCssFromStops(nickColorState.gradientStops);
                buildNickGradientControls();
                applyNickColorDraftPreview();
            }));
        });
    }
    if (presets) {
        presets.replaceChildren();
        for (const preset of GRADIENT_PRESETS) {
            presets.appendChild(presetButton('nick-gradient-preset-btn', preset, nickColorState.gradientPreset === preset.id,
                buildGradientCssFromStops(preset.stops), () => {
                    nickColorState.gradientPreset = preset.id;
                    nickColorState.gradientStops = [...preset.stops];
                    nickColorState.gradientCss = buildGradientCssFromStops(preset.stops);
                    buildNickGradientControls();
                    applyNickColorDraftPreview();
                }));
        }
    }
}

function applyGummyHue(hue) {
    const h = Math.min(360, Math.max(0, Number(hue) || 0));
    nickColorState.gummyCustomHue = h;
    nickColorState.gummyStops = buildGummyStopsFromHex(hslToHex(h, 0.88, 0.56));
    placeGummyPin();
    applyNickColorDraftPreview();
}

function placeGummyPin() {
    const track = nickEl('nickGummySpectrumTrack');
    const pin = nickEl('nickGummySpectrumPin');
    const hue = nickColorState.gummyCustomHue;
    if (track)
        track.value = String(Math.round(hue));
    if (pin) {
        pin.style.setProperty('--pin-left', `${(hue / 360) * 100}%`);
        pin.style.setProperty('--pin-color', nickColorState.gummyStops[2] || '#f472b6');
    }
}

function buildNickGummyControls() {
    const wrap = nickEl('nickGummySpectrumWrap');
    if (wrap)
        wrap.classList.toggle('hidden', !nickColorState.gummySpectrumOpen);
    placeGummyPin();
    const row = nickEl('nickGummyPresetsRow');
    if (!row)
        return;
    row.replaceChildren();
    const custom = document.createElement('button');
    custom.type = 'button';
    custom.id = 'nickGummyCustomBtn';
    custom.className = 'nick-gummy-preset-btn nick-gummy-custom-btn';
    custom.classList.toggle('active', nickColorState.gummyPreset === 'custom');
    custom.title = 'Cor personalizada';
    custom.setAttribute('aria-label', 'Cor personalizada');
    custom.innerHTML = '<svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
        'aria-hidden="true"><path d="M4 20h4L19 9l-4-4L4 16v4z"/></svg>';
    custom.addEventListener('click', () => {
        nickColorState.gummySpectrumOpen = true;
        nickColorState.gummyPreset = 'custom';
        const stops = nickColorState.gummyStops;
        nickColorState.gummyCustomHue = hueOfColor(stops[2] || stops[0]);
        buildNickGummyControls();
        applyGummyHue(nickColorState.gummyCustomHue);
    });
    row.appendChild(custom);
    for (const preset of GUMMY_PRESETS) {
        row.appendChild(presetButton('nick-gummy-preset-btn', preset, nickColorState.gummyPreset === preset.id,
            `linear-gradient(180deg, ${preset.stops.join(', ')})`, () => {
                nickColorState.gummyPreset = preset.id;
                nickColorState.gummyStops = [...preset.stops];
                nickColorState.gummySpectrumOpen = false;
                buildNickGummyControls();
                applyNickColorDraftPreview();
            }));
    }
}

function buildNickPreviewCards() {
    const player = window.vtxCurrentPlayer || {};
    const name = player.username ? String(player.username) : 'Jogador';
    for (const id of ['nickPreviewName', 'nickPreviewChatNick', 'nickPreviewFriendNick']) {
        const el = nickEl(id);
        if (el) {
            clearDiscordNickStructure(el);
            el.textContent = name;
        }
    }
    vtxSetText('nickPreviewHandle', `@${name.toLowerCase()}`);
    vtxSetText('nickPreviewRoleBadge', `⚡ ${player.role ? String(player.role).toUpperCase() : 'VIP'}`);
    const badges = nickEl('nickPreviewBadges');
    if (badges)
        badges.innerHTML = Array.isArray(player.badges) && player.badges.length
            ? renderPlayerBadgesHtml(player.badges, { variant: 'discord' }) : '';
    for (const id of ['nickPreviewAvatar', 'nickPreviewChatAvatar', 'nickPreviewFriendAvatar']) {
        const el = nickEl(id);
        if (el && typeof setPlayerAvatarEl === 'function')
            setPlayerAvatarEl(el, player.uuid, name, { variant: 'head' });
    }
    // The equipped banner and frame show on the preview card too.
    applyBannerCosmetic(nickEl('nickPreviewBanner'), cosmeticRegistry.extractCosmeticData(cosmeticsState.mine.banner));
    applyFrameCosmetic(nickEl('nickPreviewAvatar'), cosmeticRegistry.extractCosmeticData(cosmeticsState.mine.frame));
}

// ---- the preview ----

function refreshNickColorSection() {
    const section = nickEl('nickColorSection');
    if (!section)
        return;
    const effect = nickColorState.draftEffect;
    section.classList.toggle('nick-section--prism', effect === 'prism');
    section.classList.toggle('nick-section--gradient', effect === 'gradient');
    section.classList.toggle('nick-section--gummy', effect === 'gummy');
    const title = section.querySelector('.nick-color-picker-section-title');
    if (title) {
        title.textContent = effect === 'prism' ? 'Cores do Prism' : effect === 'gradient' ? 'Cores do Gradiente'
            : effect === 'gummy' ? 'Cores do Gummy' : 'Escolha cor';
    }
    const host = nickEl('nickColorSectionBadge');
    if (host) {
        host.replaceChildren();
        const locked = !draftHasOwnColors() && !customColorsUnlocked();
        host.classList.toggle('hidden', !locked);
        if (locked)
            host.appendChild(nickPriceBadge('color', null, 'Cores personalizadas'));
    }
}

function refreshNickSaveButton() {
    const save = nickEl('nickColorSave');
    if (!save)
        return;
    const blocked = nickColorState.opening || nickColorState.saving || nickColorState.purchasing ||
        nickDraftSnapshot() === nickColorState.initialSnapshot || (!draftHasOwnColors() && draftColorInvalid());
    save.disabled = blocked;
    save.textContent = nickColorState.saving ? 'Aplicando...' : 'Aplicar';
}

function setNickError(text) {
    const line = nickEl('nickColorError');
    if (line)
        line.textContent = text || '';
}

function applyNickColorDraftPreview() {
    if (!nickColorState.open)
        return;
    if (!draftColorInvalid())
        setNickError('');
    const effect = nickColorState.draftEffect;
    const player = window.vtxCurrentPlayer || {};
    const name = player.username ? String(player.username) : 'Jogador';
    const color = previewNickColor();
    const styleOptions = {
        gradientStops: effect === 'gradient' ? nickColorState.gradientStops : undefined,
        gummyStops: effect === 'gummy' ? nickColorState.gummyStops : undefined,
    };
    for (const id of ['nickPreviewName', 'nickPreviewChatNick', 'nickPreviewFriendNick', 'profileNick', 'homeProfileNick', 'walletName']) {
        const el = nickEl(id);
        if (el)
            applyNickColor(el, color, effect, nickColorState.draftFont,
                effect === 'prism' ? nickColorState.prismGradient : undefined, name, styleOptions);
    }
    nickEl('nickStandardColorWrap')?.classList.toggle('hidden', draftHasOwnColors());
    nickEl('nickPrismColorWrap')?.classList.toggle('hidden', effect !== 'prism');
    nickEl('nickGradientColorWrap')?.classList.toggle('hidden', effect !== 'gradient');
    nickEl('nickGummyColorWrap')?.classList.toggle('hidden', effect !== 'gummy');
    if (!draftHasOwnColors()) {
        const shown = color || '#ffffff';
        nickEl('nickActiveSwatch')?.style.setProperty('--swatch-color', shown);
        const wheel = nickEl('nickColorWheel');
        if (wheel)
            wheel.value = shown;
        const hex = nickEl('nickColorHex');
        if (hex && document.activeElement !== hex)
            hex.value = color ? color.toUpperCase() : '#FFFFFF';
        for (const swatch of document.querySelectorAll('#nickPaletteGrid .nick-palette-swatch'))
            swatch.classList.toggle('active', swatch.dataset.color.toLowerCase() === shown);
    }
    for (const button of document.querySelectorAll('#nickFontGrid .nick-font-btn')) {
        const active = button.dataset.fontId === (nickColorState.draftFont || 'default');
        button.classList.toggle('active', active);
        button.setAttribute('aria-pressed', active ? 'true' : 'false');
    }
    for (const button of document.querySelectorAll('#nickEffectGrid .nick-effect-btn')) {
        const active = button.dataset.effectId === (effect || 'solid');
        button.classList.toggle('active', active);
        button.setAttribute('aria-pressed', active ? 'true' : 'false');
    }
    refreshNickColorSection();
    refreshNickSaveButton();
}

// ---- opening and closing ----

function ensureNickColorPickerPortal() {
    const picker = nickEl('nickColorPicker');
    if (picker && picker.parentElement !== document.body)
        document.body.appendChild(picker);
    return picker;
}

function takeStoredNickStyle() {
    const player = window.vtxCurrentPlayer || {};
    nickColorState.draft = resolveNickColor(player);
    nickColorState.draftEffect = resolveNickEffect(player);
    nickColorState.draftFont = resolveNickFont(player);
    const stops = resolveNickPrismStops(player);
    const effect = nickColorState.draftEffect;
    if (effect === 'prism') {
        if (stops) {
            nickColorState.prismStops = [...stops];
            nickColorState.prismGradient = buildPrismGradientFromStops(stops);
            nickColorState.prismPreset = null;
        } else {
            nickColorState.prismStops = [...PRISM_PRESETS[0].stops];
            nickColorState.prismGradient = PRISM_PRESETS[0].gradient;
            nickColorState.prismPreset = 'rainbow';
        }
    } else if (effect === 'gradient') {
        if (stops && stops.length >= 2) {
            nickColorState.gradientStops = stops.slice(0, 2);
            nickColorState.gradientPreset = null;
        } else {
            nickColorState.gradientStops = [...GRADIENT_PRESETS[0].stops];
            nickColorState.gradientPreset = 'aqua-sand';
        }
        nickColorState.gradientCss = buildGradientCssFromStops(nickColorState.gradientStops);
    } else if (effect === 'gummy') {
        if (stops) {
            nickColorState.gummyStops = [...stops];
            nickColorState.gummyPreset = 'custom';
            nickColorState.gummyCustomHue = hueOfColor(stops[2] || stops[0]);
            nickColorState.gummySpectrumOpen = true;
        } else {
            nickColorState.gummyStops = [...GUMMY_PRESETS[0].stops];
            nickColorState.gummyPreset = 'pastel';
            nickColorState.gummyCustomHue = hueOfColor(GUMMY_PRESETS[0].stops[2]);
            nickColorState.gummySpectrumOpen = false;
        }
    }
}

async function openNickColorPicker() {
    if (!canUseNickColor()) {
        showToast('Faça login para personalizar o nick.', 'error');
        return;
    }
    const picker = ensureNickColorPickerPortal();
    if (!picker) {
        console.warn('nick style picker missing from the page');
        return;
    }
    if (nickColorState.open || nickColorState.opening)
        return;
    nickColorState.opening = true;
    nickColorState.returnFocus = document.activeElement;
    refreshNickSaveButton();
    try {
        await loadNickUnlocks();
        takeStoredNickStyle();
        nickColorState.initialSnapshot = nickDraftSnapshot();
        nickColorState.open = true;
        buildNickFontGrid();
        buildNickEffectGrid();
        buildNickPalette();
        buildNickPrismControls();
        buildNickGradientControls();
        buildNickGummyControls();
        buildNickPreviewCards();
        nickColorState.opening = false;
        applyNickColorDraftPreview();
        picker.classList.remove('hidden');
        picker.setAttribute('aria-hidden', 'false');
        requestAnimationFrame(() => nickEl('nickColorPickerClose')?.focus());
    } catch (error) {
        nickColorState.open = false;
        console.error('openNickColorPicker failed:', error);
        showToast('Não foi possível abrir o editor de nick.', 'error');
    } finally {
        nickColorState.opening = false;
        refreshNickSaveButton();
    }
}

function closeNickColorPicker() {
    nickColorState.open = false;
    const picker = nickEl('nickColorPicker');
    if (picker) {
        picker.classList.add('hidden');
        picker.setAttribute('aria-hidden', 'true');
    }
    setNickError('');
    applySelfNickColor();
    const back = nickColorState.returnFocus;
    nickColorState.returnFocus = null;
    if (back && typeof back.focus === 'function' && document.contains(back))
        back.focus();
}

// ---- applying ----

function pendingNickUnlocks() {
    const pending = [];
    if (!fontUnlocked(nickColorState.draftFont))
        pending.push({ kind: 'font', id: nickColorState.draftFont, label: fontLabel(nickColorState.draftFont) });
    if (!effectUnlocked(nickColorState.draftEffect))
        pending.push({ kind: 'effect', id: nickColorState.draftEffect, label: effectLabel(nickColorState.draftEffect) });
    if (colorUnlockRequired())
        pending.push({ kind: 'color', id: null, label: 'Cores personalizadas' });
    return pending;
}

function savedOr(answer, member, sent) {
    return answer && typeof answer === 'object' && member in answer ? answer[member] : sent;
}

async function saveNickColorPicker() {
    if (nickColorState.saving || nickColorState.purchasing)
        return;
    if (!canUseNickColor()) {
        setNickError('Faça login para salvar o estilo do nick.');
        return;
    }
    let color;
    if (draftHasOwnColors()) {
        color = previewNickColor();
    } else {
        if (draftColorInvalid()) {
            setNickError(NICK_HEX_ERROR);
            return;
        }
        color = effectiveDraftColor();
    }
    nickColorState.saving = true;
    refreshNickSaveButton();
    setNickError('');
    try {
        const pending = pendingNickUnlocks();
        if (pending.length) {
            const total = pending.reduce((sum, unlock) => sum + nickUnlockPrice(unlock.kind, unlock.id), 0);
            if (playerCash() < total) {
                showNickInsufficientFunds(pending.map((unlock) => unlock.label), total);
                return;
            }
            for (const unlock of pending) {
                const bought = await tryPurchaseNickUnlock(unlock.kind, unlock.id, unlock.label, { throwOnError: true });
                if (!bought)
                    return;
            }
        }
        const payload = {
            nickColor: color || null,
            nickEffect: nickColorState.draftEffect || null,
            nickFont: nickColorState.draftFont || null,
            nickPrismStops: draftHasOwnColors() ? draftStops() : null,
        };
        const answer = await bridgeInvoke('player_update_nick_color', { payload });
        const saved = {
            nick_color: savedOr(answer, 'nick_color', payload.nickColor),
            nick_effect: savedOr(answer, 'nick_effect', payload.nickEffect),
            nick_font: savedOr(answer, 'nick_font', payload.nickFont),
            nick_prism_stops: savedOr(answer, 'nick_prism_stops', payload.nickPrismStops),
        };
        let fresh = null;
        try {
            fresh = await bridgeInvoke('auth_refresh_me');
        } catch (_) {
            fresh = null;
        }
        nickColorState.open = false;
        cosmeticsPlayers.replacePlayer({ ...(fresh && typeof fresh === 'object' ? fresh : cosmeticsPlayers.currentPlayer()),
            ...saved }, 'nick_style_saved');
        Promise.resolve(cosmeticsFriends.refreshFriends()).catch(() => {});
        cosmeticsStore.refreshTopDonators();
        cosmeticsStore.refreshRecentDonations();
        showToast('Estilo do nick atualizado!', 'success');
        closeNickColorPicker();
    } catch (error) {
        const text = window.VTX.errorText(error) || 'Falha ao salvar estilo do nick.';
        setNickError(text);
        showToast(text, 'error');
    } finally {
        nickColorState.saving = false;
        refreshNickSaveButton();
    }
}

// ---- binding ----

function nickFocusables() {
    const panel = document.querySelector('#nickColorPicker .nick-customizer-panel');
    if (!panel)
        return [];
    return [...panel.querySelectorAll('button, input, [tabindex]:not([tabindex="-1"])')]
        .filter((el) => !el.disabled && !el.closest('.hidden') && el.getClientRects().length > 0);
}

function onNickPickerKey(event) {
    if (!nickColorState.open || nickColorState.purchasing)
        return;
    if (event.key === 'Escape') {
        event.preventDefault();
        closeNickColorPicker();
        return;
    }
    if (event.key !== 'Tab')
        return;
    const list = nickFocusables();
    if (!list.length)
        return;
    const at = list.indexOf(document.activeElement);
    const next = event.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at < 0 || at === list.length - 1 ? 0 : at + 1);
    event.preventDefault();
    list[next].focus();
}

function bindOnce(element, key, bind) {
    if (!element || element.dataset[key] === '1')
        return;
    element.dataset[key] = '1';
    bind(element);
}

function bindNickColorPicker() {
    bindOnce(nickEl('nickColorPickerScrim'), 'vtxNickBound', (el) => el.addEventListener('click', () => closeNickColorPicker()));
    bindOnce(nickEl('nickColorSave'), 'vtxNickBound', (el) => el.addEventListener('click', () => saveNickColorPicker()));
    bindOnce(nickEl('nickFontReset'), 'vtxNickBound', (el) => el.addEventListener('click', () => {
        nickColorState.draftFont = null;
        applyNickColorDraftPreview();
    }));
    bindOnce(nickEl('nickEffectReset'), 'vtxNickBound', (el) => el.addEventListener('click', () => {
        nickColorState.draftEffect = null;
        applyNickColorDraftPreview();
    }));
    bindOnce(nickEl('nickColorReset'), 'vtxNickBound', (el) => el.addEventListener('click', () => {
        nickColorState.draft = null;
        applyNickColorDraftPreview();
    }));
    bindOnce(nickEl('nickColorWheel'), 'vtxNickBound', (el) => el.addEventListener('input', () => {
        nickColorState.draft = String(el.value).toLowerCase();
        applyNickColorDraftPreview();
    }));
    bindOnce(nickEl('nickColorHex'), 'vtxNickBound', (el) => el.addEventListener('input', () => {
        const value = normalizeNickHexInput(el.value);
        nickColorState.draft = value === null ? el.value : (value || null);
        if (value === null) {
            setNickError(NICK_HEX_ERROR);
            refreshNickSaveButton();
            return;
        }
        applyNickColorDraftPreview();
    }));
    const track = nickEl('nickGummySpectrumTrack');
    bindOnce(track, 'vtxNickBound', (el) => {
        el.addEventListener('input', () => applyGummyHue(el.value));
        el.addEventListener('pointerdown', (event) => {
            try {
                el.setPointerCapture(event.pointerId);
            } catch (_) {
                // Dragging still works inside the strip.
            }
        });
    });
    bindOnce(document.body, 'vtxNickKeys', () => document.addEventListener('keydown', onNickPickerKey));
}
