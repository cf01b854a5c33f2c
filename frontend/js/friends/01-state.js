/* friends: state and constants. */
const FRIEND_ACTIVITY_POLL_MS = 20000;
const FRIENDS_LIST_TIMEOUT_MS = 12000;
const FRIENDS_SEARCH_DEBOUNCE_MS = 250;
const FRIENDS_SEARCH_MIN_CHARS = 3;
const FRIEND_TOAST_LIFE_MS = 5000;
const FRIEND_TOASTS_KEPT = 3;
const FRIEND_TOAST_LEAVE_MS = 220;
const FRIENDS_ADD_FOCUS_DELAY_MS = 40;

const ICON_CHECK = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M5 12l5 5L19 7"/></svg>';
const ICON_CROSS = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" aria-hidden="true"><path d="M6 6l12 12M18 6L6 18"/></svg>';
const ICON_CHAT = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M4 5h16v11H9l-5 4z"/></svg>';
const ICON_CLOCK = '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true"><circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/></svg>';

const FRIENDS_PENDING_ACCEPT_ACTIONS = [
    { name: 'accept', icon: ICON_CHECK, className: 'accept', title: 'Aceitar' },
    { name: 'reject', icon: ICON_CROSS, className: 'reject', title: 'Recusar' },
];
const FRIENDS_PENDING_CANCEL_ACTIONS = [
    { name: 'cancel', icon: ICON_CROSS, className: 'cancel', title: 'Cancelar' },
];

let cachedFriendsList = [];
let cachedPendingIncoming = [];
let cachedPendingOutgoing = [];
let friendsListFilter = '';
let friendsListFilterMode = 'all';
let friendsPresenceTimer = null;
let friendsSearchTimer = null;
let friendsSearchSeq = 0;
let friendsSearchResults = [];
let friendsSearchHighlight = -1;
let friendActivitySnapshot = new Map();
let friendActivityInitialized = false;
window._friendsRefreshGen = 0;

function isPlaying(player) {
    return Boolean(player) && player.online === true && Boolean(player.activity) && player.activity.type === 'playing';
}

// "id:modpack" while the friend plays, else null.
function friendActivityKey(player) {
    return isPlaying(player) ? `${player.id}:${player.activity.modpack_id}` : null;
}
