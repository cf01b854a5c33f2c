/* friends: the player profile modal. */

let currentProfilePlayer = null;
const ADD_BUTTON_FIRST_LOOK = el('ppModalAddBtn') ? el('ppModalAddBtn').innerHTML : '';

function sameText(a, b) {
    const x = a === null || a === undefined ? '' : String(a).trim();
    const y = b === null || b === undefined ? '' : String(b).trim();
    return x !== '' && x.toLowerCase() === y.toLowerCase();
}

// A friend from the cache when the partial names one, else a new item from the partial.
function resolvePlayerProfileItem(partial) {
    const p = partial || {};
    const rawId = p.id ?? p.player_id;
    const id = rawId === null || rawId === undefined || rawId === '' ? null : Number(rawId);
    const uuid = p.uuid === null || p.uuid === undefined ? '' : String(p.uuid).trim();
    const username = p.username === null || p.username === undefined ? '' : String(p.username).trim();
    const friend = cachedFriendsList.find((f) =>
        (id !== null && Number(f.id) === id) || sameText(f.uuid, uuid) || sameText(f.username, username));
    if (friend)
        return { ...friend, relation: 'friend' };
    const relation = p.relation || 'none';
    let requestId = p.request_id ?? null;
    if (requestId === null && relation === 'pending_sent' && id !== null)
        requestId = findOutgoingFriendRequestId(id);
    return {
        id,
        uuid,
        username,
        nick_color: p.nick_color ?? null,
        nick_effect: p.nick_effect ?? null,
        frame: p.frame ?? null,
        nameplate: p.nameplate ?? null,
        banner: p.banner ?? null,
        online: p.online ?? false,
        relation,
        request_id: requestId,
    };
}

function resetAddButton(button) {
    button.className = 'btn-gamer-action btn-add-friend';
    button.removeAttribute('title');
    button.disabled = false;
    button.innerHTML = ADD_BUTTON_FIRST_LOOK;
}

function showProfilePresence(item) {
    const playing = item.online === true && isPlaying(item);
    const indicator = el('ppModalStatusIndicator');
    if (indicator) {
        indicator.className = 'player-profile-status-indicator';
        if (item.online !== true)
            indicator.classList.add('offline');
        if (playing)
            indicator.classList.add('playing');
    }
    el('ppModalActivityCard')?.classList.toggle('is-playing', playing);
    el('ppModalActivityCard')?.classList.toggle('is-offline', item.online !== true);
    const value = el('ppModalActivityValue');
    if (value) {
        const packName = playing && item.activity.modpack_name ? String(item.activity.modpack_name) : '';
        value.textContent = playing ? packName || 'Em jogo' : item.online === true ? 'No launcher' : 'Offline';
        value.title = packName;
    }
    vtxSetText('ppModalActivityLabel', playing ? 'Jogando agora' : 'Atividade');
}

function setProfileButtons(item) {
    const add = el('ppModalAddBtn');
    const remove = el('ppModalRemoveBtn');
    const chat = el('ppModalChatBtn');
    const go = el('ppModalGoProfileBtn');
    go?.classList.add('hidden');
    if (add)
        resetAddButton(add);
    const show = (node, on) => node?.classList.toggle('hidden', !on);
    const relation = item.relation;
    show(add, relation === 'none' || relation === 'pending_sent');
    show(remove, relation === 'friend');
    show(chat, relation === 'friend');
    show(go, relation === 'self');
    if (add && relation === 'pending_sent') {
        add.className = 'btn-gamer-action btn-add-friend is-pending-request';
        add.title = 'Clique para cancelar o pedido de amizade';
        add.innerHTML = `${ICON_CLOCK}<span>Solicitacao pendente</span>`;
    }
}

function applyLikeInfo(info) {
    const button = el('ppModalLikeBtn');
    const count = el('ppModalLikeCount');
    if (!button || !count)
        return;
    count.textContent = String(info && info.like_count !== undefined && info.like_count !== null ? info.like_count : 0);
    button.classList.toggle('liked', Boolean(info) && info.liked_by_me === true);
    button.disabled = !(info && info.can_like === true);
}

// A like answer for a player the modal no longer shows is dropped.
function likeAnswerStillWanted(id) {
    return currentProfilePlayer !== null && Number(currentProfilePlayer.id) === id;
}

async function readProfileLikes() {
    const button = el('ppModalLikeBtn');
    const count = el('ppModalLikeCount');
    const id = currentProfilePlayer ? Number(currentProfilePlayer.id) : 0;
    if (!button || !count || !Number.isFinite(id) || id === 0)
        return;
    button.classList.remove('liked');
    button.disabled = true;
    count.textContent = '…';
    try {
        const info = await invoke('player_like_status', { playerId: id });
        if (likeAnswerStillWanted(id))
            applyLikeInfo(info);
    } catch (_) {
        if (likeAnswerStillWanted(id)) {
            count.textContent = '0';
            button.disabled = true;
        }
    }
}

async function toggleProfileLike() {
    const button = el('ppModalLikeBtn');
    const id = currentProfilePlayer ? Number(currentProfilePlayer.id) : 0;
    if (!button || button.disabled || !Number.isFinite(id) || id === 0)
        return;
    button.disabled = true;
    try {
        const info = await invoke('player_like_toggle', { playerId: id });
        if (likeAnswerStillWanted(id))
            applyLikeInfo(info);
    } catch (error) {
        setFriendsFeedback(errorText(error), 'error');
        if (likeAnswerStillWanted(id))
            readProfileLikes();
    }
}

function openPlayerProfileModal(player) {
    const modal = el('playerProfileModal');
    if (!modal || !player)
        return;
    if (!el('friendsAddModal')?.classList.contains('hidden')) {
        hideFriendsSearchDropdown();
        el('friendsAddModal')?.classList.add('hidden');
    }
    const item = { ...player };
    if (item.relation === 'pending_sent' && (item.request_id === null || item.request_id === undefined))
        item.request_id = findOutgoingFriendRequestId(item.id);
    currentProfilePlayer = item;
    const head = el('ppModalAvatar');
    if (head)
        avatarModule.setPlayerAvatarEl(head, item.uuid ?? null, item.username ?? null);
    const name = el('ppModalName');
    if (name) {
        name.textContent = item.username ? String(item.username) : 'Jogador';
        cosmeticsModule.applyPlayerNickStyle(name, item);
    }
    el('ppModalBadges')?.replaceChildren();
    // Called without a uuid too: it clears the previous player's cosmetics and drops their answer.
    cosmeticsModule.applyPublicCosmetics(item.uuid ?? null, item);
    if (item.account_stats)
        cosmeticsModule.applyProfileLevel(item.account_stats);
    cosmeticsModule.applyProfileRoleBadge(null);
    showProfilePresence(item);
    setProfileButtons(item);
    modal.classList.remove('hidden');
    readProfileLikes();
}

function closePlayerProfileModal() {
    el('playerProfileModal')?.classList.add('hidden');
    currentProfilePlayer = null;
}

function openPlayerProfileFromPartial(partial) {
    if (!partial)
        return;
    openPlayerProfileModal(resolvePlayerProfileItem(partial));
}

function packNameOf(id) {
    const s = window.state || {};
    const pack = (s.packs || []).find((p) => p && p.id === id);
    if (pack && pack.name)
        return pack.name;
    const instance = s.instanceById ? s.instanceById[id] : null;
    return instance && instance.name ? instance.name : id;
}

function openSelfPlayerProfileModal() {
    const me = window.vtxCurrentPlayer;
    if (!me || me.id === null || me.id === undefined || !me.uuid)
        return false;
    const running = window.state ? window.state.runningPackId : null;
    const activity = running ? { type: 'playing', modpack_id: running, modpack_name: packNameOf(running) } : null;
    openPlayerProfileModal({
        id: me.id,
        uuid: me.uuid,
        username: me.username,
        online: true,
        activity,
        nick_color: me.nick_color ?? null,
        nick_effect: me.nick_effect ?? null,
        frame: me.frame ?? null,
        nameplate: me.nameplate ?? null,
        banner: me.banner ?? null,
        badges: me.badges,
        role: me.role,
        relation: 'self',
        account_stats: {
            account_level: me.account_level,
            account_xp: me.account_xp,
            account_xp_next: me.account_xp_next,
            like_count: me.like_count,
        },
    });
    return true;
}

async function addFromProfile() {
    const item = currentProfilePlayer;
    const button = el('ppModalAddBtn');
    if (!item || !button)
        return;
    if (item.relation === 'pending_sent') {
        let requestId = item.request_id ?? findOutgoingFriendRequestId(item.id);
        if (requestId === null || requestId === undefined) {
            await refreshFriends();
            requestId = findOutgoingFriendRequestId(item.id);
        }
        if (requestId === null || requestId === undefined) {
            toast('Pedido nao encontrado. Atualize a lista de amigos.', 'error');
            return;
        }
        button.disabled = true;
        const done = await cancelFriendRequestById(requestId);
        button.disabled = false;
        if (done.ok)
            closePlayerProfileModal();
        return;
    }
    button.disabled = true;
    const done = await addFriendByUsername(item.username, item.id);
    button.disabled = false;
    if (done.ok)
        closePlayerProfileModal();
}

async function removeFromProfile() {
    const item = currentProfilePlayer;
    if (!item)
        return;
    try {
        await invoke('friends_remove', { friendId: Number(item.id) });
        cachedFriendsList = cachedFriendsList.filter((f) => Number(f.id) !== Number(item.id));
        forgetHoverCaches(item);
        renderFriendsListFromCache();
        refreshFriends();
        closePlayerProfileModal();
        toast('Amigo removido.', 'success');
    } catch (error) {
        const message = errorText(error);
        setFriendsFeedback(message, 'error');
        toast(message, 'error');
    }
}

function chatFromProfile() {
    const item = currentProfilePlayer;
    closePlayerProfileModal();
    if (item)
        chatModule.openDmWithPlayer(item.id);
}

function goToOwnProfile() {
    closePlayerProfileModal();
    shellModule.switchPage('profile');
}
