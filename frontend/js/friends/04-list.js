/* friends: the list's rows. */

function friendStatusOf(player) {
    const text = player && player.status_text ? String(player.status_text) : '';
    if (isPlaying(player))
        return { cls: 'playing', text: text || 'Online' };
    if (player && player.online === true)
        return { cls: 'online', text: text || 'Online' };
    return { cls: '', text: text || 'Offline' };
}

// The presence poll applies every friend's status each time; one that has not changed is not
// written again.
function applyFriendStatus(line, player) {
    const status = friendStatusOf(player);
    const className = status.cls ? `friend-status-text ${status.cls}` : 'friend-status-text';
    if (line.className !== className)
        line.className = className;
    if (line.textContent !== status.text)
        line.textContent = status.text;
}

function onActivate(row, open) {
    row.addEventListener('click', (event) => {
        if (event.target.closest('button'))
            return;
        hideFriendHoverCard(true);
        open();
    });
    row.addEventListener('keydown', (event) => {
        if ((event.key === 'Enter' || event.key === ' ') && !event.target.closest('button')) {
            event.preventDefault();
            hideFriendHoverCard(true);
            open();
        }
    });
}

function buildFriendRow(friend) {
    const row = document.createElement('div');
    row.className = 'friend-row';
    row.dataset.friendId = String(friend.id);
    row.setAttribute('role', 'button');
    row.tabIndex = 0;
    row.setAttribute('aria-label', `Ver perfil de ${friend.username ?? ''}`);
    applyFriendRowNameplate(row, friend);
    row.appendChild(buildFriendAvatarEl(friend));
    const info = document.createElement('div');
    info.className = 'friend-info';
    info.appendChild(buildFriendNameEl(friend));
    const status = document.createElement('div');
    applyFriendStatus(status, friend);
    info.appendChild(status);
    row.appendChild(info);
    const chat = document.createElement('button');
    chat.type = 'button';
    chat.className = 'friend-chat-btn';
    chat.title = `Chat com ${friend.username ?? ''}`;
    chat.setAttribute('aria-label', `Abrir chat com ${friend.username ?? ''}`);
    chat.innerHTML = ICON_CHAT;
    chat.addEventListener('click', (event) => {
        event.stopPropagation();
        chatModule.openDmWithPlayer(friend.id);
    });
    row.appendChild(chat);
    onActivate(row, () => openPlayerProfileModal({ ...friend, relation: 'friend' }));
    row.addEventListener('pointerenter', () => scheduleShowFriendHoverCard(row, { ...friend, relation: 'friend' }));
    row.addEventListener('pointerleave', () => scheduleHideFriendHoverCard());
    return row;
}

function buildPendingRow(request, relation, actions) {
    const player = request.player || {};
    const row = document.createElement('div');
    row.className = `friends-pending-item ${relation}`;
    row.setAttribute('role', 'button');
    row.tabIndex = 0;
    row.setAttribute('aria-label', `Ver perfil de ${player.username || 'jogador'}`);
    applyFriendRowNameplate(row, player);
    row.appendChild(buildFriendAvatarEl(player));
    row.appendChild(buildFriendNameEl(player, 'friends-pending-name'));
    const box = document.createElement('div');
    box.className = 'friends-pending-actions';
    for (const action of actions) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = `friends-pending-btn ${action.className}`;
        button.dataset.action = action.name;
        button.dataset.id = String(request.id);
        button.title = action.title;
        button.innerHTML = action.icon;
        box.appendChild(button);
    }
    row.appendChild(box);
    const record = { ...player, relation, request_id: request.id };
    onActivate(row, () => openPlayerProfileModal(record));
    row.addEventListener('pointerenter', () => schedulePlayerHoverCard(row, record));
    row.addEventListener('pointerleave', () => scheduleHideFriendHoverCard());
    return row;
}

function renderFriendsListFromCache() {
    const list = el('friendsList');
    const empty = el('friendsEmpty');
    const filterEmpty = el('friendsFilterEmpty');
    if (!list)
        return;
    const filter = friendsListFilter.trim().toLowerCase();
    const shown = cachedFriendsList.filter((f) => !filter || String(f.username ?? '').toLowerCase().includes(filter));
    const mode = friendsListFilterMode;
    const rows = [];
    let requestRows = 0;
    if (mode === 'all' || mode === 'requests') {
        for (const r of cachedPendingIncoming)
            rows.push(buildPendingRow(r, 'pending_received', FRIENDS_PENDING_ACCEPT_ACTIONS));
        for (const r of cachedPendingOutgoing)
            rows.push(buildPendingRow(r, 'pending_sent', FRIENDS_PENDING_CANCEL_ACTIONS));
        requestRows = rows.length;
    }
    if (mode === 'all' || mode === 'friends') {
        if (mode === 'all' && requestRows > 0 && shown.length > 0) {
            const divider = document.createElement('div');
            divider.className = 'friends-list-divider';
            divider.setAttribute('aria-hidden', 'true');
            rows.push(divider);
        }
        for (const f of shown)
            rows.push(buildFriendRow(f));
    }
    list.replaceChildren(...rows);
    const noRequests = cachedPendingIncoming.length + cachedPendingOutgoing.length === 0;
    let emptyText = 'Nenhum amigo ou solicitação.';
    let emptyShown = cachedFriendsList.length === 0 && noRequests && !filter;
    if (mode === 'requests') {
        emptyText = 'Nenhuma solicitação.';
        emptyShown = requestRows === 0;
    } else if (mode === 'friends') {
        emptyText = 'Nenhum amigo ainda.';
        emptyShown = cachedFriendsList.length === 0 && !filter;
    }
    if (empty) {
        empty.textContent = emptyText;
        empty.classList.toggle('hidden', !emptyShown);
    }
    filterEmpty?.classList.toggle('hidden',
        !(mode !== 'requests' && filter && cachedFriendsList.length > 0 && shown.length === 0));
}

function updateFriendsSummary(state) {
    const friends = state && Array.isArray(state.friends) ? state.friends : cachedFriendsList;
    let online = state && state.online_count !== undefined && state.online_count !== null
        ? Number(state.online_count)
        : friends.filter((f) => f.online === true).length;
    if (!Number.isFinite(online))
        online = 0;
    const count = el('friendsGroupCount');
    const countText = `(${online}/${friends.length})`;
    if (count && count.textContent !== countText)
        count.textContent = countText;
    const incoming = state && Array.isArray(state.requests_incoming) ? state.requests_incoming : cachedPendingIncoming;
    el('friendsRequestsNotifyDot')?.classList.toggle('hidden', incoming.length === 0);
}
