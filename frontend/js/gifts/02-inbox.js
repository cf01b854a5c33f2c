/* gifts: the inbox dropdown, its list and the claim of a gift. */

const ENVELOPE_ICON = '<svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
    'stroke-width="2" aria-hidden="true"><rect x="3" y="5" width="18" height="14" rx="2"/>' +
    '<path d="M3.5 6.5l8.5 6.5 8.5-6.5"/></svg>';
const CHECK_ICON = '<svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
    'stroke-width="3" aria-hidden="true"><path d="M5 12l5 5 9-10"/></svg>';

function giftDateText(value) {
    if (!value)
        return '';
    const date = window.parseUtcIso ? window.parseUtcIso(String(value)) : null;
    if (!date || Number.isNaN(date.getTime()))
        return '';
    return new Intl.DateTimeFormat('pt-BR', {
        day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit', timeZone: 'America/Sao_Paulo',
    }).format(date);
}

function giftRowHtml(gift, pending) {
    const item = gift.item && typeof gift.item === 'object' ? gift.item
        : { id: gift.item_id, name: gift.item_id };
    const title = String(item.name || gift.item_id || 'Item');
    const date = giftDateText(gift.created_at);
    const from = pending
        ? `De <strong>${escapeHtml(gift.sender?.username || 'Alguém')}</strong>` : 'Coletado';
    const message = String(gift.message ?? '').trim();
    return `<div class="gifts-dropdown-item gifts-dropdown-item--${pending ? 'pending' : 'collected'}" ` +
        `data-gift-id="${escapeHtml(gift.id ?? '')}"><div class="gifts-dropdown-item-icon">` +
        `${window.renderStoreItemIconHtml(item)}</div><div class="gifts-dropdown-item-body">` +
        `<div class="gifts-dropdown-item-title">${escapeHtml(title)}</div>` +
        `<div class="gifts-dropdown-item-meta">${from}${date ? ` · ${escapeHtml(date)}` : ''}</div>` +
        (message ? `<div class="gifts-dropdown-item-message">“${escapeHtml(message)}”</div>` : '') + '</div>' +
        (pending ? `<button type="button" class="gifts-dropdown-claim">${CHECK_ICON}<span>Coletar</span></button>` : '') +
        '</div>';
}

function renderGiftsDropdown() {
    const list = el('giftsDropdownList');
    if (!list)
        return;
    const all = inbox().gifts;
    const pending = all.filter((g) => g && g.status === 'pending');
    const collected = all.filter((g) => g && g.status !== 'pending').slice(0, GIFTS_COLLECTED_SHOWN);
    if (pending.length === 0 && collected.length === 0) {
        list.innerHTML = `<div class="gifts-dropdown-empty">${ENVELOPE_ICON}<strong>Nada por aqui ainda</strong>` +
            '<p>Sua caixa de mensagens está limpa.<br>Novos presentes e notificações aparecerão aqui.</p></div>';
        return;
    }
    let html = '';
    if (pending.length) {
        html += '<div class="gifts-dropdown-section">Presentes para coletar ' +
            `<span class="gifts-dropdown-section-count">${pending.length}</span></div>`;
        html += pending.map((g) => giftRowHtml(g, true)).join('');
    }
    if (collected.length) {
        html += '<div class="gifts-dropdown-section">Histórico recente</div>';
        html += collected.map((g) => giftRowHtml(g, false)).join('');
    }
    list.innerHTML = html;
    list._vtxGifts = pending;
}

async function runGiftsRefresh(userInitiated) {
    const button = el('giftsDropdownRefreshBtn');
    button?.classList.add('is-spinning');
    inbox().loading = true;
    syncGiftsSeenStorage();
    try {
        const answer = await invoke('store_gifts_list', { role: 'inbox' });
        inbox().gifts = Array.isArray(answer?.gifts) ? answer.gifts : [];
        updateGiftsPendingStatus(answer?.pending_count ?? 0);
        recomputeGiftsUnseen();
        renderGiftsDropdown();
        if (userInitiated)
            flashGiftsStatus();
    } catch (error) {
        console.warn('store_gifts_list:', error);
        if (userInitiated)
            window.showToast('Não foi possível atualizar a caixa de mensagens.', 'error');
    } finally {
        inbox().loading = false;
        button?.classList.remove('is-spinning');
    }
}

// One list request at a time: a refresh joins the running one; a forced one waits for it, then runs.
async function refreshGiftsInbox(options) {
    const opts = options || {};
    const player = window.vtxCurrentPlayer;
    if (!player || player.id === null || player.id === undefined)
        return;
    if (window._giftsRefreshInFlight) {
        if (!opts.force)
            return window._giftsRefreshInFlight;
        await window._giftsRefreshInFlight.catch(() => {});
    }
    const running = runGiftsRefresh(Boolean(opts.userInitiated)).finally(() => {
        if (window._giftsRefreshInFlight === running)
            window._giftsRefreshInFlight = null;
    });
    window._giftsRefreshInFlight = running;
    return running;
}

function toggleGiftsDropdown(event) {
    event?.stopPropagation();
    store.closeWalletDropdown();
    const dropdown = el('giftsDropdown');
    if (!dropdown)
        return;
    const open = dropdown.classList.toggle('hidden') === false;
    inbox().dropdownOpen = open;
    if (open)
        refreshGiftsInbox().finally(() => markGiftsInboxSeen());
}

function closeGiftsDropdown() {
    const dropdown = el('giftsDropdown');
    if (dropdown && !dropdown.classList.contains('hidden')) {
        dropdown.classList.add('hidden');
        inbox().dropdownOpen = false;
    }
}

// A claim answered with `ok` false is the service's refusal: an error, nothing marked owned.
async function claimStoreGift(giftId) {
    if (!giftId || window._giftClaimInFlight)
        return;
    window._giftClaimInFlight = true;
    try {
        const answer = await invoke('store_gift_claim', { giftId: String(giftId) });
        updateGiftsPendingStatus(answer?.pending_count ?? 0);
        if (answer?.ok !== true) {
            window.showToast(answer?.message || 'Não foi possível coletar o presente.', 'error');
            await refreshGiftsInbox();
            return;
        }
        if (answer.native_items !== null && answer.native_items !== undefined)
            chat.refreshChatNativeItems();
        if (answer.cosmetic_type) {
            players.markCosmeticsOwned(String(answer.item_id ?? ''));
            await cosmetics.handleCosmeticPurchaseResult(answer);
        }
        window.showToast(answer.message || 'Presente coletado!', 'success');
        await refreshGiftsInbox();
        store.refreshRecentDonations();
        store.refreshTopDonators();
        chat.refreshChatNativeItems();
    } catch (error) {
        window.showToast(errorText(error), 'error');
    } finally {
        window._giftClaimInFlight = false;
    }
}

function bindGiftsRefreshButton() {
    const button = el('giftsDropdownRefreshBtn');
    if (!button || button.dataset.bound === '1')
        return;
    button.dataset.bound = '1';
    button.addEventListener('click', (event) => {
        event.stopPropagation();
        refreshGiftsInbox({ force: true, userInitiated: true });
    });
    el('giftsDropdownList')?.addEventListener('click', (event) => {
        const claim = event.target.closest('.gifts-dropdown-claim');
        if (!claim)
            return;
        event.stopPropagation();
        claimStoreGift(claim.closest('.gifts-dropdown-item')?.getAttribute('data-gift-id'));
    });
}

function initGiftsInbox() {
    const wrapper = el('titlebarGifts');
    const player = window.vtxCurrentPlayer;
    if (!wrapper || !player || player.id === null || player.id === undefined)
        return;
    wrapper.classList.remove('hidden');
    syncGiftsSeenStorage();
    bindGiftsRefreshButton();
    refreshGiftsInbox();
}

document.addEventListener('click', (event) => {
    const wrapper = el('titlebarGifts');
    if (wrapper && !wrapper.contains(event.target))
        closeGiftsDropdown();
});
if (document.readyState === 'loading')
    document.addEventListener('DOMContentLoaded', bindGiftsRefreshButton, { once: true });
else
    bindGiftsRefreshButton();

window.addEventListener('vtx:ws:STORE_GIFT_RECEIVED', (event) => {
    const name = event.detail?.gift?.item?.name;
    window.showToast(`Novo presente na caixa de entrada: ${name || 'um presente'}`, 'success');
    refreshGiftsInbox({ force: true }).then(() => recomputeGiftsUnseen());
});
