/* chat: opening and closing the panel, its three layouts and its place beside the home side area. */

let chatDockObserver = null;

function chatLayoutName() {
    const w = window.innerWidth;
    const h = window.innerHeight;
    if (w < 920 || h < 640)
        return 'compact';
    return w < 1200 ? 'cozy' : 'wide';
}

function chatCssHeight() {
    const raw = getComputedStyle(document.documentElement).getPropertyValue('--vtx-chat-height').trim();
    const match = /^(\d+)(px)?$/.exec(raw);
    return match ? Number(match[1]) : 400;
}

function chatHomeSide() {
    return document.querySelector('body[data-page="home"] .home-side');
}

function chatUndock(panel) {
    panel.classList.remove('is-home-docked');
    for (const prop of ['left', 'right', 'top', 'bottom', 'width', 'height'])
        panel.style.removeProperty(prop);
}

function syncChatGeometry() {
    const panel = chatEl('chatPanel');
    if (!panel)
        return;
    const side = chatHomeSide();
    if (!chatPanelOpen() || !side || chatLayoutName() === 'compact') {
        chatUndock(panel);
        return;
    }
    const area = side.getBoundingClientRect();
    if (area.width <= 0 || area.height <= 0) {
        chatUndock(panel);
        return;
    }
    const width = Math.min(620, Math.max(280, area.left - 72 - 16));
    const height = Math.min(chatCssHeight(), area.height - 8);
    panel.classList.add('is-home-docked');
    panel.style.right = 'auto';
    panel.style.bottom = 'auto';
    panel.style.left = `${Math.round(area.left - width)}px`;
    panel.style.top = `${Math.round(area.bottom - height)}px`;
    panel.style.width = `${Math.round(width)}px`;
    panel.style.height = `${Math.round(height)}px`;
}

function syncChatLayout() {
    const panel = chatEl('chatPanel');
    if (!panel)
        return;
    const layout = chatLayoutName();
    panel.dataset.layout = layout;
    const threadOpen = chatIsChannelTab() || (chatActiveTab === 'private' && Boolean(chatActiveConversation));
    panel.classList.toggle('is-thread-only', layout === 'compact' && threadOpen);
    const back = chatEl('chatBackBtn');
    if (back) {
        const shown = layout === 'compact' && chatActiveTab === 'private' && Boolean(chatActiveConversation);
        back.classList.toggle('hidden', !shown);
        back.title = 'Voltar às conversas';
        back.setAttribute('aria-label', 'Voltar às conversas');
    }
    syncChatGeometry();
    const side = chatHomeSide();
    if (side && window.ResizeObserver && !chatDockObserver) {
        chatDockObserver = new ResizeObserver(() => syncChatGeometry());
        chatDockObserver.observe(side);
    }
}

function chatBackToList() {
    chatClearThread();
}

async function openChatPanel(options) {
    const panel = chatEl('chatPanel');
    if (!panel || !chatSignedIn)
        return;
    if (options?.tab)
        chatActiveTab = options.tab;
    chatUndock(panel);
    panel.classList.remove('hidden');
    chatEl('chatDockToggle')?.classList.add('is-open');
    syncChatLayout();
    requestAnimationFrame(syncChatGeometry);
    chatUpdateTabs();
    updateChatComposerState();
    startChatPoll();
    try {
        if (chatIsChannelTab()) {
            chatShowThread();
            await switchChatTab(chatActiveTab);
            refreshChatNativeItems();
        } else if (!options?.tab) {
            await refreshChatConversations();
            refreshChatNativeItems();
        }
    } catch (error) {
        chatFeedback(chatErrorText(error), 'error');
        chatSetThreadStatus(chatErrorText(error));
    }
    updateChatComposerState();
}

function closeChatPanel() {
    const panel = chatEl('chatPanel');
    if (!panel)
        return;
    panel.classList.add('hidden');
    panel.classList.remove('has-thread', 'is-thread-only');
    chatUndock(panel);
    chatEl('chatDockToggle')?.classList.remove('is-open');
    closeChatGroupSettings();
    closeChatEmojiPicker();
    stopChatPoll();
    if (chatSignedIn)
        startChatUnreadPoll();
    hideChatCommandSuggestions();
    setChatMegaphoneMode(false);
    updateChatComposerState();
}

function toggleChatPanel() {
    if (chatPanelOpen())
        closeChatPanel();
    else
        openChatPanel();
}

function resetChatUI() {
    chatSignedIn = false;
    stopChatPoll();
    stopChatUnreadPoll();
    closeChatPanel();
    stopChatUnreadPoll();
    chatEl('chatDock')?.classList.add('hidden');
    closeChatGroupModal();
    closeChatGroupSettings();
    ++chatSelectionSeq;
    chatActiveTab = 'global';
    chatChannels = { global: null, alliance: null };
    chatConversations = [];
    chatActiveConversation = null;
    chatMessages = [];
    chatChannelLoadPromise = null;
    chatThreadStatus = '';
    chatNativeItems = { megaphone: 0 };
    renderChatMessages();
    renderChatConversationList();
    renderChatThreadHeader();
    chatUpdateTabs();
    updateChatUnreadBadge();
}
