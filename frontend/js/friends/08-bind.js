/* friends: the bindings, the presence loop and what other scripts call. */

function signatureOfFriends(list) {
    return (list || []).map((f) => f.id).join('|');
}

function signatureOfRequests(list) {
    return (list || []).map((r) => `${r.id}:${r.player && r.player.id !== undefined ? r.player.id : ''}`).join('|');
}

async function pollFriendsPresence() {
    let state;
    try {
        await invoke('friends_presence_ping');
        state = await invoke('friends_list');
    } catch (_) {
        return;
    }
    if (!state || typeof state !== 'object')
        return;
    const friends = Array.isArray(state.friends) ? state.friends : [];
    const incoming = Array.isArray(state.requests_incoming) ? state.requests_incoming : [];
    const outgoing = Array.isArray(state.requests_outgoing) ? state.requests_outgoing : [];
    detectFriendActivityChanges(friends);
    const same = signatureOfFriends(friends) === signatureOfFriends(cachedFriendsList) &&
        signatureOfRequests(incoming) === signatureOfRequests(cachedPendingIncoming) &&
        signatureOfRequests(outgoing) === signatureOfRequests(cachedPendingOutgoing);
    cachedFriendsList = friends;
    cachedPendingIncoming = incoming;
    cachedPendingOutgoing = outgoing;
    if (document.body.dataset.page !== undefined && document.body.dataset.page !== 'home')
        return;
    updateFriendsSummary(state);
    if (!same) {
        renderFriendsListFromCache();
        return;
    }
    for (const friend of friends) {
        const line = friendRowStatusLine(friend.id);
        if (line)
            applyFriendStatus(line, friend);
    }
}

function stopFriendsPresenceLoop() {
    clearInterval(friendsPresenceTimer);
    friendsPresenceTimer = null;
    clearTimeout(friendsSearchTimer);
    friendsSearchTimer = null;
    resetFriendActivityTracking();
}

function startFriendsPresenceLoop() {
    stopFriendsPresenceLoop();
    pollFriendsPresence();
    friendsPresenceTimer = setInterval(pollFriendsPresence, vtxPeriod(FRIEND_ACTIVITY_POLL_MS));
}

function clearFriendsUI() {
    el('friendsList')?.replaceChildren();
    forgetFriendsListRows();
    const empty = el('friendsEmpty');
    if (empty) {
        empty.textContent = 'Nenhum amigo ou solicitação.';
        empty.classList.remove('hidden');
    }
    el('friendsFilterEmpty')?.classList.add('hidden');
    el('friendsLoading')?.classList.add('hidden');
    vtxSetText('friendsGroupCount', '(0/0)');
    cachedFriendsList = [];
    cachedPendingIncoming = [];
    cachedPendingOutgoing = [];
    el('friendsRequestsNotifyDot')?.classList.add('hidden');
    friendsListFilter = '';
    setFriendsFilterMode('all');
    const filterInput = el('friendsFilterInput');
    if (filterInput)
        filterInput.value = '';
    el('friendsFilterBar')?.classList.add('hidden');
    el('btnFriendsFilter')?.classList.remove('is-active');
    hideFriendHoverCard(true);
    setFriendsFeedback('');
    hideFriendsSearchDropdown();
    const search = el('friendsAddInput');
    if (search)
        search.value = '';
    resetFriendActivityTracking();
}

function bindFriendsPanel() {
    el('btnAddFriend')?.addEventListener('click', openFriendsAddModal);
    el('friendsAddModalClose')?.addEventListener('click', closeFriendsAddModal);
    el('friendsAddModal')?.addEventListener('click', (event) => {
        if (event.target === event.currentTarget)
            closeFriendsAddModal();
    });
    el('btnFriendsFilter')?.addEventListener('click', toggleFriendsFilterBar);
    el('friendsFilterInput')?.addEventListener('input', (event) => {
        friendsListFilter = event.target.value;
        renderFriendsListFromCache();
    });
    for (const button of document.querySelectorAll('[data-friends-filter]')) {
        button.addEventListener('click', () => {
            setFriendsFilterMode(button.dataset.friendsFilter);
            renderFriendsListFromCache();
        });
    }
    el('friendsList')?.addEventListener('click', (event) => {
        const button = event.target.closest('[data-action]');
        if (!button)
            return;
        event.stopPropagation();
        runPendingAction(button.dataset.action, Number(button.dataset.id));
    });
    document.querySelector('.friends-scroll-area')?.addEventListener('scroll', () => hideFriendHoverCard(true), { passive: true });
    window.addEventListener('resize', () => hideFriendHoverCard(true));

    const input = el('friendsAddInput');
    input?.addEventListener('input', scheduleFriendsSearch);
    input?.addEventListener('focus', () => {
        if (input.value.trim().length >= FRIENDS_SEARCH_MIN_CHARS)
            scheduleFriendsSearch();
    });
    input?.addEventListener('keydown', (event) => {
        const open = !el('friendsSearchDropdown')?.classList.contains('hidden') && friendsSearchResults.length > 0;
        if (event.key === 'ArrowDown' && open) {
            event.preventDefault();
            moveFriendsSearchHighlight(1);
        } else if (event.key === 'ArrowUp' && open) {
            event.preventDefault();
            moveFriendsSearchHighlight(-1);
        } else if (event.key === 'Enter') {
            event.preventDefault();
            if (open && friendsSearchHighlight >= 0)
                openSearchHit(friendsSearchResults[friendsSearchHighlight]);
        } else if (event.key === 'Escape') {
            hideFriendsSearchDropdown();
        }
    });
    document.addEventListener('click', (event) => {
        if (!event.target.closest('.friends-search-wrap'))
            hideFriendsSearchDropdown();
    });

    el('playerProfileClose')?.addEventListener('click', closePlayerProfileModal);
    el('playerProfileModal')?.addEventListener('click', (event) => {
        if (event.target === event.currentTarget)
            closePlayerProfileModal();
    });
    el('ppModalLikeBtn')?.addEventListener('click', toggleProfileLike);
    el('ppModalAddBtn')?.addEventListener('click', addFromProfile);
    el('ppModalRemoveBtn')?.addEventListener('click', removeFromProfile);
    el('ppModalChatBtn')?.addEventListener('click', chatFromProfile);
    el('ppModalGoProfileBtn')?.addEventListener('click', goToOwnProfile);
}

if (document.readyState === 'loading')
    document.addEventListener('DOMContentLoaded', bindFriendsPanel, { once: true });
else
    bindFriendsPanel();

window.VTX.exportModule('friends', {
    refreshFriends,
    renderFriendsState,
    startFriendsPresenceLoop,
    stopFriendsPresenceLoop,
    clearFriendsUI,
    setFriendsFeedback,
    // The last friends list received (the chat offers them for groups).
    cachedFriendsList: () => cachedFriendsList.slice(),
    addFriendByUsername,
    cancelFriendRequestById,
    findOutgoingFriendRequestId,
    buildFriendAvatarEl,
    buildFriendNameEl,
    applyFriendRowNameplate,
    openPlayerProfileModal,
    closePlayerProfileModal,
    openPlayerProfileFromPartial,
    openSelfPlayerProfileModal,
});
