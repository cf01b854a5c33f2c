/* store: the market page, its filters and the balance every view shows. */
// The bundle runs in its own function scope; 99-exports.js publishes what others may call as
// VTX.module('store').name(...).

const { auth, chat, cosmetics, friends, gifts, miniAvatarSurfaces, shell } =
    window.VTX.modules({ onFailure: window.VTX.logFailure });
const registry = window.VTX.module('cosmeticRegistry');
const players = window.VTX.module('player');
const escapeHtml = window.VTX.escapeHtml;
const errorText = window.VTX.errorText;
const invoke = (cmd, args) => window.bridgeInvoke(cmd, args || {});
const el = (id) => document.getElementById(id);

const STORE_CATEGORY_META = Object.freeze({
    cosmetic: { label: 'Cosmético', accent: '#3ddc97' },
    vip: { label: 'Cargo VIP', accent: '#eab308' },
    package: { label: 'Pacote', accent: '#818cf8' },
    item: { label: 'Item', accent: '#f472b6' },
});
const STORE_DEFAULT_META = Object.freeze({ label: 'Produto', accent: '#3ddc97' });
const STORE_COSMETIC_KIND_META = Object.freeze({
    banner: { label: 'Fundo', accent: '#3ddc97' },
    frame: { label: 'Borda', accent: '#67e8f9' },
    nameplate: { label: 'Nameplate', accent: '#c084fc' },
});
const COSMETICS_CATALOG_LIMIT_MS = 12000;
const PROFILE_KINDS = ['banner', 'frame', 'nameplate'];

window.marketCatalog = [];
window.marketCategory = 'all';
window.marketCosmeticKind = 'all';
window.marketSort = 'price-asc';

// A call that counts as failed with `label` after `ms`; its late answer is dropped.
function withTimeLimit(promise, ms, label) {
    let timer = null;
    const limit = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(label)), ms);
    });
    return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// ── Cash ──────────────────────────────────────────────────────────────────────────────────────────

function finiteNumber(value, fallback) {
    const n = Number(value);
    return Number.isFinite(n) ? n : fallback;
}

function getPlayerCashBalance() {
    const player = players.currentPlayer();
    return player ? finiteNumber(player.cash, 0) : 0;
}

function canAffordStoreItem(price) {
    return getPlayerCashBalance() >= finiteNumber(price ?? 0, 0);
}

function storePageOpen() {
    return document.body.getAttribute('data-page') === 'store' && Boolean(el('marketGrid'));
}

function redrawOpenMarketGrid() {
    if (storePageOpen())
        renderMarketGrid();
}

// A balance the service answered becomes the signed-in player's, whose notice redraws its views
// (the title bar's, and the cards here, which hold what it buys). Without a signed-in player the
// views are drawn with it all the same.
function updateCashDisplays(cash) {
    const amount = finiteNumber(cash, 0);
    if (players.patchPlayer({ cash: amount }, 'cash'))
        return;
    friends.renderWalletCash(amount);
    redrawOpenMarketGrid();
}

players.onPlayerChange((player, change) => {
    if (player && change.touches('cash'))
        redrawOpenMarketGrid();
});

function cashText(amount) {
    return friends.has('formatCashBalance') ? friends.formatCashBalance(amount) : String(amount);
}

function cashPriceHtml(amount, size) {
    if (friends.has('formatCashPriceHtml'))
        return friends.formatCashPriceHtml(amount, size);
    return `<span class="cash-price-chip"><span class="cash-price-amount">${escapeHtml(amount)}</span></span>`;
}

// ── Items ─────────────────────────────────────────────────────────────────────────────────────────

function itemKind(item) {
    return registry.has('cosmeticKindFromItem') ? registry.cosmeticKindFromItem(item) : null;
}

function isCosmeticItem(item) {
    return String(item.category ?? '') === 'cosmetic' || Boolean(itemKind(item));
}

function ownedIds() {
    return players.ownedCosmeticIds();
}

// The cards' owned marks follow the owned set.
players.onOwnedCosmeticsChange(redrawOpenMarketGrid);

function isOwnedItem(item) {
    return Boolean(itemKind(item)) && ownedIds().has(String(item.id));
}

function getMarketItemTypeMeta(item) {
    const id = String(item?.id ?? '');
    let kind = String(item?.cosmetic_type ?? '').trim().toLowerCase();
    if (!kind)
        kind = PROFILE_KINDS.find((k) => id.startsWith(`${k}_`)) || '';
    if (Object.prototype.hasOwnProperty.call(STORE_COSMETIC_KIND_META, kind))
        return STORE_COSMETIC_KIND_META[kind];
    const category = String(item?.category ?? '');
    return Object.prototype.hasOwnProperty.call(STORE_CATEGORY_META, category) ? STORE_CATEGORY_META[category]
        : STORE_DEFAULT_META;
}

function findMarketItem(itemId) {
    return window.marketCatalog.find((item) => String(item.id) === String(itemId)) || null;
}

// The picture of an item: its icon, replaced by the cosmetics bundle's preview when that draws one.
function mountItemVisual(container, item) {
    container.innerHTML = window.renderStoreItemIconHtml(item);
    if (!itemKind(item) || !cosmetics.has('mountMarketCosmeticPreview'))
        return;
    const preview = document.createElement('div');
    preview.className = 'store-item-visual-preview';
    if (cosmetics.mountMarketCosmeticPreview(preview, item))
        container.replaceChildren(preview);
}

// ── Filters and order ─────────────────────────────────────────────────────────────────────────────

function visibleMarketItems() {
    const query = String(el('marketSearch')?.value ?? '').trim().toLowerCase();
    const category = window.marketCategory || 'all';
    const kind = window.marketCosmeticKind || 'all';
    const items = window.marketCatalog.filter((item) => {
        const cosmetic = isCosmeticItem(item);
        if (category === 'cosmetic') {
            if (!cosmetic)
                return false;
            if (PROFILE_KINDS.includes(kind) && itemKind(item) !== kind)
                return false;
        } else {
            if (cosmetic)
                return false;
            if (category !== 'all' && String(item.category ?? '') !== category)
                return false;
        }
        if (!query)
            return true;
        const terms = registry.has('getMarketSearchTerms') ? registry.getMarketSearchTerms(itemKind(item)) : '';
        return String(item.name ?? '').toLowerCase().includes(query) ||
            String(item.description ?? '').toLowerCase().includes(query) || terms.includes(query);
    });
    const collator = new Intl.Collator('pt-BR');
    const byOrder = {
        'price-desc': (a, b) => finiteNumber(b.price, 0) - finiteNumber(a.price, 0),
        name: (a, b) => collator.compare(String(a.name ?? ''), String(b.name ?? '')),
    }[window.marketSort] || ((a, b) => finiteNumber(a.price, 0) - finiteNumber(b.price, 0));
    return items
        .map((item, index) => ({ item, index }))
        .sort((a, b) => (Number(b.item.is_new === true) - Number(a.item.is_new === true)) ||
            byOrder(a.item, b.item) || a.index - b.index)
        .map((entry) => entry.item);
}

function updateMarketChrome() {
    const cosmetic = window.marketCategory === 'cosmetic';
    el('marketCosmeticKindGroup')?.classList.toggle('hidden', !cosmetic);
    el('marketCosmeticsBanner')?.classList.toggle('hidden', !cosmetic);
}

function markActive(selector, attribute, value) {
    for (const button of document.querySelectorAll(selector))
        button.classList.toggle('is-active', button.getAttribute(attribute) === value);
}

function setMarketCategory(category) {
    window.marketCategory = category ? String(category) : 'all';
    markActive('.market-category-btn', 'data-market-category', window.marketCategory);
    if (window.marketCategory !== 'cosmetic') {
        window.marketCosmeticKind = 'all';
        markActive('.market-filter-chip', 'data-market-kind', 'all');
    }
    updateMarketChrome();
    renderMarketGrid();
}

function setMarketCosmeticKind(kind, skipRedraw) {
    window.marketCosmeticKind = kind ? String(kind) : 'all';
    markActive('.market-filter-chip', 'data-market-kind', window.marketCosmeticKind);
    if (PROFILE_KINDS.includes(window.marketCosmeticKind) && window.marketCategory !== 'cosmetic') {
        window.marketCategory = 'cosmetic';
        markActive('.market-category-btn', 'data-market-category', 'cosmetic');
    }
    updateMarketChrome();
    if (!skipRedraw)
        renderMarketGrid();
}

// Whether it redrew the grid.
function updateMarketPurchaseGate() {
    const banner = el('marketGoldGateBanner');
    if (banner) {
        const gate = window.getMarketPurchaseGate ? window.getMarketPurchaseGate() : null;
        el('marketGoldGateTitle').textContent = gate ? gate.title : '';
        el('marketGoldGateText').textContent = gate ? gate.text : '';
        banner.classList.toggle('hidden', !gate);
    }
    if (!storePageOpen() || el('marketGrid').childElementCount === 0)
        return false;
    renderMarketGrid();
    return true;
}

// ── Grid ──────────────────────────────────────────────────────────────────────────────────────────

const GIFT_ICON = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
    'stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="3" y="8" ' +
    'width="18" height="4" rx="1"/><path d="M12 8v13M19 12v9H5v-9M7.5 8a2.5 2.5 0 0 1 0-5C11 3 12 8 12 8s1-5 ' +
    '4.5-5a2.5 2.5 0 0 1 0 5"/></svg>';

function marketCardHtml(item, index) {
    const meta = getMarketItemTypeMeta(item);
    const kind = itemKind(item);
    const name = String(item.name ?? '');
    const badges = (kind && item.is_new === true ? '<span class="store-new-badge">NOVO</span>' : '') +
        (isOwnedItem(item) ? '<span class="store-owned-badge">POSSUÍDO</span>' : '');
    return `<article class="store-item-card${isCosmeticItem(item) ? ' store-item-card--cosmetic' : ''}" ` +
        `data-market-index="${index}">` +
        `<div class="store-item-accent" style="background:${meta.accent};box-shadow:0 0 8px ${meta.accent}40"></div>` +
        `<div class="store-item-head"><span class="store-item-cat" style="color:${meta.accent}">` +
        `${escapeHtml(meta.label)}</span>${badges}<h3 class="store-item-title">${escapeHtml(name)}</h3></div>` +
        '<div class="store-item-visual store-item-visual--previewable" role="button" tabindex="0" ' +
        `aria-label="${escapeHtml(`Ver detalhes de ${name || 'produto'}`)}"></div>` +
        `<div class="store-item-footer"><p class="store-item-desc">${escapeHtml(item.description ?? '')}</p>` +
        '<div class="store-item-actions"><button type="button" class="store-preview-btn">Ver detalhes</button>' +
        '<button type="button" class="store-gift-btn" title="Presentear amigo" aria-label="Presentear amigo">' +
        `${GIFT_ICON}</button></div></div></article>`;
}

// The cards drawn so far, by item id, each with what it was drawn from (its markup, the item, and
// whether the cosmetics previews were there). A change of category, search or order puts the shown
// items' cards back in order and builds only the cards it has not drawn as they are now: a long
// catalogue is not parsed again, nor its pictures mounted and fetched again, at every change.
const marketCards = new Map();

function forgetUnlistedMarketCards() {
    const listed = new Set(window.marketCatalog.map((item) => String(item.id)));
    for (const key of marketCards.keys()) {
        if (!listed.has(key.replace(/#\d+$/, '')))
            marketCards.delete(key);
    }
}

function renderMarketGrid() {
    const grid = el('marketGrid');
    if (!grid)
        return;
    updateMarketChrome();
    const items = visibleMarketItems();
    const cosmetic = window.marketCategory === 'cosmetic';
    const count = el('marketResultsCount');
    if (count)
        count.textContent = `${items.length} ${cosmetic ? 'cosmético' : 'resultado'}${items.length === 1 ? '' : 's'}`;
    grid._vtxItems = items;
    forgetUnlistedMarketCards();
    if (items.length === 0) {
        grid.innerHTML = `<div class="market-empty">${cosmetic ? 'Nenhum fundo ou borda encontrado.'
            : 'Nenhum item nesta categoria do Mercado.'}</div>`;
        return;
    }
    const previews = cosmetics.has('mountMarketCosmeticPreview');
    const used = new Map();
    const entries = items.map((item, index) => {
        const id = String(item.id);
        const repeat = used.get(id) ?? 0;
        used.set(id, repeat + 1);
        const key = repeat > 0 ? `${id}#${repeat}` : id;
        const markup = marketCardHtml(item, 0);
        const signature = [previews, markup, JSON.stringify(item)].join('\u0000');
        const kept = marketCards.get(key);
        if (kept && kept.signature === signature)
            return { kept, item, index };
        return { key, markup, signature, item, index };
    });
    // The cards to build are parsed together, as the grid's markup used to be, from the markup of
    // their signatures; each gets its index below.
    const fresh = entries.filter((entry) => !entry.kept);
    if (fresh.length > 0) {
        const template = document.createElement('template');
        template.innerHTML = fresh.map((entry) => entry.markup).join('');
        const built = Array.from(template.content.children);
        fresh.forEach((entry, i) => {
            entry.kept = { card: built[i], signature: entry.signature };
            marketCards.set(entry.key, entry.kept);
        });
    }
    const cards = entries.map((entry) => {
        const { card } = entry.kept;
        if (card.getAttribute('data-market-index') !== String(entry.index))
            card.setAttribute('data-market-index', String(entry.index));
        return card;
    });
    window.VTX.placeChildren(grid, cards);
    for (const entry of fresh)
        mountItemVisual(entry.kept.card.querySelector('.store-item-visual'), entry.item);
}

// Card actions, bound once: item ids travel as values, never through markup or script text.
function bindMarketGrid() {
    const grid = el('marketGrid');
    if (!grid || grid.dataset.bound === '1')
        return;
    grid.dataset.bound = '1';
    const itemOf = (target) => {
        const card = target.closest('.store-item-card');
        return card ? (grid._vtxItems || [])[Number(card.getAttribute('data-market-index'))] : null;
    };
    grid.addEventListener('click', (event) => {
        const item = itemOf(event.target);
        if (!item)
            return;
        if (event.target.closest('.store-gift-btn')) {
            event.stopPropagation();
            if (gifts.has('showStoreGiftModal'))
                gifts.showStoreGiftModal(item.id);
            else
                showVipPreviewModal(item.id);
        } else if (event.target.closest('.store-preview-btn, .store-item-visual')) {
            showVipPreviewModal(item.id);
        }
    });
    grid.addEventListener('keydown', (event) => {
        if ((event.key === 'Enter' || event.key === ' ') && event.target.closest('.store-item-visual')) {
            event.preventDefault();
            const item = itemOf(event.target);
            if (item)
                showVipPreviewModal(item.id);
        }
    });
    el('marketSearch')?.addEventListener('input', () => renderMarketGrid());
    el('marketSort')?.addEventListener('change', (event) => {
        window.marketSort = event.target.value;
        renderMarketGrid();
    });
}

// ── Loading ───────────────────────────────────────────────────────────────────────────────────────

function mergeCosmeticsCatalog(answer) {
    const entries = Array.isArray(answer?.items) ? answer.items : [];
    players.replaceOwnedCosmetics(entries.filter((e) => e && e.owned === true).map((e) => String(e.id)));
    const byId = new Map(entries.map((e) => [String(e?.id), e]));
    for (const item of window.marketCatalog) {
        const entry = byId.get(String(item.id));
        if (!entry)
            continue;
        if (!item.cosmetic_type && entry.type)
            item.cosmetic_type = entry.type;
        if ((item.cosmetic_data === null || item.cosmetic_data === undefined) && entry.data)
            item.cosmetic_data = entry.data;
        if (!item.created_at && entry.created_at)
            item.created_at = entry.created_at;
        item.is_new = item.is_new === true || entry.is_new === true;
    }
}

function refreshRankings() {
    refreshRecentDonations();
    refreshTopDonators();
}

async function renderMarket() {
    const grid = el('marketGrid');
    if (!grid)
        return;
    bindMarketGrid();
    await window.ensureCentralApiUrl?.();
    if (!window.marketCategory)
        window.marketCategory = 'all';
    grid.innerHTML = '<div class="market-empty">Carregando itens da loja...</div>';
    updateMarketChrome();
    let catalog;
    try {
        catalog = await invoke('store_catalog');
    } catch (error) {
        console.error('store_catalog:', error);
        grid.innerHTML = '<div class="market-empty market-empty--error">' +
            `${escapeHtml(`Erro ao carregar a loja: ${errorText(error)}`)}</div>`;
        refreshRankings();
        return;
    }
    window.marketCatalog = Array.isArray(catalog?.items) ? catalog.items : [];
    refreshRankings();
    try {
        const owned = await withTimeLimit(invoke('cosmetics_catalog'), COSMETICS_CATALOG_LIMIT_MS,
            'timeout cosmetics_catalog');
        mergeCosmeticsCatalog(owned);
    } catch (error) {
        console.warn('cosmetics_catalog:', error);
    }
    // The gate redraws the grid when the store is open; drawing it again would only check the
    // same cards (a pass over the whole catalogue).
    if (!updateMarketPurchaseGate())
        renderMarketGrid();
}
