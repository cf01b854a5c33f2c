/* chat: the megaphone balance and mode; then the panel's bindings and what the bundle exports. */

let chatMegaphoneMode = false;
let chatNativeItems = { megaphone: 0 };

function chatMegaphoneBalance() {
    return Math.max(0, Math.trunc(Number(chatNativeItems.megaphone) || 0));
}

function chatMegaphoneUsable() {
    return chatActiveTab === 'global' && Boolean(chatActiveConversation) &&
        chatKindOf(chatActiveConversation) === 'channel' && chatMegaphoneBalance() > 0;
}

function applyChatNativeItems(answer) {
    const items = answer?.items ?? answer?.native_items ?? answer;
    if (items && typeof items === 'object' && items.megaphone !== undefined && items.megaphone !== null)
        chatNativeItems = { ...chatNativeItems, megaphone: Math.max(0, Math.trunc(Number(items.megaphone) || 0)) };
    if (chatMegaphoneBalance() === 0)
        chatMegaphoneMode = false;
    updateChatMegaphoneUI();
}

async function refreshChatNativeItems() {
    if (!chatSignedIn)
        return;
    try {
        applyChatNativeItems(await chatInvoke('chat_get_native_items'));
    } catch (error) {
        console.warn('[chat] falha ao carregar itens nativos:', error);
    }
}

function syncChatMegaphoneAfterSend(answer, usedMegaphone) {
    if (!usedMegaphone) {
        if (answer?.native_items)
            applyChatNativeItems({ native_items: answer.native_items });
        return;
    }
    chatMegaphoneMode = false;
    const reported = answer?.native_items;
    if (reported && typeof reported === 'object' && reported.megaphone !== undefined && reported.megaphone !== null) {
        applyChatNativeItems({ native_items: reported });
    } else {
        chatNativeItems = { ...chatNativeItems, megaphone: Math.max(0, chatMegaphoneBalance() - 1) };
        updateChatMegaphoneUI();
    }
    refreshChatNativeItems();
}

function setChatMegaphoneMode(on) {
    const next = Boolean(on) && chatMegaphoneUsable();
    if (next === chatMegaphoneMode)
        return;
    chatMegaphoneMode = next;
    updateChatComposerState();
}

function toggleChatMegaphoneMode() {
    if (!chatMegaphoneMode && !chatMegaphoneUsable())
        return;
    setChatMegaphoneMode(!chatMegaphoneMode);
    chatEl('chatInput')?.focus();
}

function updateChatMegaphoneUI() {
    if (chatMegaphoneMode && !chatMegaphoneUsable())
        chatMegaphoneMode = false;
    const usable = chatMegaphoneUsable();
    const balance = chatMegaphoneBalance();
    const button = chatEl('chatMegaphoneBtn');
    if (button) {
        button.disabled = !usable;
        button.classList.toggle('active', chatMegaphoneMode);
        button.setAttribute('aria-pressed', chatMegaphoneMode ? 'true' : 'false');
        button.title = usable ? `Megafone (${balance}) — anúncio no chat global`
            : 'Megafone — compre no mercado para anunciar no chat global';
    }
    const count = chatEl('chatMegaphoneCount');
    if (count) {
        count.textContent = String(balance);
        count.classList.toggle('hidden', balance === 0);
    }
    chatEl('chatComposer')?.classList.toggle('is-megaphone', chatMegaphoneMode);
    chatEl('chatInput')?.classList.toggle('is-megaphone', chatMegaphoneMode);
}

// ── Bindings ────────────────────────────────────────────────────────────────────────────────

function chatOnClick(id, handler) {
    chatEl(id)?.addEventListener('click', (event) => {
        event.preventDefault();
        handler();
    });
}

function chatOnBackdrop(id, close) {
    const modal = chatEl(id);
    modal?.addEventListener('click', (event) => {
        if (event.target === modal)
            close();
    });
}

function bindChatPanel() {
    chatOnClick('btnOpenChat', toggleChatPanel);
    chatOnClick('chatDockToggle', toggleChatPanel);
    chatOnClick('chatCloseBtn', closeChatPanel);
    chatOnClick('chatBackBtn', chatBackToList);
    chatOnClick('chatGroupSettingsBtn', openChatGroupSettings);
    chatOnClick('chatCreateGroupBtn', openChatGroupModal);
    chatOnClick('chatMegaphoneBtn', toggleChatMegaphoneMode);
    for (const tab of document.querySelectorAll('#chatPanel .chat-tab[data-chat-tab]'))
        tab.addEventListener('click', () => switchChatTab(tab.dataset.chatTab));
    chatEl('chatComposer')?.addEventListener('submit', (event) => {
        event.preventDefault();
        sendChatMessage(chatEl('chatInput')?.value);
    });

    chatOnClick('chatGroupModalCancel', closeChatGroupModal);
    chatOnClick('chatGroupModalCreate', createChatGroup);
    chatOnBackdrop('chatGroupModal', closeChatGroupModal);
    chatOnClick('chatGroupSettingsClose', closeChatGroupSettings);
    chatOnBackdrop('chatGroupSettingsModal', closeChatGroupSettings);
    chatOnClick('chatGroupRenameBtn', beginChatGroupRename);
    chatOnClick('chatGroupAddMemberBtn', openChatGroupAddMemberView);
    chatOnClick('chatGroupAddCancel', closeChatGroupAddMemberView);
    chatOnClick('chatGroupAddConfirm', confirmAddGroupMembers);
    chatOnClick('chatGroupLeaveBtn', leaveChatGroup);
    chatOnClick('chatGroupDeleteBtn', deleteChatGroup);
    const rename = chatEl('chatGroupRenameInput');
    rename?.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
            event.preventDefault();
            chatGroupRenameSkipBlur = true;
            saveChatGroupRename().finally(() => {
                chatGroupRenameSkipBlur = false;
            });
        } else if (event.key === 'Escape') {
            event.preventDefault();
            cancelChatGroupRename();
            chatSetText('chatGroupSettingsError', '');
        }
    });
    rename?.addEventListener('blur', () => {
        if (!chatGroupRenameSkipBlur)
            saveChatGroupRename();
    });

    bindChatCommandSuggestions();
    bindChatEmojiPicker();
    window.addEventListener('vtx:ws:NEW_MESSAGE', (event) => handleChatRealtimeEvent('NEW_MESSAGE', event.detail));
    window.addEventListener('vtx:ws:CHAT_CLEARED', (event) => handleChatRealtimeEvent('CHAT_CLEARED', event.detail));
    window.addEventListener('resize', syncChatLayout);
    window.addEventListener('vtx:pagechange', syncChatLayout);
    syncChatLayout();
    chatUpdateTabs();
    updateChatMegaphoneUI();
}

if (document.readyState === 'loading')
    document.addEventListener('DOMContentLoaded', bindChatPanel, { once: true });
else
    bindChatPanel();

window.VTX.exportModule('chat', {
    toggleChatPanel,
    openChatPanel,
    closeChatPanel,
    openDmWithPlayer,
    refreshChatConversations,
    selectChatConversation,
    selectChatChannel,
    switchChatTab,
    loadChatMessages,
    markChatConversationRead,
    touchConversationPreviewFromMessage,
    renderChatMessages,
    renderChatConversationList,
    renderChatThreadHeader,
    updateChatUnreadBadge,
    startChatUnreadPoll,
    resetChatUI,
    updateChatComposerState,
    sendChatMessage,
    applyChatSendResponse,
    refreshChatNativeItems,
    syncChatMegaphoneAfterSend,
    setChatMegaphoneMode,
    toggleChatMegaphoneMode,
    updateChatMegaphoneUI,
    hideChatCommandSuggestions,
    closeChatEmojiPicker,
    canModerateChat,
    openChatGroupModal,
    closeChatGroupModal,
    createChatGroup,
    openChatGroupSettings,
    closeChatGroupSettings,
    beginChatGroupRename,
    saveChatGroupRename,
    cancelChatGroupRename,
    openChatGroupAddMemberView,
    closeChatGroupAddMemberView,
    confirmAddGroupMembers,
    transferChatGroupOwnership,
    removeChatGroupMember,
    leaveChatGroup,
    deleteChatGroup,
    updateChatCreateGroupBtn,
    syncActiveGroupConversation,
    closeActiveChatThread,
}, { onWindow: ['refreshChatNativeItems', 'syncChatMegaphoneAfterSend', 'closeChatEmojiPicker', 'openDmWithPlayer',
    'toggleChatPanel'] });
