/*
 * The chat panel: the Global, Clã and Conversas tabs, the thread of one channel or conversation,
 * the unread counters and badges, the polls while the panel is open and closed, the real-time
 * notices, the composer with the megaphone and the staff commands, and the chat groups.
 *
 * Everything the service sends (bodies, titles, names, previews, feedback, error texts) reaches
 * the page as text: elements are built with text nodes, never from markup, and nothing in a body
 * becomes a link. A picture address is used only when it is http(s), a nick colour only when the
 * browser reads it as a colour.
 *
 * The files of this folder share one function scope; the operations others may call are exported
 * at the end of the last one.
 */
'use strict';

const CHAT_ACTIVE_POLL_MS = 1200;
const CHAT_UNREAD_SYNC_MS = 4000;
const CHAT_GROUP_MAX_HEADS = 3;
const CHAT_CHANNEL_TYPES = new Set(['global', 'alliance']);
const CHAT_THREAD_LIMIT = 50;
const CHAT_CHANNEL_MISSING = 'Não foi possível carregar o chat. Tente novamente.';

const chatInvoke = window.bridgeInvoke;
const chatErrorText = window.VTX.errorText;
const chatEl = vtxElement;
const { announcementTicker: chatTicker, friends: chatFriends, miniAvatarSurfaces: chatAvatars, cosmetics: chatCosmetics } =
    window.VTX.modules({ onFailure: window.VTX.logFailure });

let chatActiveTab = 'global';
let chatChannels = { global: null, alliance: null };
let chatConversations = [];
let chatActiveConversation = null;
let chatMessages = [];
let chatPollTimer = null;
let chatUnreadPollTimer = null;
let chatChannelLoadPromise = null;
// Rises with every selection of a tab, channel or conversation: an answer that comes back under an
// older number belongs to a selection the player has left.
let chatSelectionSeq = 0;
let chatThreadStatus = '';
// Whether the player is signed in as far as the chat knows: after the reset nothing runs.
let chatSignedIn = false;

function chatPanelOpen() {
    const panel = chatEl('chatPanel');
    return Boolean(panel) && !panel.classList.contains('hidden');
}

function chatIsChannelTab(tab = chatActiveTab) {
    return tab === 'global' || tab === 'alliance';
}

function chatKindOf(conversation) {
    const type = String(conversation?.type || conversation?.conversation_type || '');
    if (type === 'group')
        return 'group';
    if (CHAT_CHANNEL_TYPES.has(type))
        return 'channel';
    return 'dm';
}

function chatSelfId() {
    const id = window.vtxCurrentPlayer?.id;
    return id === undefined || id === null ? null : id;
}

function chatSameId(a, b) {
    return a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);
}

function chatText(value) {
    return value === null || value === undefined ? '' : String(value);
}

function chatFeedback(text, kind) {
    if (chatFriends.has('setFriendsFeedback'))
        chatFriends.setFriendsFeedback(text, kind);
    else if (text)
        showToast(text, kind === 'error' ? 'error' : 'info');
}

// An element with a class and, when given, its text (always as text).
function chatNode(tag, className, text) {
    const node = document.createElement(tag);
    if (className)
        node.className = className;
    if (text !== undefined && text !== null)
        node.textContent = String(text);
    return node;
}

function chatCountLabel(total) {
    const n = Number(total) || 0;
    if (n <= 0)
        return '0';
    return n > 99 ? '99+' : String(n);
}

function chatMembersLabel(count) {
    const n = Number(count) || 0;
    return `${n} ${n === 1 ? 'membro' : 'membros'}`;
}

function chatIsColor(value) {
    return typeof value === 'string' && value.trim() !== '' && window.CSS?.supports?.('color', value.trim()) === true;
}

// The nick style of the cosmetics feature when it is on the page; a plain valid colour otherwise.
function chatApplyNick(node, record) {
    if (!node || !record)
        return;
    if (chatCosmetics.has('applyPlayerNickStyle')) {
        chatCosmetics.applyPlayerNickStyle(node, record);
        return;
    }
    if (chatIsColor(record.nick_color))
        node.style.color = record.nick_color.trim();
}

function chatWebUrl(value) {
    return typeof value === 'string' && /^https?:\/\/[^\s"'()\\]+$/i.test(value.trim()) ? value.trim() : '';
}

// A name plate behind a row: its image only from an http(s) address.
function chatApplyNameplate(node, nameplate) {
    if (!node)
        return;
    const data = nameplate && typeof nameplate === 'object' ? nameplate.data : null;
    const url = chatWebUrl(data && typeof data === 'object' ? data.url : '');
    if (url) {
        node.style.backgroundImage = `url("${url}")`;
        node.classList.add('has-nameplate');
    }
}

function chatAvatar(size, person, withPresence) {
    const box = chatNode('span', 'chat-avatar');
    box.style.width = `${size}px`;
    box.style.height = `${size}px`;
    const uuid = chatText(person?.uuid);
    if (uuid)
        chatAvatars.setPlayerAvatarEl(box, uuid, chatText(person?.username), { variant: 'head' });
    else
        box.textContent = chatText(person?.username).slice(0, 1).toUpperCase() || '?';
    if (withPresence && typeof person?.online === 'boolean')
        box.appendChild(chatNode('span', `chat-presence-dot ${person.online ? 'online' : 'offline'}`));
    return box;
}

function chatOpenProfile(person) {
    if (person && chatFriends.has('openPlayerProfileFromPartial'))
        chatFriends.openPlayerProfileFromPartial(person);
}

function chatFormatTime(value) {
    if (!value)
        return '';
    const date = new Date(value);
    if (Number.isNaN(date.getTime()))
        return '';
    return date.toLocaleString('pt-BR', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
}

function chatFindConversation(id) {
    for (const key of ['global', 'alliance']) {
        if (chatChannels[key] && chatSameId(chatChannels[key].id, id))
            return chatChannels[key];
    }
    return chatConversations.find((c) => chatSameId(c.id, id)) || null;
}

function chatSenderName(message) {
    return chatText(message?.sender?.username || message?.sender_username);
}

// ── Composer state and the send answer ──────────────────────────────────────────────────────

function updateChatComposerState() {
    const input = chatEl('chatInput');
    const send = chatEl('chatSendBtn');
    const canWrite = chatPanelOpen() && Boolean(chatActiveConversation) &&
        (chatIsChannelTab() || chatActiveTab === 'private');
    if (input) {
        input.disabled = !canWrite;
        let placeholder = canWrite ? 'Digite algo...' : 'Carregando chat...';
        if (canWrite && chatMegaphoneMode && chatIsChannelTab())
            placeholder = 'Escreva o anúncio do megafone...';
        input.placeholder = placeholder;
    }
    if (send)
        send.disabled = !canWrite;
    if (!canWrite || !chatIsChannelTab() || !canModerateChat())
        hideChatCommandSuggestions();
    updateChatMegaphoneUI();
}

// True for the answer of a staff command, whose feedback replaces the message.
function applyChatSendResponse(answer) {
    const command = answer && typeof answer === 'object' ? answer.command : null;
    if (!command)
        return false;
    const feedback = chatText(answer.feedback) || 'Comando executado.';
    chatFeedback(feedback, answer.cleared === true ? 'success' : 'info');
    if (answer.cleared === true && chatActiveConversation && chatSameId(answer.conversation_id, chatActiveConversation.id)) {
        chatMessages = [];
        renderChatMessages();
    }
    return true;
}
