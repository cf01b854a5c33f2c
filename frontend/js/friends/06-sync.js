/* friends: the state's rendering, the request actions, the search results and adding. */

function renderFriendsState(state) {
    if (!el('friendsList') || !el('friendsEmpty'))
        return;
    const s = state && typeof state === 'object' ? state : {};
    cachedFriendsList = Array.isArray(s.friends) ? s.friends : [];
    cachedPendingIncoming = Array.isArray(s.requests_incoming) ? s.requests_incoming : [];
    cachedPendingOutgoing = Array.isArray(s.requests_outgoing) ? s.requests_outgoing : [];
    renderFriendsListFromCache();
    updateFriendsSummary(s);
    el('friendsLoading')?.classList.add('hidden');
    if (hoverActiveKey !== null)
        hideFriendHoverCard(true);
}

function withTimeout(promise, ms, message) {
    let timer = null;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(message)), vtxPeriod(ms));
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function listFriendsInTime() {
    return withTimeout(invoke('friends_list'), FRIENDS_LIST_TIMEOUT_MS, 'Tempo esgotado ao carregar amigos.');
}

function isLoginFailure(text) {
    const low = text.toLowerCase();
    return text.includes('Sessao expirada') || text.includes('Faca login') || low.includes('401') || low.includes('expirad');
}

async function refreshFriends() {
    const loading = el('friendsLoading');
    if (!loading || !el('friendsList'))
        return;
    const generation = ++window._friendsRefreshGen;
    const stale = () => generation !== window._friendsRefreshGen;
    loading.classList.remove('hidden');
    el('friendsEmpty')?.classList.add('hidden');
    setFriendsFeedback('');
    try {
        let state;
        try {
            state = await listFriendsInTime();
        } catch (error) {
            if (stale())
                return;
            const text = errorText(error);
            if (!isLoginFailure(text)) {
                clearFriendsUI();
                setFriendsFeedback(text, 'error');
                return;
            }
            try {
                await invoke('auth_refresh_session');
                state = await listFriendsInTime();
            } catch (_) {
                if (stale())
                    return;
                clearFriendsUI();
                setFriendsFeedback('Não foi possível carregar amigos.', 'error');
                return;
            }
        }
        if (!stale())
            renderFriendsState(state);
    } finally {
        if (!stale())
            loading.classList.add('hidden');
    }
}

async function runPendingAction(action, requestId) {
    const command = { accept: 'friends_accept_request', reject: 'friends_reject_request', cancel: 'friends_cancel_request' }[action];
    if (!command)
        return;
    try {
        await invoke(command, { requestId });
    } catch (error) {
        setFriendsFeedback(errorText(error), 'error');
    }
    refreshFriends();
}

function renderFriendsSearchResults(results) {
    const dropdown = el('friendsSearchDropdown');
    if (!dropdown)
        return;
    friendsSearchResults = Array.isArray(results) ? results : [];
    friendsSearchHighlight = friendsSearchResults.length > 0 ? 0 : -1;
    const rows = [];
    if (friendsSearchResults.length === 0) {
        const none = document.createElement('div');
        none.className = 'friends-search-empty';
        none.textContent = 'Nenhum jogador encontrado';
        rows.push(none);
    }
    const meta = { friend: 'Amigo', pending_sent: 'Enviado', pending_received: 'Pendente' };
    friendsSearchResults.forEach((hit, index) => {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'friends-search-item';
        if (hit.relation !== 'none')
            button.classList.add('disabled');
        if (index === 0)
            button.classList.add('active');
        button.setAttribute('role', 'option');
        button.appendChild(buildFriendAvatarEl(hit));
        button.appendChild(buildFriendNameEl(hit, 'friends-search-item-name'));
        const line = document.createElement('div');
        line.className = 'friends-search-item-meta' + (hit.online === true ? ' online' : '');
        line.textContent = meta[hit.relation] ?? (hit.online === true ? 'Online' : 'Offline');
        button.appendChild(line);
        button.addEventListener('click', () => openSearchHit(hit));
        button.addEventListener('pointerenter', () => schedulePlayerHoverCard(button, hit));
        button.addEventListener('pointerleave', () => scheduleHideFriendHoverCard());
        rows.push(button);
    });
    dropdown.replaceChildren(...rows);
    dropdown.classList.remove('hidden');
}

function openSearchHit(hit) {
    hideFriendsSearchDropdown();
    hideFriendHoverCard(true);
    openPlayerProfileModal(hit);
}

function moveFriendsSearchHighlight(step) {
    const count = friendsSearchResults.length;
    if (count === 0)
        return;
    friendsSearchHighlight = (friendsSearchHighlight + step + count) % count;
    const items = el('friendsSearchDropdown')?.querySelectorAll('.friends-search-item') ?? [];
    items.forEach((item, index) => item.classList.toggle('active', index === friendsSearchHighlight));
}

async function runFriendsSearch() {
    const input = el('friendsAddInput');
    const text = input ? input.value.trim() : '';
    if (text.length < FRIENDS_SEARCH_MIN_CHARS) {
        hideFriendsSearchDropdown();
        setFriendsFeedback('');
        return;
    }
    const seq = ++friendsSearchSeq;
    try {
        const answer = await invoke('friends_search', { query: text });
        if (seq !== friendsSearchSeq)
            return;
        renderFriendsSearchResults(answer && answer.results);
        setFriendsFeedback('');
    } catch (error) {
        if (seq !== friendsSearchSeq)
            return;
        hideFriendsSearchDropdown();
        setFriendsFeedback(errorText(error), 'error');
    }
}

function scheduleFriendsSearch() {
    clearTimeout(friendsSearchTimer);
    friendsSearchTimer = setTimeout(runFriendsSearch, vtxPeriod(FRIENDS_SEARCH_DEBOUNCE_MS));
}

async function addFriendByUsername(username, playerId) {
    const name = username === null || username === undefined ? '' : String(username).trim();
    const id = Number(playerId);
    const hasId = playerId !== null && playerId !== undefined && Number.isFinite(id) && id > 0;
    if (!name && !hasId)
        return { ok: false, message: 'Jogador invalido.' };
    setFriendsFeedback('Enviando solicitação...', 'info');
    try {
        const answer = await invoke('friends_add', hasId ? { playerId: id } : { username: name });
        const input = el('friendsAddInput');
        if (input)
            input.value = '';
        hideFriendsSearchDropdown();
        const message = answer && answer.message ? String(answer.message) : 'Solicitação enviada.';
        setFriendsFeedback(message, 'success');
        toast(message, 'success');
        refreshFriends();
        return { ok: true, message };
    } catch (error) {
        const message = errorText(error);
        setFriendsFeedback(message, 'error');
        toast(message, 'error');
        return { ok: false, message };
    }
}

async function cancelFriendRequestById(requestId) {
    const id = Number(requestId);
    if (requestId === null || requestId === undefined || !Number.isFinite(id)) {
        const message = 'Pedido de amizade nao encontrado. Atualize a lista.';
        toast(message, 'error');
        return { ok: false, message };
    }
    try {
        const answer = await invoke('friends_cancel_request', { requestId: id });
        const message = answer && answer.message ? String(answer.message) : 'Solicitacao cancelada.';
        toast(message, 'success');
        refreshFriends();
        return { ok: true, message };
    } catch (error) {
        const message = errorText(error);
        toast(message, 'error');
        return { ok: false, message };
    }
}

function findOutgoingFriendRequestId(playerId) {
    const id = Number(playerId);
    if (playerId === null || playerId === undefined || !Number.isFinite(id))
        return null;
    const found = cachedPendingOutgoing.find((r) => r.player && Number(r.player.id) === id);
    return found ? found.id : null;
}
