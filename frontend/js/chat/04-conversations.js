/* chat: the lists, selection, threads, read markers, polls, real-time notices and sending. */

function chatNormaliseChannel(channel, slot) {
    if (!channel || typeof channel !== 'object' || channel.id === undefined || channel.id === null)
        return null;
    const type = chatText(channel.type || channel.conversation_type);
    return type ? channel : { ...channel, type: slot };
}

function chatApplyLists(answer) {
    chatConversations = Array.isArray(answer?.conversations) ? answer.conversations : [];
    const channels = answer?.channels && typeof answer.channels === 'object' ? answer.channels : {};
    chatChannels = {
        global: chatNormaliseChannel(channels.global, 'global'),
        alliance: chatNormaliseChannel(channels.alliance, 'alliance'),
    };
    if (!chatChannels.global) {
        const found = chatConversations.find((c) => chatText(c?.type || c?.conversation_type) === 'global');
        if (found)
            chatChannels.global = found;
    }
}

// A member keeps what it has and takes the friend's cosmetics where its own are empty.
function chatEnrichMembers(friendsState) {
    const list = Array.isArray(friendsState?.friends) ? friendsState.friends : [];
    if (!list.length)
        return;
    const byName = new Map(list.map((f) => [chatText(f?.username).toLowerCase(), f]));
    const all = [...chatConversations, chatChannels.global, chatChannels.alliance].filter(Boolean);
    for (const conversation of all) {
        for (const member of Array.isArray(conversation.members) ? conversation.members : []) {
            const friend = byName.get(chatText(member?.username).toLowerCase());
            if (!friend)
                continue;
            for (const key of ['uuid', 'frame', 'nameplate', 'nick_color', 'nick_effect', 'nick_font']) {
                if (member[key] === undefined || member[key] === null || member[key] === '')
                    member[key] = friend[key];
            }
        }
    }
}

async function refreshChatConversations() {
    try {
        const answer = await chatInvoke('chat_list_conversations');
        chatApplyLists(answer);
        if (chatIsChannelTab()) {
            const channel = chatChannels[chatActiveTab];
            if (channel && !chatActiveConversation) {
                chatActiveConversation = channel;
                renderChatThreadHeader();
                renderChatMessages();
                updateChatComposerState();
            }
        }
        try {
            chatEnrichMembers(await chatInvoke('friends_list'));
        } catch (_) {
            // Members keep their own records.
        }
        renderChatConversationList();
        if (chatActiveConversation) {
            if (chatKindOf(chatActiveConversation) === 'channel') {
                const slot = chatText(chatActiveConversation.type) === 'alliance' ? 'alliance' : 'global';
                if (chatChannels[slot] && chatSameId(chatChannels[slot].id, chatActiveConversation.id)) {
                    chatActiveConversation = chatChannels[slot];
                    renderChatThreadHeader();
                }
            } else if (chatActiveTab === 'private') {
                const fresh = chatConversations.find((c) => chatSameId(c.id, chatActiveConversation.id));
                if (fresh) {
                    chatActiveConversation = fresh;
                    renderChatThreadHeader();
                }
            }
        }
        updateChatCreateGroupBtn();
        chatUpdateTabs();
        updateChatComposerState();
        return answer;
    } catch (error) {
        chatFeedback(chatErrorText(error), 'error');
        updateChatComposerState();
        throw error;
    }
}

// The one list refresh that channel selections wait for.
function chatSharedListRefresh() {
    if (!chatChannelLoadPromise) {
        chatChannelLoadPromise = refreshChatConversations().finally(() => {
            chatChannelLoadPromise = null;
        });
    }
    return chatChannelLoadPromise;
}

function chatShowThread() {
    chatEl('chatPanel')?.classList.add('has-thread');
}

async function selectChatChannel(key) {
    const seq = ++chatSelectionSeq;
    chatShowThread();
    if (!chatChannels[key]) {
        try {
            await chatSharedListRefresh();
        } catch (error) {
            chatFeedback(chatErrorText(error), 'error');
        }
    }
    if (seq !== chatSelectionSeq)
        return;
    const channel = chatChannels[key];
    if (!channel) {
        chatFeedback(CHAT_CHANNEL_MISSING, 'error');
        chatSetThreadStatus(CHAT_CHANNEL_MISSING);
        return;
    }
    closeChatGroupSettings();
    if (!chatActiveConversation || !chatSameId(chatActiveConversation.id, channel.id)) {
        chatMessages = [];
        chatThreadStatus = '';
    }
    chatActiveConversation = channel;
    renderChatThreadHeader();
    renderChatConversationList();
    renderChatMessages();
    updateChatComposerState();
    try {
        await loadChatMessages(channel.id, seq);
    } catch (error) {
        if (seq === chatSelectionSeq) {
            chatFeedback(chatErrorText(error), 'error');
            chatSetThreadStatus(chatErrorText(error));
        }
    }
    if (key === 'global' && seq === chatSelectionSeq)
        refreshChatNativeItems();
}

function switchChatTab(tab) {
    let target = tab;
    if (target === 'alliance' && !chatChannels.alliance)
        target = 'global';
    if (!['global', 'alliance', 'private'].includes(target))
        target = 'global';
    const leavingGlobal = chatActiveTab === 'global' && target !== 'global';
    chatActiveTab = target;
    if (leavingGlobal)
        setChatMegaphoneMode(false);
    chatUpdateTabs();
    if (chatIsChannelTab(target)) {
        const channel = chatChannels[target];
        if (!channel || !chatActiveConversation || !chatSameId(chatActiveConversation.id, channel.id)) {
            chatActiveConversation = null;
            chatMessages = [];
        }
        renderChatThreadHeader();
        renderChatConversationList();
        syncChatLayout();
        return selectChatChannel(target);
    }
    chatClearThread();
    return Promise.resolve();
}

// No conversation shown: the group settings and the emoji picker close and the empty thread
// state comes back.
function chatClearThread() {
    ++chatSelectionSeq;
    closeChatGroupSettings();
    closeChatEmojiPicker();
    chatActiveConversation = null;
    chatMessages = [];
    chatThreadStatus = '';
    chatEl('chatPanel')?.classList.remove('has-thread');
    renderChatMessages();
    renderChatThreadHeader();
    renderChatConversationList();
    updateChatComposerState();
    syncChatLayout();
}

async function selectChatConversation(id) {
    const conversation = chatConversations.find((c) => chatSameId(c.id, id));
    if (!conversation)
        return;
    const seq = ++chatSelectionSeq;
    chatActiveTab = 'private';
    setChatMegaphoneMode(false);
    closeChatGroupSettings();
    if (!chatActiveConversation || !chatSameId(chatActiveConversation.id, conversation.id)) {
        chatMessages = [];
        chatThreadStatus = '';
    }
    chatActiveConversation = conversation;
    chatShowThread();
    chatUpdateTabs();
    renderChatConversationList();
    renderChatThreadHeader();
    renderChatMessages();
    try {
        await loadChatMessages(conversation.id, seq);
    } catch (error) {
        if (seq === chatSelectionSeq)
            chatFeedback(chatErrorText(error), 'error');
    }
    syncChatLayout();
    updateChatComposerState();
}

// The 50 latest messages of a conversation, shown only while it is still the one selected.
async function loadChatMessages(conversationId, seq = chatSelectionSeq) {
    const answer = await chatInvoke('chat_list_messages', { conversationId, limit: CHAT_THREAD_LIMIT });
    if (seq !== chatSelectionSeq || !chatActiveConversation || !chatSameId(chatActiveConversation.id, conversationId))
        return;
    chatMessages = Array.isArray(answer?.messages) ? answer.messages : [];
    chatThreadStatus = '';
    renderChatMessages();
    const last = chatMessages[chatMessages.length - 1];
    if (last)
        markChatConversationRead(conversationId, last.id);
}

function markChatConversationRead(conversationId, messageId) {
    const conversation = chatFindConversation(conversationId);
    if (conversation)
        conversation.unread_count = 0;
    updateChatUnreadBadge();
    if (chatActiveTab === 'private')
        renderChatConversationList();
    if (messageId !== undefined && messageId !== null && chatSignedIn)
        chatInvoke('chat_mark_read', { conversationId, messageId }).catch(() => {});
}

function touchConversationPreviewFromMessage(conversationId, message) {
    const conversation = chatFindConversation(conversationId);
    if (!conversation || !message)
        return;
    const sender = message.sender && typeof message.sender === 'object' ? message.sender : {};
    conversation.last_message = {
        id: message.id,
        body: message.body,
        sender_id: message.sender_id,
        sender_username: sender.username || message.sender_username,
        sender_nick_color: sender.nick_color ?? message.sender_nick_color,
        sender_nick_effect: sender.nick_effect ?? message.sender_nick_effect,
        created_at: message.created_at,
    };
    if (chatKindOf(conversation) !== 'channel' && chatActiveTab === 'private')
        renderChatConversationList();
}

// Appends a message to the open thread once.
function chatAppendMessage(message) {
    if (!message || chatMessages.some((m) => chatSameId(m.id, message.id)))
        return false;
    chatMessages = [...chatMessages, message];
    renderChatMessages();
    return true;
}

// ── Direct messages ─────────────────────────────────────────────────────────────────────────

async function openDmWithPlayer(playerId) {
    try {
        const answer = await chatInvoke('chat_open_dm', { playerId: Number(playerId) });
        const conversation = answer?.conversation;
        if (!conversation)
            return;
        if (!chatPanelOpen())
            await openChatPanel({ tab: 'private' });
        chatActiveTab = 'private';
        chatPutFirst(conversation);
        await selectChatConversation(conversation.id);
    } catch (error) {
        chatFeedback(chatErrorText(error), 'error');
    }
}

function chatPutFirst(conversation) {
    chatConversations = [conversation, ...chatConversations.filter((c) => !chatSameId(c.id, conversation.id))];
}

// ── Polls ───────────────────────────────────────────────────────────────────────────────────

function chatMessagesDiffer(shown, fresh) {
    const lastShown = shown.length ? shown[shown.length - 1].id : 0;
    const lastFresh = fresh.length ? fresh[fresh.length - 1].id : 0;
    if (!chatSameId(lastShown, lastFresh) || shown.length !== fresh.length)
        return true;
    return fresh.some((m, i) => {
        const old = shown[i];
        if (!chatSameId(old.id, m.id) || chatText(old.body) !== chatText(m.body))
            return true;
        return m.mine === true &&
            (Boolean(old.seen) !== Boolean(m.seen) || (Number(old.read_count) || 0) !== (Number(m.read_count) || 0));
    });
}

// A step that comes while its run before still waits for its answers is skipped: on a slow
// connection the requests would otherwise pile up behind each other, each answer older than what
// it lands on.
function chatSkippedWhileRunning(step) {
    let running = false;
    return async () => {
        if (running)
            return;
        running = true;
        try {
            await step();
        } finally {
            running = false;
        }
    };
}

async function chatPollOnce() {
    if (!chatSignedIn || !chatPanelOpen() || document.hidden)
        return;
    try {
        await refreshChatConversations();
    } catch (_) {
        // Shown by the refresh.
    }
    if (!chatSignedIn || !chatPanelOpen())
        return;
    if (chatIsChannelTab() && !chatActiveConversation) {
        selectChatChannel(chatActiveTab);
        return;
    }
    const conversation = chatActiveConversation;
    if (!conversation)
        return;
    const seq = chatSelectionSeq;
    try {
        const answer = await chatInvoke('chat_list_messages', { conversationId: conversation.id, limit: CHAT_THREAD_LIMIT });
        if (seq !== chatSelectionSeq || chatActiveConversation !== conversation && !chatSameId(chatActiveConversation?.id, conversation.id))
            return;
        const fresh = Array.isArray(answer?.messages) ? answer.messages : [];
        if (!chatMessagesDiffer(chatMessages, fresh))
            return;
        const known = new Set(chatMessages.map((m) => String(m.id)));
        for (const message of fresh) {
            if (!known.has(String(message.id)))
                chatTicker.announcementTickerFromChatMessage(message, chatSenderName(message));
        }
        chatMessages = fresh;
        renderChatMessages();
        const last = fresh[fresh.length - 1];
        if (last)
            markChatConversationRead(conversation.id, last.id);
    } catch (_) {
        // The next tick tries again.
    }
}

const chatPollTick = chatSkippedWhileRunning(chatPollOnce);

function startChatPoll() {
    stopChatPoll();
    chatPollTimer = setInterval(chatPollTick, vtxPeriod(CHAT_ACTIVE_POLL_MS));
}

function stopChatPoll() {
    if (chatPollTimer !== null)
        clearInterval(chatPollTimer);
    chatPollTimer = null;
}

const chatUnreadSync = chatSkippedWhileRunning(async () => {
    if (!chatSignedIn || chatPanelOpen())
        return;
    try {
        chatApplyLists(await chatInvoke('chat_list_conversations'));
        updateChatUnreadBadge();
    } catch (_) {
        // The next sync tries again.
    }
});

function startChatUnreadPoll() {
    chatSignedIn = true;
    stopChatUnreadPoll();
    chatUnreadSync();
    chatUnreadPollTimer = setInterval(chatUnreadSync, vtxPeriod(CHAT_UNREAD_SYNC_MS));
}

function stopChatUnreadPoll() {
    if (chatUnreadPollTimer !== null)
        clearInterval(chatUnreadPollTimer);
    chatUnreadPollTimer = null;
}

// ── Real-time notices ───────────────────────────────────────────────────────────────────────

function handleChatRealtimeEvent(kind, data) {
    if (!chatSignedIn || !data || typeof data !== 'object')
        return;
    const conversationId = data.conversation_id;
    const active = chatActiveConversation && chatSameId(chatActiveConversation.id, conversationId);
    if (kind === 'CHAT_CLEARED') {
        if (active) {
            chatMessages = [];
            renderChatMessages();
        }
        refreshChatConversations().catch(() => {});
        return;
    }
    if (kind !== 'NEW_MESSAGE' || !data.message || typeof data.message !== 'object')
        return;
    const message = data.message;
    chatTicker.announcementTickerFromChatMessage(message, chatSenderName(message));
    if (!active) {
        const conversation = chatFindConversation(conversationId);
        if (!conversation) {
            refreshChatConversations().then(updateChatUnreadBadge, () => {});
            return;
        }
        conversation.unread_count = chatUnreadOf(conversation) + 1;
        touchConversationPreviewFromMessage(conversationId, message);
        updateChatUnreadBadge();
        if (chatActiveTab === 'private')
            renderChatConversationList();
        return;
    }
    if (chatAppendMessage(message)) {
        touchConversationPreviewFromMessage(conversationId, message);
        markChatConversationRead(conversationId, message.id);
    }
}

// ── Sending ─────────────────────────────────────────────────────────────────────────────────

async function sendChatMessage(rawText) {
    const text = chatText(rawText).trim();
    if (!text)
        return;
    const input = chatEl('chatInput');
    if (chatIsChannelTab() && !chatActiveConversation) {
        try {
            await selectChatChannel(chatActiveTab);
        } catch (error) {
            chatFeedback(chatErrorText(error), 'error');
            return;
        }
    }
    const conversation = chatActiveConversation;
    if (!conversation) {
        chatFeedback('Aguarde o chat carregar ou selecione uma conversa.', 'error');
        return;
    }
    if (input)
        input.value = '';
    const useMegaphone = chatMegaphoneMode;
    hideChatCommandSuggestions();
    closeChatEmojiPicker();
    try {
        const answer = await chatInvoke('chat_send_message', { conversationId: conversation.id, body: text, useMegaphone });
        if (applyChatSendResponse(answer)) {
            syncChatMegaphoneAfterSend(answer, useMegaphone);
            refreshChatConversations().catch(() => {});
            return;
        }
        syncChatMegaphoneAfterSend(answer, useMegaphone);
        const message = answer?.message;
        if (!message)
            return;
        chatTicker.announcementTickerFromChatMessage(message, chatText(window.vtxCurrentPlayer?.username) || message.sender?.username);
        if (chatActiveConversation && chatSameId(chatActiveConversation.id, conversation.id))
            chatAppendMessage(message);
        touchConversationPreviewFromMessage(conversation.id, message);
        markChatConversationRead(conversation.id, message.id);
    } catch (error) {
        chatFeedback(chatErrorText(error), 'error');
        if (input)
            input.value = text;
        if (useMegaphone)
            refreshChatNativeItems();
    }
}
