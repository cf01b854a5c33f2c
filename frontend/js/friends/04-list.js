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

// The list's rows by key ("friend:ID", "pending_received:ID", "pending_sent:ID"): each with the
// record it shows and that record's signature, so a redraw keeps the rows whose record is the same
// (a refresh of a long list then neither rebuilds its rows nor mounts their heads again) and
// patches their status line.
const friendsListRows = new Map();
let friendsListDivider = null;

// What a row shows besides its status line: the record without the presence fields.
const FRIEND_PRESENCE_FIELDS = ['online', 'status_text', 'activity', 'last_seen_at'];

function friendRowSignature(record) {
    const shown = { ...record };
    for (const field of FRIEND_PRESENCE_FIELDS)
        delete shown[field];
    return JSON.stringify(shown);
}

function buildFriendRow(entry) {
    const friend = entry.record;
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
        chatModule.openDmWithPlayer(entry.record.id);
    });
    row.appendChild(chat);
    onActivate(row, () => openPlayerProfileModal({ ...entry.record, relation: 'friend' }));
    row.addEventListener('pointerenter', () => scheduleShowFriendHoverCard(row, { ...entry.record, relation: 'friend' }));
    row.addEventListener('pointerleave', () => scheduleHideFriendHoverCard());
    entry.status = status;
    return row;
}

function buildPendingRow(entry, relation, actions) {
    const request = entry.record;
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
    const profile = () => ({ ...(entry.record.player || {}), relation, request_id: entry.record.id });
    onActivate(row, () => openPlayerProfileModal(profile()));
    row.addEventListener('pointerenter', () => schedulePlayerHoverCard(row, profile()));
    row.addEventListener('pointerleave', () => scheduleHideFriendHoverCard());
    return row;
}

// The row of `key` for `record`: the kept one when it shows the same, else a new one. A key met
// again in the same drawing (a record listed twice) gets a row of its own.
function friendsListRow(base, record, build, used) {
    const repeat = used.get(base) ?? 0;
    used.set(base, repeat + 1);
    const key = repeat > 0 ? `${base}#${repeat}` : base;
    const signature = friendRowSignature(record);
    let entry = friendsListRows.get(key);
    if (!entry || entry.signature !== signature) {
        entry = { record, signature, status: null, row: null };
        entry.row = build(entry);
        friendsListRows.set(key, entry);
    } else {
        entry.record = record;
        if (entry.status)
            applyFriendStatus(entry.status, record);
    }
    return entry.row;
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
    const used = new Map();
    let requestRows = 0;
    if (mode === 'all' || mode === 'requests') {
        for (const r of cachedPendingIncoming) {
            rows.push(friendsListRow(`pending_received:${r.id}`, r,
                (entry) => buildPendingRow(entry, 'pending_received', FRIENDS_PENDING_ACCEPT_ACTIONS), used));
        }
        for (const r of cachedPendingOutgoing) {
            rows.push(friendsListRow(`pending_sent:${r.id}`, r,
                (entry) => buildPendingRow(entry, 'pending_sent', FRIENDS_PENDING_CANCEL_ACTIONS), used));
        }
        requestRows = rows.length;
    }
    if (mode === 'all' || mode === 'friends') {
        if (mode === 'all' && requestRows > 0 && shown.length > 0) {
            if (!friendsListDivider) {
                friendsListDivider = document.createElement('div');
                friendsListDivider.className = 'friends-list-divider';
                friendsListDivider.setAttribute('aria-hidden', 'true');
            }
            rows.push(friendsListDivider);
        }
        for (const f of shown)
            rows.push(friendsListRow(`friend:${f.id}`, f, buildFriendRow, used));
    }
    // Rows hidden by the filter or the mode stay known, to come back as they were.
    const listed = new Set([...cachedPendingIncoming.map((r) => `pending_received:${r.id}`),
        ...cachedPendingOutgoing.map((r) => `pending_sent:${r.id}`), ...cachedFriendsList.map((f) => `friend:${f.id}`)]);
    for (const key of friendsListRows.keys()) {
        if (!listed.has(key.replace(/#\d+$/, '')))
            friendsListRows.delete(key);
    }
    window.VTX.placeChildren(list, rows);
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

// The status line of the friend's row, when the list holds one.
function friendRowStatusLine(friendId) {
    return friendsListRows.get(`friend:${friendId}`)?.status ?? null;
}

// Forgets every row: the list was emptied from outside (sign-out).
function forgetFriendsListRows() {
    friendsListRows.clear();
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
