/* friends: avatar, name and name-plate elements, the feedback line, the filters, the add dialog. */

function buildFriendAvatarEl(player) {
    const wrap = document.createElement('div');
    wrap.className = 'friend-avatar-wrap';
    const head = document.createElement('div');
    head.className = 'friend-avatar';
    wrap.appendChild(head);
    avatarModule.setPlayerAvatarEl(head, player ? player.uuid : null, player ? player.username : null);
    const frame = player && player.frame ? player.frame.data : null;
    if (frame)
        cosmeticsModule.applyCosmeticKind(head, 'frame', frame);
    return wrap;
}

function buildFriendNameEl(player, nameClass = 'friend-name') {
    const wrap = document.createElement('div');
    wrap.className = 'friend-name-wrap';
    const name = document.createElement('div');
    name.className = nameClass;
    name.textContent = player && player.username ? String(player.username) : 'Jogador';
    wrap.appendChild(name);
    try {
        cosmeticsModule.applyPlayerNickStyle(name, player);
    } catch (error) {
        console.warn('[VTX] friend nick style:', error);
    }
    return wrap;
}

function applyFriendRowNameplate(row, player) {
    const plate = player && player.nameplate ? player.nameplate.data : null;
    if (plate)
        cosmeticsModule.mountNameplateLayer(row, plate, { plateClass: 'friend-row-nameplate', hostClass: 'has-nameplate' });
}

function setFriendsFeedback(message, type) {
    const line = el('friendsFeedback');
    if (!line)
        return;
    const text = message === null || message === undefined ? '' : String(message);
    line.textContent = text;
    const kind = type === 'success' || type === 'error' || type === 'info' ? type : '';
    line.className = text && kind ? `friends-feedback ${kind}` : 'friends-feedback';
}

function setFriendsFilterMode(mode) {
    friendsListFilterMode = mode === 'friends' || mode === 'requests' ? mode : 'all';
    for (const button of document.querySelectorAll('[data-friends-filter]')) {
        const active = button.dataset.friendsFilter === friendsListFilterMode;
        button.classList.toggle('is-active', active);
        button.setAttribute('aria-selected', active ? 'true' : 'false');
    }
}

function toggleFriendsFilterBar() {
    const bar = el('friendsFilterBar');
    const button = el('btnFriendsFilter');
    const input = el('friendsFilterInput');
    if (!bar)
        return;
    const opening = bar.classList.contains('hidden');
    bar.classList.toggle('hidden', !opening);
    button?.classList.toggle('is-active', opening);
    if (opening) {
        input?.focus();
    } else {
        if (input)
            input.value = '';
        friendsListFilter = '';
        renderFriendsListFromCache();
    }
}

function hideFriendsSearchDropdown() {
    const dropdown = el('friendsSearchDropdown');
    if (dropdown) {
        dropdown.replaceChildren();
        dropdown.classList.add('hidden');
    }
    friendsSearchResults = [];
    friendsSearchHighlight = -1;
}

function openFriendsAddModal() {
    const modal = el('friendsAddModal');
    if (!modal)
        return;
    modal.classList.remove('hidden');
    setFriendsFeedback('');
    hideFriendsSearchDropdown();
    const input = el('friendsAddInput');
    if (input) {
        input.value = '';
        setTimeout(() => input.focus(), vtxPeriod(FRIENDS_ADD_FOCUS_DELAY_MS));
    }
}

function closeFriendsAddModal() {
    el('friendsAddModal')?.classList.add('hidden');
    hideFriendsSearchDropdown();
    setFriendsFeedback('');
    const input = el('friendsAddInput');
    if (input)
        input.value = '';
}
