/* chat: groups in the panel: their avatar, the create button, and keeping the open group current. */

const MAX_GROUPS_OWNED = 2;

function chatOwnedGroups() {
    return chatConversations.filter((c) => chatKindOf(c) === 'group' && c.is_owner === true).length;
}

// The heads of up to three members, with "+n" for the others.
function chatGroupAvatar(conversation, size) {
    const box = chatNode('span', 'chat-group-avatar');
    box.style.width = `${size}px`;
    box.style.height = `${size}px`;
    const seen = new Set();
    const members = [];
    for (const member of Array.isArray(conversation?.members) ? conversation.members : []) {
        const key = chatText(member?.username || member?.uuid);
        if (!key || seen.has(key))
            continue;
        seen.add(key);
        members.push(member);
    }
    if (!members.length) {
        box.appendChild(chatNode('span', 'chat-group-placeholder', '#'));
        return box;
    }
    if (members.length === 1) {
        box.appendChild(chatAvatar(size, members[0], false));
        return box;
    }
    const headSize = Math.round(size * 0.55);
    for (const member of members.slice(0, CHAT_GROUP_MAX_HEADS))
        box.appendChild(chatAvatar(headSize, member, false));
    const more = members.length - CHAT_GROUP_MAX_HEADS;
    if (more > 0)
        box.appendChild(chatNode('span', 'chat-group-more', more > 9 ? '9+' : `+${more}`));
    box.appendChild(chatNode('span', 'chat-group-glyph', '👥'));
    return box;
}

function updateChatCreateGroupBtn() {
    const button = chatEl('chatCreateGroupBtn');
    const hint = chatEl('chatGroupModalHint');
    const owned = chatOwnedGroups();
    const atLimit = owned >= MAX_GROUPS_OWNED;
    if (button) {
        button.disabled = atLimit;
        button.title = atLimit ? `Limite de ${MAX_GROUPS_OWNED} grupos criados atingido` : 'Criar grupo';
    }
    if (hint) {
        hint.textContent = atLimit
            ? `Você já criou ${MAX_GROUPS_OWNED} grupos. Exclua ou transfira a posse para criar outro.`
            : `Você pode criar até ${MAX_GROUPS_OWNED} grupos (${owned}/${MAX_GROUPS_OWNED}).`;
    }
}

async function syncActiveGroupConversation() {
    await refreshChatConversations();
    const active = chatActiveConversation;
    if (!active)
        return;
    if (chatKindOf(active) === 'channel') {
        const slot = chatText(active.type) === 'alliance' ? 'alliance' : 'global';
        if (chatChannels[slot])
            chatActiveConversation = chatChannels[slot];
        renderChatThreadHeader();
        return;
    }
    const fresh = chatConversations.find((c) => chatSameId(c.id, active.id));
    if (!fresh) {
        closeActiveChatThread();
        return;
    }
    chatActiveConversation = fresh;
    renderChatThreadHeader();
    if (chatGroupSettingsOpen())
        renderChatGroupSettings();
}

function closeActiveChatThread() {
    if (!chatActiveConversation || chatKindOf(chatActiveConversation) === 'channel')
        return;
    chatClearThread();
}
