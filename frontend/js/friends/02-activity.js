/* friends: the "Amigo jogando" notices. */

function resetFriendActivityTracking() {
    friendActivitySnapshot = new Map();
    friendActivityInitialized = false;
    const stack = document.getElementById('steamToasts');
    if (stack)
        stack.replaceChildren();
}

// A friend who starts a game or changes modpack gets a notice; the first list only seeds.
function detectFriendActivityChanges(friends) {
    const next = new Map();
    for (const f of friends || []) {
        const key = friendActivityKey(f);
        if (key !== null)
            next.set(f.id, key);
    }
    if (!friendActivityInitialized) {
        friendActivitySnapshot = next;
        friendActivityInitialized = true;
        return;
    }
    for (const f of friends || []) {
        const key = next.get(f.id);
        if (key !== undefined && friendActivitySnapshot.get(f.id) !== key)
            showFriendPlayingToast(f);
    }
    friendActivitySnapshot = next;
}

function dismissFriendToast(node) {
    if (!node || node.classList.contains('leaving'))
        return;
    clearTimeout(node._vtxTimer);
    node.classList.add('leaving');
    node.classList.remove('visible');
    setTimeout(() => node.remove(), vtxPeriod(FRIEND_TOAST_LEAVE_MS));
}

function trimToastStack(stack) {
    const live = () => Array.from(stack.children).filter((n) => !n.classList.contains('leaving'));
    for (let shown = live(); shown.length > FRIEND_TOASTS_KEPT; shown = live()) {
        const oldest = shown[0];
        if (oldest.classList.contains('friend-toast'))
            dismissFriendToast(oldest);
        else {
            oldest.classList.add('leaving');
            oldest.classList.remove('visible');
            setTimeout(() => oldest.remove(), vtxPeriod(FRIEND_TOAST_LEAVE_MS));
        }
    }
}

function showFriendPlayingToast(player) {
    const name = player && player.activity ? String(player.activity.modpack_name ?? '') : '';
    const stack = typeof vtxToastStack === 'function' ? vtxToastStack() : null;
    if (!name || !stack)
        return;
    const node = document.createElement('div');
    node.className = 'friend-toast';
    node.setAttribute('role', 'status');
    node.innerHTML =
        '<button type="button" class="friend-toast-close" aria-label="Fechar">×</button>' +
        '<div class="friend-toast-body"><div class="friend-toast-avatar-slot"></div>' +
        '<div class="friend-toast-content"><div class="friend-toast-label">Amigo jogando</div>' +
        '<div class="friend-toast-title-slot"></div>' +
        `<div class="friend-toast-subtitle">${escapeHtml(name)}</div></div></div>` +
        '<div class="friend-toast-progress"></div>';
    node.querySelector('.friend-toast-avatar-slot').replaceWith(buildFriendAvatarEl(player));
    node.querySelector('.friend-toast-title-slot').replaceWith(buildFriendNameEl(player, 'friend-toast-title'));
    const progress = node.querySelector('.friend-toast-progress');
    progress.style.animation = `friendToastProgress ${vtxPeriod(FRIEND_TOAST_LIFE_MS)}ms linear forwards`;
    node.querySelector('.friend-toast-close').addEventListener('click', (event) => {
        event.stopPropagation();
        dismissFriendToast(node);
    });
    node.addEventListener('click', () => {
        dismissFriendToast(node);
        openPlayerProfileModal({ ...player, relation: 'friend' });
    });
    stack.appendChild(node);
    requestAnimationFrame(() => {
        if (!node.classList.contains('leaving'))
            node.classList.add('visible');
    });
    node._vtxTimer = setTimeout(() => dismissFriendToast(node), vtxPeriod(FRIEND_TOAST_LIFE_MS));
    trimToastStack(stack);
}
