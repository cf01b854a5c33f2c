/* gifts: the send dialog: a friend picked from the list or the service's search, a message, the send. */

const GIFT_FRIEND_SEARCH_MIN_REMOTE = 3;
const GIFT_FRIEND_SEARCH_DEBOUNCE_MS = 250;

window._giftSendInFlight = false;

function friendEntryHtml(friend, active) {
    const online = friend.online === true;
    return `<div class="store-gift-friend-item${active ? ' active' : ''}" role="option">` +
        `<span class="store-gift-friend-name">${escapeHtml(friend.username || 'Jogador')}</span>` +
        `<span class="store-gift-friend-status${online ? ' online' : ''}">${online ? 'Online' : 'Offline'}</span></div>`;
}

// The picker of one open dialog; everything it holds dies with the dialog.
function createFriendPicker(body) {
    const search = body.querySelector('#storeGiftFriendSearch');
    const hidden = body.querySelector('#storeGiftRecipientId');
    const list = body.querySelector('#storeGiftFriendDropdown');
    const picker = { friends: [], loading: true, error: '', chosen: null, timer: null, seq: 0, active: 0,
        shown: [], closed: false, aborter: new AbortController() };
    const { signal } = picker.aborter;

    const hideList = () => list.classList.add('hidden');
    const emptyText = (q) => picker.error || (picker.loading ? 'Carregando amigos...'
        : picker.friends.length === 0 ? 'Você precisa ter amigos na lista para enviar um presente.'
            : q.length < GIFT_FRIEND_SEARCH_MIN_REMOTE
                ? `Digite ${GIFT_FRIEND_SEARCH_MIN_REMOTE} ou mais caracteres para buscar` : 'Nenhum amigo encontrado');
    const show = (results, q) => {
        picker.shown = results;
        picker.active = 0;
        list.innerHTML = results.length
            ? results.map((f, i) => friendEntryHtml(f, i === 0)).join('')
            : `<div class="store-gift-friend-empty">${escapeHtml(emptyText(q))}</div>`;
        list.classList.remove('hidden');
    };
    const highlight = (index) => {
        picker.active = index;
        list.querySelectorAll('.store-gift-friend-item').forEach((n, i) => n.classList.toggle('active', i === index));
    };
    const choose = (friend) => {
        const id = Number(friend?.id);
        if (!Number.isFinite(id) || id <= 0)
            return;
        picker.chosen = { id, name: String(friend.username ?? '') };
        hidden.value = String(id);
        search.value = picker.chosen.name;
        hideList();
    };
    const runSearch = async () => {
        const q = search.value.trim();
        if (picker.chosen && q === picker.chosen.name) {
            hideList();
            return;
        }
        if (picker.chosen) {
            picker.chosen = null;
            hidden.value = '';
        }
        if (!q) {
            hideList();
            return;
        }
        if (q.length >= GIFT_FRIEND_SEARCH_MIN_REMOTE) {
            const seq = ++picker.seq;
            try {
                const answer = await invoke('friends_search', { query: q });
                if (seq !== picker.seq || picker.closed)
                    return;
                const results = Array.isArray(answer?.results) ? answer.results : [];
                show(results.filter((r) => r && r.relation === 'friend'), q);
                return;
            } catch (error) {
                if (seq !== picker.seq || picker.closed)
                    return;
                picker.error = errorText(error);
            }
        }
        if (picker.loading) {
            show([], q);
            return;
        }
        const lower = q.toLowerCase();
        show(picker.friends.filter((f) => String(f?.username ?? '').toLowerCase().includes(lower)), q);
    };
    const schedule = () => {
        clearTimeout(picker.timer);
        picker.timer = setTimeout(runSearch, window.vtxPeriod ? window.vtxPeriod(GIFT_FRIEND_SEARCH_DEBOUNCE_MS)
            : GIFT_FRIEND_SEARCH_DEBOUNCE_MS);
    };
    search.addEventListener('input', schedule, { signal });
    search.addEventListener('focus', () => {
        if (search.value.trim())
            schedule();
    }, { signal });
    search.addEventListener('keydown', (event) => {
        const open = !list.classList.contains('hidden') && picker.shown.length > 0;
        if (event.key === 'ArrowDown' && open) {
            event.preventDefault();
            highlight((picker.active + 1) % picker.shown.length);
        } else if (event.key === 'ArrowUp' && open) {
            event.preventDefault();
            highlight((picker.active - 1 + picker.shown.length) % picker.shown.length);
        } else if (event.key === 'Enter' && open) {
            event.preventDefault();
            choose(picker.shown[picker.active]);
        } else if (event.key === 'Escape') {
            hideList();
        }
    }, { signal });
    list.addEventListener('mouseover', (event) => {
        const entry = event.target.closest('.store-gift-friend-item');
        if (entry)
            highlight([...list.children].indexOf(entry));
    }, { signal });
    list.addEventListener('click', (event) => {
        const entry = event.target.closest('.store-gift-friend-item');
        if (entry)
            choose(picker.shown[[...list.children].indexOf(entry)]);
    }, { signal });
    document.addEventListener('click', (event) => {
        if (!search.parentElement.contains(event.target))
            hideList();
    }, { signal });

    picker.recipientId = () => Number(picker.chosen ? picker.chosen.id : hidden.value);
    picker.focus = () => search.focus();
    picker.schedule = schedule;
    picker.close = () => {
        picker.closed = true;
        clearTimeout(picker.timer);
        picker.seq++;
        picker.aborter.abort();
    };
    picker.load = async () => {
        try {
            const answer = await invoke('friends_list');
            picker.friends = Array.isArray(answer?.friends) ? answer.friends : [];
        } catch (error) {
            picker.error = errorText(error);
        }
        picker.loading = false;
        if (!picker.closed && search.value.trim())
            schedule();
    };
    return picker;
}

function showStoreGiftModal(itemId) {
    const item = (window.marketCatalog || []).find((entry) => String(entry.id) === String(itemId));
    if (!item) {
        store.showVipPreviewModal(itemId);
        return;
    }
    if (window.getMarketPurchaseGate && window.getMarketPurchaseGate()) {
        window.showMarketPurchaseGateModal();
        return;
    }
    const price = Number.isFinite(Number(item.price)) ? Number(item.price) : 0;
    const affordable = store.canAffordStoreItem(price) !== false;
    let chip = friends.has('formatCashPriceHtml') ? friends.formatCashPriceHtml(price, 14) : escapeHtml(price);
    if (!affordable)
        chip = chip.replace('cash-price-amount', 'cash-price-amount is-insufficient');
    const body = `<p class="store-gift-lead">Enviar <strong>${escapeHtml(item.name || 'Item')}</strong> para um amigo.</p>` +
        '<div class="form-row store-gift-friend-field"><label for="storeGiftFriendSearch">Amigo</label>' +
        '<input type="search" id="storeGiftFriendSearch" maxlength="16" autocomplete="off" spellcheck="false" ' +
        'placeholder="Digite o nick do amigo"><input type="hidden" id="storeGiftRecipientId" value="">' +
        '<div id="storeGiftFriendDropdown" class="store-gift-friend-dropdown hidden" role="listbox"></div></div>' +
        '<div class="form-row"><label for="storeGiftMessageInput">Mensagem (opcional)</label>' +
        '<input type="text" id="storeGiftMessageInput" maxlength="200" placeholder="Feliz aniversário!"></div>' +
        '<p class="form-hint">O amigo precisará coletar o presente na caixa de entrada do launcher.</p>';
    let picker = null;
    const send = () => {
        if (!affordable) {
            dialog.close(() => store.showMarketInsufficientFunds(item.id));
            return;
        }
        const recipientId = picker.recipientId();
        if (!Number.isFinite(recipientId) || recipientId <= 0) {
            window.showToast('Selecione um amigo da lista.', 'error');
            picker.focus();
            picker.schedule();
            return;
        }
        const message = String(dialog.body.querySelector('#storeGiftMessageInput')?.value ?? '').trim();
        dialog.close(() => sendStoreGift(item, recipientId, message));
    };
    const dialog = store.openStoreModal({
        title: 'Presentear amigo',
        bodyHtml: body,
        okHtml: `<span class="store-vip-buy-label">Enviar presente</span>${chip}`,
        okClass: affordable ? '' : 'store-gift-send-btn--insufficient',
        cancelText: 'Cancelar',
        modalClass: 'store-gift-modal',
        onOk: false,
        onCancel: () => picker?.close(),
    });
    if (!dialog)
        return;
    picker = createFriendPicker(dialog.body);
    el('modalOk')?.addEventListener('click', send, { signal: dialog.controller.signal });
    dialog.controller.signal.addEventListener('abort', () => picker.close());
    picker.focus();
    picker.load();
}

async function sendStoreGift(item, recipientId, message) {
    if (window._giftSendInFlight)
        return;
    window._giftSendInFlight = true;
    try {
        const answer = await invoke('store_gift_send', { itemId: item.id, recipientId, message: message || null });
        if (answer && answer.ok === false) {
            const text = String(answer.message || '');
            if (vtxMentionsInsufficient(text))
                store.showMarketInsufficientFunds(item.id);
            else
                window.showToast(text || 'Não foi possível enviar o presente.', 'error');
            return;
        }
        if (answer && answer.cash !== null && answer.cash !== undefined)
            store.updateCashDisplays(answer.cash);
        window.showToast(answer?.message || 'Presente enviado!', 'success');
        store.refreshRecentDonations();
        store.refreshTopDonators();
    } catch (error) {
        const text = errorText(error);
        if (vtxMentionsInsufficient(text))
            store.showMarketInsufficientFunds(item.id);
        else
            window.showToast(text, 'error');
    } finally {
        window._giftSendInFlight = false;
    }
}
