/* chat: drawing the list, the thread header and the messages. */

// The other player of a direct message.
function chatPeerOf(conversation) {
    const members = Array.isArray(conversation?.members) ? conversation.members : [];
    const named = chatText(conversation?.avatar_username);
    if (named) {
        const byName = members.find((m) => chatText(m?.username) === named);
        if (byName)
            return byName;
    }
    const self = chatSelfId();
    return members.find((m) => !chatSameId(m?.id, self)) || members[0] || (named ? { username: named } : null);
}

function chatMemberCount(conversation) {
    if (conversation?.member_count !== undefined && conversation?.member_count !== null)
        return Number(conversation.member_count) || 0;
    return Array.isArray(conversation?.members) ? conversation.members.length : 0;
}

function chatPreview(conversation) {
    const preview = chatNode('span', 'chat-conversation-preview');
    const last = conversation?.last_message;
    if (!last) {
        preview.textContent = 'Sem mensagens';
        return preview;
    }
    const sender = chatNode('span', 'chat-preview-sender', `${chatText(last.sender_username) || '?'}: `);
    const member = (conversation.members || []).find((m) => chatSameId(m?.id, last.sender_id));
    const colour = chatIsColor(last.sender_nick_color) ? last.sender_nick_color : member?.nick_color;
    if (chatIsColor(colour))
        sender.style.color = colour.trim();
    preview.append(sender, document.createTextNode(chatText(last.body)));
    return preview;
}

function chatUnreadPill(count) {
    const n = Number(count) || 0;
    return n > 0 ? chatNode('span', 'chat-row-unread', chatCountLabel(n)) : null;
}

// The markup of the list's last drawing, as built. A poll that brings the same rows leaves them in
// place: a row drawn again between the press of a click and its release would lose the click, the
// press and the release landing on two different rows. The rows are compared as built, not as the
// conversations came: a conversation's time stamps change with every answer and are not shown.
let chatConversationListDrawn = null;

function renderChatConversationList() {
    const list = chatEl('chatConversationList');
    if (!list)
        return;
    const next = document.createElement('div');
    if (chatActiveTab === 'private')
        fillChatConversationRows(next);
    const drawing = next.innerHTML;
    if (drawing === chatConversationListDrawn)
        return;
    chatConversationListDrawn = drawing;
    list.replaceChildren(...next.childNodes);
}

function fillChatConversationRows(list) {
    if (!chatConversations.length) {
        list.appendChild(chatNode('p', 'chat-empty', 'Nenhuma conversa ainda.'));
        return;
    }
    for (const conversation of chatConversations) {
        const row = chatNode('div', 'chat-conversation-row');
        row.setAttribute('role', 'button');
        row.tabIndex = 0;
        row.dataset.conversationId = chatText(conversation.id);
        if (chatActiveConversation && chatSameId(chatActiveConversation.id, conversation.id))
            row.classList.add('active');
        const texts = chatNode('div', 'chat-conversation-texts');
        const titleLine = chatNode('div', 'chat-conversation-title-line');
        if (chatKindOf(conversation) === 'group') {
            row.appendChild(chatGroupAvatar(conversation, 36));
            titleLine.append(chatNode('span', 'chat-conversation-title', chatText(conversation.title) || 'Grupo'),
                chatNode('span', 'chat-badge-group', 'Grupo'),
                chatNode('span', 'chat-conversation-count', chatMembersLabel(chatMemberCount(conversation))));
        } else {
            const peer = chatPeerOf(conversation);
            const avatar = chatAvatar(36, peer, true);
            if (peer) {
                avatar.title = `Ver perfil de ${chatText(peer.username)}`;
                avatar.addEventListener('click', (event) => {
                    event.stopPropagation();
                    chatOpenProfile(peer);
                });
            }
            chatApplyNameplate(row, peer?.nameplate);
            row.appendChild(avatar);
            const title = chatNode('span', 'chat-conversation-title',
                chatText(conversation.title) || chatText(peer?.username) || '—');
            chatApplyNick(title, peer);
            titleLine.appendChild(title);
        }
        texts.append(titleLine, chatPreview(conversation));
        row.appendChild(texts);
        const pill = chatUnreadPill(conversation.unread_count);
        if (pill)
            row.appendChild(pill);
        const open = () => selectChatConversation(conversation.id);
        row.addEventListener('click', open);
        row.addEventListener('keydown', (event) => {
            if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                open();
            }
        });
        list.appendChild(row);
    }
}

const CHAT_GLYPHS = {
    globe: ['M3 12h18', 'M12 3c2.5 2.5 3.8 5.5 3.8 9s-1.3 6.5-3.8 9c-2.5-2.5-3.8-5.5-3.8-9S9.5 5.5 12 3z', 'circle'],
    people: ['M16 19v-1a4 4 0 0 0-4-4H7a4 4 0 0 0-4 4v1', 'M20 19v-1a4 4 0 0 0-3-3.9', 'M14 4.1a4 4 0 0 1 0 7.8'],
    bubble: ['M4 5h16v11H9l-5 4V5z'],
};

function chatGlyph(name) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    for (const [k, v] of Object.entries({ width: 18, height: 18, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': 2 }))
        svg.setAttribute(k, String(v));
    for (const d of CHAT_GLYPHS[name]) {
        const shape = document.createElementNS('http://www.w3.org/2000/svg', d === 'circle' ? 'circle' : 'path');
        if (d === 'circle') {
            shape.setAttribute('cx', '12');
            shape.setAttribute('cy', '12');
            shape.setAttribute('r', '9');
        } else {
            shape.setAttribute('d', d);
        }
        svg.appendChild(shape);
    }
    return svg;
}

function renderChatThreadHeader() {
    const title = chatEl('chatThreadTitle');
    const subtitle = chatEl('chatThreadSubtitle');
    const avatar = chatEl('chatThreadAvatar');
    const settings = chatEl('chatGroupSettingsBtn');
    const header = chatEl('chatPanel')?.querySelector('.chat-header');
    if (!title || !subtitle || !avatar)
        return;
    title.style.color = '';
    title.onclick = null;
    avatar.onclick = null;
    title.classList.remove('is-link');
    header?.style.removeProperty('background-image');
    avatar.replaceChildren();
    settings?.classList.add('hidden');
    const conversation = chatActiveConversation;
    if (!conversation) {
        if (chatActiveTab === 'private') {
            title.textContent = 'Conversas';
            subtitle.textContent = 'Selecione uma conversa ou abra o chat de um amigo.';
            avatar.appendChild(chatGlyph('bubble'));
        } else {
            const global = chatActiveTab === 'global';
            title.textContent = global ? 'Chat Global' : 'Chat do Clã';
            subtitle.textContent = global ? 'Todos os jogadores' : 'Carregando...';
            avatar.appendChild(chatGlyph(global ? 'globe' : 'people'));
        }
        return;
    }
    const kind = chatKindOf(conversation);
    if (kind === 'channel') {
        const global = chatText(conversation.type) === 'global';
        title.textContent = chatText(conversation.title) || (global ? 'Chat Global' : 'Chat do Clã');
        subtitle.textContent = global ? 'Todos os jogadores' :
            `${chatMembersLabel(Number(conversation.member_count) || 0)} no clã`;
        avatar.appendChild(chatGlyph(global ? 'globe' : 'people'));
    } else if (kind === 'group') {
        title.textContent = chatText(conversation.title) || 'Grupo';
        subtitle.textContent = chatMembersLabel(chatMemberCount(conversation));
        avatar.appendChild(chatGroupAvatar(conversation, 32));
        settings?.classList.remove('hidden');
    } else {
        const peer = chatPeerOf(conversation);
        title.textContent = chatText(conversation.title) || chatText(peer?.username) || '—';
        subtitle.textContent = '';
        chatApplyNick(title, peer);
        avatar.appendChild(chatAvatar(32, peer, true));
        if (header)
            chatApplyNameplate(header, peer?.nameplate);
        if (peer) {
            title.classList.add('is-link');
            title.onclick = () => chatOpenProfile(peer);
            avatar.onclick = () => chatOpenProfile(peer);
        }
    }
}

// What a body is when it is drawn as an announcement block: its label, its text and whether it
// takes the staff style, which only a message the service marks as an announcement gets.
function chatAnnouncementOf(message) {
    const body = chatText(message?.body);
    let label = null;
    let rest = null;
    if (body.startsWith('[ANÚNCIO]')) {
        label = 'MEGAFONE';
        rest = body.slice('[ANÚNCIO]'.length).replace(/^\s*\[[^\]]*\]/, '');
    } else if (body.startsWith('📢 Anúncio:')) {
        if (message?.is_announcement !== true)
            return null;
        label = 'ANÚNCIO';
        rest = body.slice('📢 Anúncio:'.length);
    } else if (body.startsWith('📢 Megafone:')) {
        label = 'MEGAFONE';
        rest = body.slice('📢 Megafone:'.length);
    }
    if (label === null)
        return null;
    const text = rest.trim();
    return text ? { label, text, staff: label === 'ANÚNCIO' } : null;
}

// The sender as the panel draws them: the player's own record for their messages, else the
// message's sender fields with the conversation member's filling the gaps.
function chatSenderOf(message, conversation) {
    const fields = ['id', 'username', 'uuid', 'frame', 'nameplate', 'nick_color', 'nick_effect', 'nick_font', 'nick_prism_stops'];
    const fromMessage = {};
    for (const f of fields)
        fromMessage[f] = message?.[`sender_${f}`];
    if (message?.sender && typeof message.sender === 'object') {
        for (const f of ['username', 'nick_color', 'nick_effect'])
            fromMessage[f] = fromMessage[f] || message.sender[f];
    }
    const fill = (base, extra) => {
        const out = { ...base };
        for (const f of fields) {
            if (out[f] === undefined || out[f] === null || out[f] === '')
                out[f] = extra?.[f];
        }
        return out;
    };
    if (message?.mine === true)
        return fill(window.vtxCurrentPlayer || {}, fromMessage);
    const members = Array.isArray(conversation?.members) ? conversation.members : [];
    const member = members.find((m) => chatSameId(m?.id, fromMessage.id)) ||
        members.find((m) => fromMessage.username && chatText(m?.username) === fromMessage.username);
    return fill(fromMessage, member);
}

function chatScrollToEnd() {
    const list = chatEl('chatMessagesList');
    if (!list)
        return;
    const down = () => {
        list.scrollTop = list.scrollHeight;
    };
    down();
    requestAnimationFrame(down);
    setTimeout(down, 80);
}

function renderChatMessages() {
    const list = chatEl('chatMessagesList');
    if (!list)
        return;
    list.replaceChildren();
    const empty = chatEl('chatThreadEmpty');
    const showingThread = Boolean(chatActiveConversation);
    empty?.classList.toggle('hidden', showingThread);
    list.classList.toggle('hidden', !showingThread && !chatThreadStatus);
    if (!chatMessages.length) {
        list.appendChild(chatNode('p', 'chat-thread-status',
            chatThreadStatus || (showingThread ? 'Nenhuma mensagem ainda. Seja o primeiro a escrever.' : '')));
        return;
    }
    const conversation = chatActiveConversation;
    const inChannel = chatKindOf(conversation) === 'channel';
    let previousSender = null;
    for (const message of chatMessages) {
        const sender = chatSenderOf(message, conversation);
        const senderKey = chatText(message.sender_id ?? sender.id ?? sender.username);
        const announcement = chatAnnouncementOf(message);
        if (announcement) {
            const block = chatNode('div', `chat-announcement${announcement.staff ? ' chat-announcement-staff' : ''}`);
            block.dataset.messageId = chatText(message.id);
            const head = chatNode('div', 'chat-announcement-head');
            const name = chatNode('button', 'chat-announcement-sender', sender.username || '?');
            name.type = 'button';
            name.addEventListener('click', () => chatOpenProfile(sender));
            head.append(chatNode('span', 'chat-announcement-badge', announcement.label), name,
                chatNode('span', 'chat-message-time', chatFormatTime(message.created_at)));
            block.append(head, chatNode('p', 'chat-announcement-text', announcement.text));
            list.appendChild(block);
            previousSender = senderKey;
            continue;
        }
        const mine = message.mine === true;
        const row = chatNode('div', `chat-message${mine ? ' mine' : ''}`);
        row.dataset.messageId = chatText(message.id);
        if (!mine) {
            const avatar = chatAvatar(28, sender, false);
            avatar.classList.add('chat-message-avatar');
            avatar.addEventListener('click', () => chatOpenProfile(sender));
            row.appendChild(avatar);
        }
        const bubble = chatNode('div', 'chat-bubble');
        chatApplyNameplate(bubble, sender.nameplate);
        if (inChannel && !mine && previousSender !== senderKey) {
            const name = chatNode('span', 'chat-message-sender', sender.username || '?');
            chatApplyNick(name, sender);
            bubble.appendChild(name);
        }
        bubble.appendChild(chatNode('p', 'chat-message-body', chatText(message.body)));
        const meta = chatNode('div', 'chat-message-meta');
        meta.appendChild(chatNode('span', 'chat-message-time', chatFormatTime(message.created_at)));
        if (mine && !inChannel) {
            const mark = chatNode('span', `chat-read-mark${message.seen === true ? ' seen' : ''}`, '✓✓');
            mark.title = message.seen === true ? 'Lida' : 'Enviada';
            meta.appendChild(mark);
        }
        bubble.appendChild(meta);
        row.appendChild(bubble);
        list.appendChild(row);
        previousSender = senderKey;
    }
    chatScrollToEnd();
}

function chatSetThreadStatus(text) {
    chatThreadStatus = text || '';
    if (!chatMessages.length)
        renderChatMessages();
}

// ── Unread counters and badges ──────────────────────────────────────────────────────────────

function chatUnreadOf(conversation) {
    return Math.max(0, Number(conversation?.unread_count) || 0);
}

function updateChatUnreadBadge() {
    const global = chatUnreadOf(chatChannels.global);
    const alliance = chatUnreadOf(chatChannels.alliance);
    const privateCount = chatConversations.reduce((sum, c) => sum + chatUnreadOf(c), 0);
    const total = global + alliance + privateCount;
    const label = chatCountLabel(total);
    const spoken = total > 0 ? `${label} mensagens não lidas` : '';
    // The sync repeats every few seconds, mostly with the same counts: an unchanged badge is not
    // written again (a write, even of the same text, makes the page lay out and paint anew).
    for (const id of ['chatUnreadBadge', 'chatDockUnread']) {
        const badge = chatEl(id);
        if (!badge)
            continue;
        if (badge.textContent !== label)
            badge.textContent = label;
        badge.classList.toggle('hidden', total <= 0);
        if (badge.getAttribute('aria-label') !== spoken)
            badge.setAttribute('aria-label', spoken);
    }
    const counts = { global, alliance, private: privateCount };
    for (const tab of document.querySelectorAll('#chatPanel .chat-tab[data-chat-tab]')) {
        const name = tab.dataset.chatTab;
        let dot = tab.querySelector('.chat-tab-dot');
        if (!dot) {
            dot = chatNode('span', 'chat-tab-dot hidden');
            dot.setAttribute('aria-hidden', 'true');
            tab.appendChild(dot);
        }
        dot.classList.toggle('hidden', !(counts[name] > 0 && name !== chatActiveTab));
    }
}

function chatUpdateTabs() {
    const hasAlliance = Boolean(chatChannels.alliance);
    for (const tab of document.querySelectorAll('#chatPanel .chat-tab[data-chat-tab]')) {
        const name = tab.dataset.chatTab;
        const active = name === chatActiveTab;
        tab.classList.toggle('active', active);
        tab.setAttribute('aria-selected', active ? 'true' : 'false');
        if (name === 'alliance')
            tab.classList.toggle('hidden', !hasAlliance);
    }
    chatEl('chatPanel')?.setAttribute('data-chat-tab', chatActiveTab);
    updateChatUnreadBadge();
}
