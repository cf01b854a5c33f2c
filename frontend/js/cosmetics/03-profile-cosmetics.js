/* cosmetics: the profile's banner, frame and nameplate, the cosmetics picker, and another player's
   profile dialog. */
// The player's equipped set (`cosmeticsState.mine`) is drawn on the profile and home surfaces; the
// picker previews, buys and equips items of the catalogue. A draft maps a kind to an item id (or to
// null: empty the slot); saving sends the equips one after another in the order banner, frame,
// nameplate. Purchases go through the store's `store_purchase` with the store's stored request id
// of the item, so a retry of one intent is never a second charge.

const cosmeticsStore = window.VTX.module('store', { onFailure: window.VTX.logFailure });
const cosmeticsFriends = window.VTX.module('friends');
const cosmeticsPlayers = window.VTX.module('player');
const { PROFILE_COSMETIC_KINDS } = window.VTX.cosmeticRegistry;

const COSMETICS_HIGHLIGHT_MS = 3200;
const COSMETIC_PICKER_SECTION_TITLES = Object.freeze({ banner: 'Fundos do Perfil', frame: 'Bordas do Avatar', nameplate: 'Nameplates' });

const cosmeticsState = {
    catalog: null,
    mine: cosmeticRegistry.emptyEquippedMine(),
    draft: {},
    saving: false,
    purchasing: false,
    pickerKind: 'frame',
    pickerOpen: false,
    highlightId: null,
};
window.cosmeticsState = cosmeticsState;

// The signed-in player's owned ids, which the store page and the gift inbox learn as well.
function ownedCosmeticIdSet() {
    return cosmeticsPlayers.ownedCosmeticIds();
}

function cosmeticEl(id) {
    return document.getElementById(id);
}

function escapeCosmeticText(value) {
    return vtxEscapeHtml(value === null || value === undefined ? '' : String(value));
}

function cashPriceHtml(amount, size) {
    const html = cosmeticsFriends.formatCashPriceHtml(amount, size);
    return typeof html === 'string' ? html : `<span class="cash-price-amount">${escapeCosmeticText(amount)}</span>`;
}

function cosmeticItemId(item) {
    return item && item.id !== undefined && item.id !== null ? String(item.id) : '';
}

function findCatalogItem(itemId) {
    const id = String(itemId ?? '');
    return (cosmeticsState.catalog || []).find((item) => cosmeticItemId(item) === id) || null;
}

function equippedCosmeticId(kind) {
    const slot = cosmeticsState.mine && cosmeticsState.mine[kind];
    return slot && slot.id !== undefined && slot.id !== null ? String(slot.id) : null;
}

function draftCosmeticId(kind) {
    return Object.prototype.hasOwnProperty.call(cosmeticsState.draft, kind)
        ? cosmeticsState.draft[kind] : equippedCosmeticId(kind);
}

function isCosmeticOwned(item) {
    const id = cosmeticItemId(item);
    if (item && (item.owned === true || item.owned === 1))
        return true;
    if (ownedCosmeticIdSet().has(id))
        return true;
    return PROFILE_COSMETIC_KINDS.some((kind) => equippedCosmeticId(kind) === id);
}

// The level an item needs when the player has not reached it (an unknown level locks); 0 otherwise.
function cosmeticLevelLock(item) {
    const needed = Number(item && item.min_level);
    if (!Number.isFinite(needed) || needed <= 0)
        return 0;
    const player = window.vtxCurrentPlayer;
    const level = Number(player && player.account_level);
    if (Number.isFinite(level) && level > 0 && level >= needed)
        return 0;
    return needed;
}

function draftIsEmpty() {
    return Object.keys(cosmeticsState.draft).length === 0;
}

// ---- the player's own set ----

function playHomeBannerSafely() {
    try {
        playHomeBanner();
    } catch (error) {
        console.warn('home banner:', error);
    }
}

function applyMyCosmeticsEverywhere() {
    cosmeticRegistry.applyEquippedCosmetics(cosmeticsState.mine, { skipNameplate: true });
    clearNameplateFromNicks();
    applySelfNickColor();
    playHomeBannerSafely();
}

async function refreshMyCosmetics(uuid) {
    const id = uuid === null || uuid === undefined ? '' : String(uuid).trim();
    if (!id || id === '—')
        return;
    try {
        const answer = await bridgeInvoke('player_cosmetics', { uuid: id });
        const mine = cosmeticRegistry.emptyEquippedMine();
        for (const kind of PROFILE_COSMETIC_KINDS)
            mine[kind] = answer && answer[kind] ? answer[kind] : null;
        cosmeticsState.mine = mine;
        applyMyCosmeticsEverywhere();
        refreshCosmeticsMarks();
    } catch (error) {
        console.warn('refreshMyCosmetics failed:', error);
    }
}

// ---- the catalogue ----

function markCosmeticOwnedLocally(itemId) {
    const id = String(itemId ?? '');
    if (!id)
        return;
    const item = findCatalogItem(id);
    if (item)
        item.owned = true;
    cosmeticsPlayers.markCosmeticsOwned(id);
}

async function loadCosmeticsCatalog(force) {
    if (!force && Array.isArray(cosmeticsState.catalog) && cosmeticsState.catalog.length)
        return cosmeticsState.catalog;
    const answer = await bridgeInvoke('cosmetics_catalog');
    const items = answer && Array.isArray(answer.items) ? answer.items : [];
    const owned = ownedCosmeticIdSet();
    const ownedIds = [];
    for (const item of items) {
        const id = cosmeticItemId(item);
        if (item && (item.owned === true || item.owned === 1 || owned.has(id))) {
            item.owned = true;
            ownedIds.push(id);
        }
    }
    cosmeticsState.catalog = items;
    cosmeticsPlayers.markCosmeticsOwned(ownedIds);
    return items;
}

function catalogErrorHint(text) {
    const lower = text.toLowerCase();
    if (lower.includes('500') || lower.includes('internal server error'))
        return ' A Central respondeu com erro interno — reinicie a API ou faça deploy da versão mais recente.';
    if (['401', 'token', 'jogador nao encontrado', 'jogador não encontrado'].some((w) => lower.includes(w)))
        return ' Sessão incompatível com a Central configurada. Saia e entre de novo, ou use a URL de produção em config.json.';
    if (['falha de rede', 'connection', 'recusou'].some((w) => lower.includes(w)))
        return ' A Central não está acessível. Inicie o Brisquel local (:8200) ou aponte central_url para produção.';
    return '';
}

function buildCosmeticTile(item, kind) {
    const tile = document.createElement('div');
    tile.className = 'cosmetic-item';
    tile.dataset.itemId = cosmeticItemId(item);
    tile.dataset.kind = kind;
    tile.tabIndex = 0;
    tile.setAttribute('role', 'button');
    const thumb = cosmeticRegistry.buildCosmeticThumb(kind, cosmeticRegistry.cosmeticCatalogData(item));
    if (thumb)
        tile.appendChild(thumb);
    if (item.is_new === true) {
        const badge = document.createElement('span');
        badge.className = 'cosmetic-new-badge';
        badge.title = 'Cosmético adicionado recentemente';
        badge.textContent = 'NOVO';
        tile.appendChild(badge);
    }
    const name = document.createElement('span');
    name.className = 'cosmetic-name';
    name.textContent = item.name === undefined || item.name === null ? '' : String(item.name);
    const sub = document.createElement('span');
    sub.className = 'cosmetic-sub';
    tile.append(name, sub);
    tile.addEventListener('click', () => onCosmeticTileClick(tile.dataset.itemId));
    tile.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            onCosmeticTileClick(tile.dataset.itemId);
        }
    });
    return tile;
}

function cosmeticsGridTiles() {
    return document.querySelectorAll('#cosmeticsPicker .cosmetic-item');
}

function refreshCosmeticsMarks() {
    for (const tile of cosmeticsGridTiles()) {
        const item = findCatalogItem(tile.dataset.itemId);
        if (!item)
            continue;
        const kind = tile.dataset.kind;
        const id = cosmeticItemId(item);
        const level = cosmeticLevelLock(item);
        const owned = isCosmeticOwned(item);
        const locked = !owned || level > 0;
        const equipped = equippedCosmeticId(kind) === id;
        const drafted = draftCosmeticId(kind) === id;
        tile.classList.toggle('locked', locked);
        tile.classList.toggle('level-locked', level > 0);
        tile.classList.toggle('equipped', equipped && drafted);
        tile.classList.toggle('draft', drafted && !equipped);
        const sub = tile.querySelector('.cosmetic-sub');
        if (!sub)
            continue;
        sub.classList.toggle('is-locked', locked);
        sub.classList.toggle('is-equipped', !locked && equipped && drafted);
        if (level > 0) {
            sub.textContent = `🔒 Nível ${level} necessário`;
            sub.title = `Nível ${level} necessário.`;
        } else if (locked) {
            sub.innerHTML = `🔒 ${cashPriceHtml(Number(item.price) || 0, 12)}`;
            sub.title = 'Clique para comprar com Cash';
        } else {
            sub.textContent = equipped && drafted ? 'Equipado' : (drafted ? 'Selecionado' : 'Disponível');
            sub.removeAttribute('title');
        }
    }
}

// The picker's owned marks follow the owned set.
cosmeticsPlayers.onOwnedCosmeticsChange(() => refreshCosmeticsMarks());

function refreshCosmeticsFooter() {
    const save = cosmeticEl('btnCosmeticsSave');
    if (save)
        save.disabled = draftIsEmpty() || cosmeticsState.saving;
    const cancel = cosmeticEl('btnCosmeticsCancel');
    if (cancel)
        cancel.disabled = cosmeticsState.saving;
    const hint = cosmeticEl('cosmeticsHint');
    if (hint) {
        if (cosmeticsState.purchasing)
            hint.textContent = 'Processando compra…';
        else if (!draftIsEmpty())
            hint.textContent = 'Pré-visualização no hero. Salve para aplicar.';
        else
            hint.textContent = 'Clique em um item bloqueado para comprar com Cash.';
    }
}

function highlightCosmeticTile() {
    const id = cosmeticsState.highlightId;
    if (!id)
        return;
    cosmeticsState.highlightId = null;
    const clean = String(id).replace(/"/g, '');
    const selector = `#cosmeticsPicker .cosmetic-item[data-item-id="${CSS.escape(clean)}"]`;
    const tile = document.querySelector(selector);
    if (!tile)
        return;
    tile.classList.add('is-just-unlocked');
    setTimeout(() => tile.classList.remove('is-just-unlocked'), vtxPeriod(COSMETICS_HIGHLIGHT_MS));
    try {
        tile.scrollIntoView({ behavior: 'smooth', block: 'center' });
    } catch (_) {
        // An old engine without the options: the tile is marked all the same.
    }
}

async function renderCosmeticsCard(force) {
    const bannerGrid = cosmeticRegistry.getPickerGridElement('banner');
    const frameGrid = cosmeticRegistry.getPickerGridElement('frame');
    if (!bannerGrid || !frameGrid)
        return;
    let items;
    try {
        items = await loadCosmeticsCatalog(force);
    } catch (error) {
        const text = window.VTX.errorText(error);
        bannerGrid.innerHTML = `<div class="cosmetics-error">Falha ao carregar cosméticos: ${escapeCosmeticText(text)}` +
            `${escapeCosmeticText(catalogErrorHint(text))}</div>`;
        return;
    }
    for (const kind of PROFILE_COSMETIC_KINDS) {
        const grid = cosmeticRegistry.getPickerGridElement(kind);
        if (!grid)
            continue;
        grid.replaceChildren();
        const ofKind = items.filter((item) => cosmeticRegistry.cosmeticKindFromItem(item) === kind);
        const ordered = [...ofKind.filter((item) => item.is_new === true), ...ofKind.filter((item) => item.is_new !== true)];
        for (const item of ordered) {
            try {
                grid.appendChild(buildCosmeticTile(item, kind));
            } catch (error) {
                console.warn('cosmetic tile failed:', error);
            }
        }
        if (!ordered.length) {
            const empty = document.createElement('div');
            empty.className = 'cosmetics-empty';
            empty.textContent = 'Nenhum item nesta categoria.';
            grid.appendChild(empty);
        }
    }
    refreshCosmeticsMarks();
    refreshCosmeticsFooter();
    highlightCosmeticTile();
}

// ---- the picker ----

function setCosmeticsPickerKind(kind) {
    const chosen = cosmeticRegistry.normalizeCosmeticKind(kind, 'frame');
    cosmeticsState.pickerKind = chosen;
    const title = cosmeticEl('cosmeticsPickerTitle');
    if (title)
        title.textContent = COSMETIC_PICKER_SECTION_TITLES[chosen] || 'Personalizar';
    for (const section of document.querySelectorAll('#cosmeticsPicker .cosmetics-section'))
        section.classList.toggle('hidden', section.dataset.pickerKind !== chosen);
    for (const tab of document.querySelectorAll('#cosmeticsPicker .cosmetics-picker__tab')) {
        const active = tab.dataset.kind === chosen;
        tab.classList.toggle('is-active', active);
        tab.setAttribute('aria-selected', active ? 'true' : 'false');
    }
}

function showCosmeticsPicker(show) {
    const picker = cosmeticEl('cosmeticsPicker');
    if (!picker)
        return;
    if (show && picker.parentElement !== document.body)
        document.body.appendChild(picker);
    picker.classList.toggle('hidden', !show);
    picker.setAttribute('aria-hidden', show ? 'false' : 'true');
}

async function openCosmeticsPicker(kind, options) {
    const opts = options || {};
    setCosmeticsPickerKind(kind || cosmeticsState.pickerKind || 'frame');
    showCosmeticsPicker(true);
    cosmeticsState.pickerOpen = true;
    await renderCosmeticsCard(Boolean(opts.force));
    if (opts.highlightId) {
        cosmeticsState.highlightId = String(opts.highlightId);
        await renderCosmeticsCard(false);
    }
}

function discardCosmeticsDraft() {
    cosmeticsState.draft = {};
    cosmeticRegistry.applyEquippedCosmetics(cosmeticsState.mine, { skipNameplate: true });
    refreshCosmeticsMarks();
    refreshCosmeticsFooter();
}

function closeCosmeticsPicker(options) {
    const opts = options || {};
    if (!opts.keepState && !draftIsEmpty())
        discardCosmeticsDraft();
    showCosmeticsPicker(false);
    cosmeticsState.pickerOpen = false;
}

function cancelCosmeticsPicker() {
    if (cosmeticsState.saving)
        return;
    discardCosmeticsDraft();
    closeCosmeticsPicker({ keepState: true });
}

function previewCosmeticsDraft() {
    const preview = { ...cosmeticsState.mine };
    for (const kind of ['banner', 'frame']) {
        if (!Object.prototype.hasOwnProperty.call(cosmeticsState.draft, kind))
            continue;
        const id = cosmeticsState.draft[kind];
        const item = id === null ? null : findCatalogItem(id);
        preview[kind] = item ? { id, name: item.name, data: cosmeticRegistry.cosmeticCatalogData(item) } : null;
    }
    cosmeticRegistry.applyEquippedCosmetics(preview, { kinds: ['banner', 'frame'] });
    refreshCosmeticsMarks();
    refreshCosmeticsFooter();
}

function onCosmeticTileClick(itemId) {
    if (cosmeticsState.saving || cosmeticsState.purchasing)
        return;
    const item = findCatalogItem(itemId);
    if (!item)
        return;
    const level = cosmeticLevelLock(item);
    if (level > 0) {
        showToast(`Nível ${level} necessário.`, 'error');
        return;
    }
    if (!isCosmeticOwned(item)) {
        purchaseCosmeticFromPicker(item);
        return;
    }
    const kind = cosmeticRegistry.cosmeticKindFromItem(item);
    if (!PROFILE_COSMETIC_KINDS.includes(kind))
        return;
    const id = cosmeticItemId(item);
    const next = draftCosmeticId(kind) === id ? null : id;
    if (next === equippedCosmeticId(kind))
        delete cosmeticsState.draft[kind];
    else
        cosmeticsState.draft[kind] = next;
    previewCosmeticsDraft();
}

function affordsCosmetic(item) {
    const answer = cosmeticsStore.canAffordStoreItem(Number(item.price) || 0);
    if (typeof answer === 'boolean')
        return answer;
    const cash = Number(window.vtxCurrentPlayer && window.vtxCurrentPlayer.cash);
    return !Number.isFinite(cash) || cash >= (Number(item.price) || 0);
}

// The shared dialog as a question with markup of this view: true for OK. Afterwards OK reads
// `restoreOk` and the other button is hidden again.
function askInSharedModal({ title, bodyHtml, fillBody, okText, cancelText = 'Cancelar', restoreOk = 'OK' }) {
    return showConfirmModal(title, '', {
        okText,
        cancelText,
        restoreOk,
        fillBody: (body) => {
            body.innerHTML = bodyHtml;
            if (fillBody)
                fillBody(body);
        },
    });
}

function appendPreview(body, selector, kind, data) {
    const preview = cosmeticRegistry.buildCosmeticModalPreview(kind, data);
    if (preview)
        body.querySelector(selector)?.appendChild(preview);
}

function confirmCosmeticPurchase(item, kind) {
    const registry = window.VTX.cosmeticRegistry;
    const name = item.name ? String(item.name) : 'Cosmético';
    return askInSharedModal({
        title: registry.KIND_PURCHASE_TITLES[kind] || 'Comprar cosmético',
        bodyHtml: `<p>Comprar <strong>${escapeCosmeticText(name)}</strong> para o seu perfil?</p>` +
            `<p class="cosmetic-purchase-line">${escapeCosmeticText(registry.KIND_PURCHASE_LABELS[kind] || 'Cosmético')}` +
            ` · ${cashPriceHtml(Number(item.price) || 0, 14)}</p>` +
            '<div class="cosmetic-purchase-preview"></div>' +
            '<p class="cosmetic-purchase-hint">Após a compra, o visual é equipado automaticamente.</p>',
        fillBody: (body) => appendPreview(body, '.cosmetic-purchase-preview', kind, cosmeticRegistry.cosmeticCatalogData(item)),
        okText: 'Comprar',
    });
}

// The store's insufficient-funds dialog; a plain notice where the store is not on the page.
function showCosmeticInsufficientFunds(item) {
    if (cosmeticsStore.has('showMarketInsufficientFunds')) {
        cosmeticsStore.showMarketInsufficientFunds(item.id, item);
        return;
    }
    const cash = cosmeticsFriends.formatCashBalance(item.price);
    showModal('Saldo insuficiente', `${item.name} custa ${typeof cash === 'string' ? cash : item.price} Cash.`);
}

function showCosmeticPurchaseFailure(text, item) {
    if (vtxMentionsInsufficient(text)) {
        showCosmeticInsufficientFunds(item);
        return;
    }
    showModal('Erro ao comprar', text || 'Não foi possível concluir a compra.');
}

async function purchaseCosmeticFromPicker(item) {
    // The guard is taken before the confirmation: one intent sends one purchase.
    if (cosmeticsState.saving || cosmeticsState.purchasing)
        return;
    const level = cosmeticLevelLock(item);
    if (level > 0) {
        showToast(`Nível ${level} necessário.`, 'error');
        return;
    }
    const gate = getMarketPurchaseGate();
    if (gate) {
        showModal(gate.title, gate.text);
        return;
    }
    if (!affordsCosmetic(item)) {
        showCosmeticInsufficientFunds(item);
        return;
    }
    cosmeticsState.purchasing = true;
    refreshCosmeticsFooter();
    const itemId = cosmeticItemId(item);
    try {
        const kind = cosmeticRegistry.cosmeticKindFromItem(item);
        if (!(await confirmCosmeticPurchase(item, kind)))
            return;
        const requestId = vtxPurchaseRequestId(itemId);
        let answer;
        try {
            answer = await bridgeInvoke('store_purchase', { itemId, requestId });
        } catch (error) {
            showCosmeticPurchaseFailure(window.VTX.errorText(error), item);
            return;
        }
        if (!answer || answer.ok !== true) {
            const text = (answer && (answer.detail || answer.message)) || '';
            showCosmeticPurchaseFailure(text, item);
            return;
        }
        vtxForgetPurchaseRequestId(itemId);
        cosmeticsStore.updateCashDisplays(answer.cash);
        markCosmeticOwnedLocally(answer.item_id || itemId);
        cosmeticsStore.refreshRecentDonations();
        cosmeticsStore.refreshTopDonators();
        const handled = await handleCosmeticPurchaseResult(answer, { source: 'profile', purchasing: true });
        if (!handled) {
            await loadCosmeticsCatalog(true).catch((error) => console.warn('cosmetics catalogue:', error));
            if (answer.message)
                showToast(answer.message, 'success');
            else if (answer.already_owned)
                showToast('Você já possui este visual.', 'info');
            else
                showToast('Compra realizada!', 'success');
        }
    } finally {
        cosmeticsState.purchasing = false;
        refreshCosmeticsFooter();
    }
}

// ---- after a purchase or a claim ----

async function reloadCatalogAfterPurchase(itemId) {
    markCosmeticOwnedLocally(itemId);
    try {
        await loadCosmeticsCatalog(true);
    } catch (error) {
        console.warn('cosmetics catalogue after purchase:', error);
    }
    markCosmeticOwnedLocally(itemId);
    await renderCosmeticsCard(false);
}

function currentProfileUuid() {
    const shown = cosmeticEl('profileUuid');
    const text = shown ? String(shown.textContent || '').trim() : '';
    if (text && text !== '—')
        return text;
    return window.vtxCurrentPlayer && window.vtxCurrentPlayer.uuid ? String(window.vtxCurrentPlayer.uuid) : '';
}

async function showCosmeticUnlockDialog(answer, kind, equipped) {
    const registry = window.VTX.cosmeticRegistry;
    const already = answer.already_owned === true;
    const name = answer.item_name ? String(answer.item_name) : 'Cosmético';
    const toProfile = await askInSharedModal({
        title: already ? 'Já está no seu perfil' : 'Visual desbloqueado!',
        bodyHtml: `<p>${already ? 'Você já possui' : 'Agora faz parte do seu inventário:'} <strong>${escapeCosmeticText(name)}</strong></p>` +
            `<p class="cosmetic-unlock-line">${escapeCosmeticText(registry.KIND_PURCHASE_LABELS[kind] || 'Cosmético')}` +
            `${equipped ? ' · Equipado agora' : ''}</p>` +
            '<div class="cosmetic-unlock-preview"></div>' +
            `<p class="cosmetic-unlock-hint">${escapeCosmeticText(equipped ? registry.UNLOCK_HINT_EQUIPPED : registry.UNLOCK_HINT_OWNED)}</p>`,
        fillBody: (body) => appendPreview(body, '.cosmetic-unlock-preview', kind, answer.cosmetic_data),
        okText: 'Ver no Perfil',
        cancelText: 'Continuar no Mercado',
    });
    if (toProfile)
        openCosmeticsPersonalize(answer.item_id);
}

async function handleCosmeticPurchaseResult(answer, options) {
    if (!answer || !answer.ok)
        return false;
    const opts = options || {};
    const kind = cosmeticRegistry.normalizeCosmeticKind(answer.cosmetic_type, null) ||
        cosmeticRegistry.inferCosmeticKindFromId(answer.item_id, findCatalogItem(answer.item_id));
    if (!kind) {
        await reloadCatalogAfterPurchase(answer.item_id);
        return false;
    }
    await reloadCatalogAfterPurchase(answer.item_id);
    const equipped = Boolean(answer.cosmetic_data) && answer.auto_equipped === true;
    if (equipped) {
        cosmeticRegistry.commitAutoEquipped(cosmeticsState.mine, kind, answer, {
            onNameplateEquipped: () => clearNameplateFromNicks(),
        });
    }
    await refreshMyCosmetics(currentProfileUuid());
    if (opts.source === 'profile') {
        cosmeticsState.draft = {};
        await openCosmeticsPicker(kind || 'frame', { force: true, highlightId: answer.item_id });
        refreshCosmeticsFooter();
        if (answer.already_owned)
            showToast(answer.message || 'Você já possui este visual.', 'info');
        else if (equipped)
            showToast(`${answer.item_name || 'Visual'} comprado e equipado!`, 'success');
        else
            showToast(answer.message || 'Compra realizada!', 'success');
        return true;
    }
    showCosmeticUnlockDialog(answer, kind, equipped).catch((error) => console.warn('unlock dialog:', error));
    return true;
}

function openCosmeticsPersonalize(itemId) {
    const kind = cosmeticRegistry.inferCosmeticKindFromId(itemId, findCatalogItem(itemId)) || 'frame';
    cosmeticsState.highlightId = itemId ? String(itemId) : null;
    if (typeof switchPage === 'function')
        switchPage('profile');
    requestAnimationFrame(() => {
        openCosmeticsPicker(kind, { force: true, highlightId: itemId }).catch((error) =>
            console.warn('openCosmeticsPicker failed:', error));
    });
}

// ---- saving ----

async function saveCosmeticsDraft() {
    if (cosmeticsState.saving || cosmeticsState.purchasing || draftIsEmpty())
        return;
    cosmeticsState.saving = true;
    refreshCosmeticsFooter();
    try {
        for (const kind of PROFILE_COSMETIC_KINDS) {
            if (!Object.prototype.hasOwnProperty.call(cosmeticsState.draft, kind))
                continue;
            const itemId = cosmeticsState.draft[kind];
            await bridgeInvoke('cosmetics_equip', { kind, itemId: itemId === null ? null : itemId });
            // Equipped at the service: no longer a draft, whatever the next equip answers.
            delete cosmeticsState.draft[kind];
        }
        cosmeticsState.draft = {};
        await loadCosmeticsCatalog(true).catch((error) => console.warn('cosmetics catalogue:', error));
        await refreshMyCosmetics(currentProfileUuid());
        await renderCosmeticsCard(false);
        showToast('Perfil personalizado!', 'success');
        closeCosmeticsPicker({ keepState: true });
    } catch (error) {
        console.error('saving cosmetics failed:', error);
        showToast(window.VTX.errorText(error) || 'Falha ao salvar.', 'error');
    } finally {
        cosmeticsState.saving = false;
        refreshCosmeticsFooter();
    }
}

// ---- the store card preview ----

function mountMarketCosmeticPreview(container, item) {
    return cosmeticRegistry.mountCosmeticPreview(container, cosmeticRegistry.cosmeticKindFromItem(item),
        cosmeticRegistry.cosmeticCatalogData(item));
}

// ---- another player's profile dialog ----

const ROLE_ICON_PATHS = Object.freeze({
    crown: '<path d="M3 18h18l-2-10-5 4-2-7-2 7-5-4z"/><path d="M4 21h16"/>',
    shield: '<path d="M12 3l8 3v6c0 4.5-3.4 8.4-8 9-4.6-.6-8-4.5-8-9V6z"/>',
    medal: '<circle cx="12" cy="14" r="6"/><path d="M8 3h8l-2 5h-4z"/>',
});

function roleBadgeIconSvg(roleId, size) {
    const px = Number.isFinite(Number(size)) && Number(size) > 0 ? Number(size) : 15;
    const role = String(roleId ?? '').trim().toLowerCase();
    let icon = 'medal';
    if (role === 'fundador')
        icon = 'crown';
    else if (['admin', 'staff', 'mod', 'moderator'].includes(role))
        icon = 'shield';
    return `<svg class="player-profile-role-icon" width="${px}" height="${px}" viewBox="0 0 24 24" fill="none" ` +
        `stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">` +
        `${ROLE_ICON_PATHS[icon]}</svg>`;
}

// A checked colour at an opacity, for the chip's border, glow and background.
function roleColorAt(color, opacity) {
    const checked = cosmeticRegistry.safeCosmeticColor(color) || '#3ddc97';
    const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(checked);
    if (hex)
        return cosmeticColorWithOpacity(hex[1].length === 3 ? `#${hex[1].replace(/./g, '$&$&')}` : checked, opacity);
    return `color-mix(in srgb, ${checked} ${Math.round(opacity * 100)}%, transparent)`;
}

function applyProfileRoleBadge(badge) {
    const host = cosmeticEl('ppModalRole');
    if (!host)
        return;
    if (!badge || !badge.name) {
        host.classList.add('hidden');
        host.replaceChildren();
        return;
    }
    const color = cosmeticRegistry.safeCosmeticColor(badge.color) || '#3ddc97';
    host.innerHTML = `<span class="player-profile-role-chip">${roleBadgeIconSvg(badge.id, 13)}` +
        `<span class="player-profile-role-name">${escapeCosmeticText(badge.name)}</span></span>`;
    const chip = host.firstElementChild;
    chip.style.setProperty('--role-badge-color', color);
    chip.style.setProperty('--role-badge-border', roleColorAt(color, 0.5));
    chip.style.setProperty('--role-badge-glow', roleColorAt(color, 0.22));
    chip.style.setProperty('--role-badge-bg', roleColorAt(color, 0.12));
    host.classList.remove('hidden');
}

function positiveOr(value, fallback) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? n : fallback;
}

function applyProfileLevel(stats) {
    const s = stats || {};
    vtxSetText('ppModalPlaytimeValue', formatPlaytime(Number(s.total_playtime_seconds) || 0));
    vtxSetText('ppModalLevelValue', String(positiveOr(s.account_level, 1)));
    const card = cosmeticEl('ppModalLevelCard');
    if (!card)
        return;
    const xp = Math.max(0, Number(s.account_xp) || 0);
    const next = Number.isFinite(Number(s.account_xp_next)) && Number(s.account_xp_next) !== 0
        ? Number(s.account_xp_next) : 100;
    let bar = card.querySelector('.player-profile-level-xp');
    if (!bar) {
        bar = document.createElement('span');
        bar.className = 'player-profile-level-xp';
        card.appendChild(bar);
    }
    const pct = next < 0 ? 0 : Math.min(100, Math.round((xp / next) * 100));
    bar.style.setProperty('--pp-level-xp-width', `${pct}%`);
    vtxSetText('ppModalLevelXpTip',
        `${formatXpNumber(xp)} / ${formatXpNumber(Math.max(0, next))} XP · faltam ${formatXpNumber(Math.max(0, next - xp))}`);
}

function profileDialogBanner() {
    return document.querySelector('#playerProfileModal .player-profile-banner');
}

const NICK_STYLE_MEMBERS = ['nick_color', 'nick_effect', 'nick_font', 'nick_prism_stops'];

// Each call counts; an answer that arrives after the dialog moved on to another player is dropped.
let publicCosmeticsGeneration = 0;

async function applyPublicCosmetics(uuid, partial) {
    const generation = ++publicCosmeticsGeneration;
    const known = partial && typeof partial === 'object' ? partial : null;
    const targets = { banner: profileDialogBanner(), frame: cosmeticEl('ppModalAvatar') };
    cosmeticRegistry.applyCosmeticSnapshot(null, targets);
    applyProfileRoleBadge(null);
    applyProfileLevel(known && known.account_stats);
    const badges = cosmeticEl('ppModalBadges');
    if (badges)
        badges.innerHTML = '';
    const name = cosmeticEl('ppModalName');
    if (name && known)
        applyPlayerNickStyle(name, known);
    const id = uuid === null || uuid === undefined ? '' : String(uuid).trim();
    if (!id)
        return;
    try {
        const answer = await bridgeInvoke('player_cosmetics', { uuid: id });
        if (generation !== publicCosmeticsGeneration)
            return;
        const snapshot = answer && typeof answer === 'object' ? answer : {};
        cosmeticRegistry.applyCosmeticSnapshot(snapshot, { banner: profileDialogBanner(), frame: cosmeticEl('ppModalAvatar') });
        if (name) {
            const record = { ...(known || {}), ...snapshot };
            for (const member of NICK_STYLE_MEMBERS) {
                const mine = known && known[member] !== undefined && known[member] !== null ? known[member] : undefined;
                record[member] = mine !== undefined ? mine : (snapshot[member] ?? null);
            }
            applyPlayerNickStyle(name, record);
        }
        if (badges) {
            const list = (Array.isArray(snapshot.badges) ? snapshot.badges : []).filter((badge) => {
                const badgeId = String(badge && typeof badge === 'object' ? badge.id : badge).toLowerCase();
                return badgeId !== 'vip' && !(snapshot.role_badge && badgeId === 'staff');
            });
            badges.innerHTML = list.length ? renderPlayerBadgesHtml(list, { variant: 'discord' }) : '';
        }
        applyProfileRoleBadge(snapshot.role_badge || null);
        if (snapshot.account_stats)
            applyProfileLevel(snapshot.account_stats);
        clearNameplateFromNicks();
    } catch (error) {
        console.warn('applyPublicCosmetics failed:', error);
    }
}

// ---- binding ----

function bindCosmeticsPicker() {
    const picker = cosmeticEl('cosmeticsPicker');
    if (!picker || picker.dataset.vtxBound === '1')
        return;
    picker.dataset.vtxBound = '1';
    cosmeticEl('cosmeticsPickerClose')?.addEventListener('click', () => closeCosmeticsPicker());
    cosmeticEl('cosmeticsPickerScrim')?.addEventListener('click', () => closeCosmeticsPicker());
    cosmeticEl('btnCosmeticsCancel')?.addEventListener('click', () => cancelCosmeticsPicker());
    cosmeticEl('btnCosmeticsSave')?.addEventListener('click', () => saveCosmeticsDraft());
    for (const tab of picker.querySelectorAll('.cosmetics-picker__tab'))
        tab.addEventListener('click', () => setCosmeticsPickerKind(tab.dataset.kind));
    cosmeticEl('btnEditProfileBanner')?.addEventListener('click', (event) => {
        event.stopPropagation();
        openCosmeticsPicker('banner');
    });
    cosmeticEl('btnEditProfileFrame')?.addEventListener('click', (event) => {
        event.stopPropagation();
        openCosmeticsPicker('frame');
    });
    document.addEventListener('keydown', (event) => {
        if (event.key === 'Escape' && cosmeticsState.pickerOpen && !cosmeticsState.purchasing)
            closeCosmeticsPicker();
    });
}

function initCosmetics() {
    bindCosmeticsPicker();
    bindNickColorPicker();
    playHomeBannerSafely();
    setCosmeticsPickerKind('frame');
    renderCosmeticsCard(true).catch((error) => console.warn('renderCosmeticsCard failed:', error));
}
