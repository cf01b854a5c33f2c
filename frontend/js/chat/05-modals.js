/* chat: the group creation and settings dialogs. */

let chatGroupRenaming = false;
let chatGroupRenameSkipBlur = false;

function chatCachedFriends() {
    const list = chatFriends.cachedFriendsList();
    return Array.isArray(list) ? list : [];
}

function chatShowModal(id, shown) {
    chatEl(id)?.classList.toggle('hidden', !shown);
}

function chatFriendRow(friend, extraLabel) {
    const row = chatNode('label', 'chat-group-friend-row');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = chatText(friend.id);
    chatApplyNameplate(row, friend.nameplate);
    const name = chatNode('span', 'chat-group-friend-name', chatText(friend.username));
    chatApplyNick(name, friend);
    row.append(box, chatAvatar(36, friend, true), name);
    if (extraLabel)
        row.appendChild(chatNode('span', 'chat-group-friend-status', extraLabel));
    return row;
}

function chatTickedIds(listId) {
    return Array.from(chatEl(listId)?.querySelectorAll('input[type="checkbox"]:checked') || [])
        .map((box) => Number(box.value))
        .filter((id) => Number.isSafeInteger(id));
}

// ── Creation ────────────────────────────────────────────────────────────────────────────────

function openChatGroupModal() {
    if (chatOwnedGroups() >= MAX_GROUPS_OWNED) {
        chatFeedback(`Você já criou o máximo de ${MAX_GROUPS_OWNED} grupos.`, 'error');
        return;
    }
    const name = chatEl('chatGroupNameInput');
    if (name)
        name.value = '';
    chatSetText('chatGroupModalError', '');
    updateChatCreateGroupBtn();
    const list = chatEl('chatGroupFriendsList');
    if (list) {
        list.replaceChildren();
        const friends = chatCachedFriends();
        if (!friends.length)
            list.appendChild(chatNode('p', 'chat-empty', 'Nenhum amigo disponível.'));
        for (const friend of friends)
            list.appendChild(chatFriendRow(friend));
    }
    chatShowModal('chatGroupModal', true);
    name?.focus();
}

function closeChatGroupModal() {
    chatShowModal('chatGroupModal', false);
}

function chatSetText(id, text) {
    const node = chatEl(id);
    if (node)
        node.textContent = chatText(text);
}

async function createChatGroup() {
    const name = chatText(chatEl('chatGroupNameInput')?.value).trim();
    const memberIds = chatTickedIds('chatGroupFriendsList');
    let refusal = '';
    if (!name)
        refusal = 'Informe o nome do grupo.';
    else if (!memberIds.length)
        refusal = 'Selecione pelo menos um amigo.';
    else if (chatOwnedGroups() >= MAX_GROUPS_OWNED)
        refusal = `Você já criou o máximo de ${MAX_GROUPS_OWNED} grupos.`;
    if (refusal) {
        chatSetText('chatGroupModalError', refusal);
        return;
    }
    try {
        const answer = await chatInvoke('chat_create_group', { name, memberIds });
        closeChatGroupModal();
        if (!chatPanelOpen())
            await openChatPanel({ tab: 'private' });
        const conversation = answer?.conversation;
        if (conversation) {
            chatActiveTab = 'private';
            chatPutFirst(conversation);
            await selectChatConversation(conversation.id);
        }
        updateChatCreateGroupBtn();
    } catch (error) {
        chatSetText('chatGroupModalError', chatErrorText(error));
    }
}

// ── Settings ────────────────────────────────────────────────────────────────────────────────

function chatGroupSettingsOpen() {
    const modal = chatEl('chatGroupSettingsModal');
    return Boolean(modal) && !modal.classList.contains('hidden');
}

function chatActiveGroup() {
    return chatActiveConversation && chatKindOf(chatActiveConversation) === 'group' ? chatActiveConversation : null;
}

function openChatGroupSettings() {
    if (!chatActiveGroup())
        return;
    cancelChatGroupRename();
    chatSetText('chatGroupSettingsError', '');
    closeChatGroupAddMemberView();
    renderChatGroupSettings();
    chatShowModal('chatGroupSettingsModal', true);
}

function closeChatGroupSettings() {
    if (!chatEl('chatGroupSettingsModal'))
        return;
    cancelChatGroupRename();
    closeChatGroupAddMemberView();
    chatShowModal('chatGroupSettingsModal', false);
}

function chatSortedMembers(group) {
    const members = Array.isArray(group?.members) ? [...group.members] : [];
    const collator = new Intl.Collator('pt-BR', { sensitivity: 'base' });
    return members.sort((a, b) => {
        const ownerA = a?.role === 'owner';
        const ownerB = b?.role === 'owner';
        if (ownerA !== ownerB)
            return ownerA ? -1 : 1;
        return collator.compare(chatText(a?.username), chatText(b?.username));
    });
}

function renderChatGroupSettings() {
    const group = chatActiveGroup();
    if (!group)
        return;
    const owner = group.is_owner === true;
    const avatar = chatEl('chatGroupSettingsAvatar');
    avatar?.replaceChildren(chatGroupAvatar(group, 44));
    if (!chatGroupRenaming)
        chatSetText('chatGroupSettingsTitle', chatText(group.title) || 'Grupo');
    const count = chatMemberCount(group);
    chatSetText('chatGroupSettingsCount', chatMembersLabel(count));
    chatEl('chatGroupRenameBtn')?.classList.toggle('hidden', !owner);
    chatEl('chatGroupAddMemberBtn')?.classList.toggle('hidden', !owner);
    chatEl('chatGroupDeleteBtn')?.classList.toggle('hidden', !owner);
    chatEl('chatGroupLeaveBtn')?.classList.remove('hidden');
    const list = chatEl('chatGroupMembersList');
    if (!list)
        return;
    list.replaceChildren();
    const heading = chatEl('chatGroupMainView')?.querySelector('.chat-group-members-title');
    if (heading)
        heading.textContent = `Membros (${count})`;
    const self = chatSelfId();
    for (const member of chatSortedMembers(group)) {
        const row = chatNode('div', 'chat-group-member-row');
        row.dataset.memberId = chatText(member.id);
        chatApplyNameplate(row, member.nameplate);
        const name = chatNode('span', 'chat-group-member-name', chatText(member.username));
        chatApplyNick(name, member);
        row.append(chatAvatar(36, member, true), name);
        if (chatSameId(member.id, self))
            row.appendChild(chatNode('span', 'chat-group-member-you', 'você'));
        const isOwner = member.role === 'owner';
        row.appendChild(chatNode('span', `chat-group-role${isOwner ? ' owner' : ''}`, isOwner ? 'Dono' : 'Membro'));
        if (owner && !chatSameId(member.id, self)) {
            const transfer = chatNode('button', 'btn-secondary chat-group-transfer', 'Tornar dono');
            transfer.type = 'button';
            transfer.addEventListener('click', () => transferChatGroupOwnership(member.id));
            const remove = chatNode('button', 'btn-danger chat-group-remove', 'Remover');
            remove.type = 'button';
            remove.addEventListener('click', () => removeChatGroupMember(member.id));
            row.append(transfer, remove);
        }
        list.appendChild(row);
    }
}

// ── Renaming ────────────────────────────────────────────────────────────────────────────────

function beginChatGroupRename() {
    const group = chatActiveGroup();
    const input = chatEl('chatGroupRenameInput');
    if (!group || group.is_owner !== true || !input)
        return;
    chatGroupRenaming = true;
    input.value = chatText(group.title);
    chatEl('chatGroupSettingsTitle')?.classList.add('hidden');
    input.classList.remove('hidden');
    input.focus();
    input.select();
}

function cancelChatGroupRename() {
    chatGroupRenaming = false;
    chatEl('chatGroupRenameInput')?.classList.add('hidden');
    chatEl('chatGroupSettingsTitle')?.classList.remove('hidden');
}

async function saveChatGroupRename() {
    const group = chatActiveGroup();
    const input = chatEl('chatGroupRenameInput');
    if (!chatGroupRenaming || !group || !input)
        return;
    const name = input.value.trim();
    if (!name || name === chatText(group.title)) {
        cancelChatGroupRename();
        return;
    }
    if (Array.from(name).length < 2) {
        chatSetText('chatGroupSettingsError', 'Nome do grupo deve ter pelo menos 2 caracteres.');
        input.focus();
        return;
    }
    try {
        const answer = await chatInvoke('chat_rename_group', { conversationId: group.id, name });
        if (answer?.conversation)
            chatReplaceGroup(answer.conversation);
        cancelChatGroupRename();
        chatSetText('chatGroupSettingsError', '');
        renderChatThreadHeader();
        renderChatGroupSettings();
        renderChatConversationList();
    } catch (error) {
        chatSetText('chatGroupSettingsError', chatErrorText(error));
        input.focus();
    }
}

function chatReplaceGroup(conversation) {
    chatConversations = chatConversations.map((c) => (chatSameId(c.id, conversation.id) ? conversation : c));
    if (chatActiveConversation && chatSameId(chatActiveConversation.id, conversation.id))
        chatActiveConversation = conversation;
}

// ── Adding members ──────────────────────────────────────────────────────────────────────────

function chatPresenceLabel(friend) {
    if (friend?.online === true && friend?.activity?.type === 'playing')
        return 'Jogando';
    if (chatText(friend?.status_text))
        return chatText(friend.status_text);
    if (typeof friend?.online === 'boolean')
        return friend.online ? 'Online' : 'Offline';
    return 'Jogador VTX';
}

function renderChatGroupAddList() {
    const group = chatActiveGroup();
    const list = chatEl('chatGroupAddFriendsList');
    if (!group || !list)
        return;
    const search = chatText(chatEl('chatGroupAddSearch')?.value).trim().toLowerCase();
    const memberIds = new Set((group.members || []).map((m) => String(m.id)));
    const candidates = chatCachedFriends().filter((f) => !memberIds.has(String(f.id)) &&
        chatText(f.username).toLowerCase().includes(search));
    list.replaceChildren();
    if (!candidates.length)
        list.appendChild(chatNode('p', 'chat-empty',
            search ? 'Nenhum amigo encontrado com esse nome.' : 'Nenhum amigo disponível para adicionar.'));
    for (const friend of candidates)
        list.appendChild(chatFriendRow(friend, chatPresenceLabel(friend)));
    chatSetText('chatGroupAddCount', `${candidates.length} ${candidates.length === 1 ? 'disponível' : 'disponíveis'}`);
    updateChatGroupAddConfirm();
}

function updateChatGroupAddConfirm() {
    const confirm = chatEl('chatGroupAddConfirm');
    const selected = chatTickedIds('chatGroupAddFriendsList').length;
    if (!confirm)
        return;
    confirm.disabled = selected === 0;
    confirm.textContent = selected ? `Adicionar ${selected} selecionado${selected > 1 ? 's' : ''}` : 'Adicionar selecionados';
}

// The search field and the count line of the add view, made once.
function chatEnsureAddViewParts() {
    const view = chatEl('chatGroupAddView');
    if (!view || chatEl('chatGroupAddSearch'))
        return;
    const search = document.createElement('input');
    search.type = 'search';
    search.id = 'chatGroupAddSearch';
    search.className = 'chat-group-add-search';
    search.placeholder = 'Buscar amigo';
    search.autocomplete = 'off';
    search.addEventListener('input', renderChatGroupAddList);
    const count = chatNode('p', 'chat-group-add-count');
    count.id = 'chatGroupAddCount';
    view.prepend(search, count);
    chatEl('chatGroupAddFriendsList')?.addEventListener('change', updateChatGroupAddConfirm);
}

function openChatGroupAddMemberView() {
    if (chatActiveGroup()?.is_owner !== true)
        return;
    chatEnsureAddViewParts();
    chatSetText('chatGroupSettingsError', '');
    const search = chatEl('chatGroupAddSearch');
    if (search)
        search.value = '';
    chatEl('chatGroupMainView')?.classList.add('hidden');
    chatEl('chatGroupAddView')?.classList.remove('hidden');
    renderChatGroupAddList();
}

function closeChatGroupAddMemberView() {
    chatEl('chatGroupAddView')?.classList.add('hidden');
    chatEl('chatGroupMainView')?.classList.remove('hidden');
}

async function confirmAddGroupMembers() {
    const group = chatActiveGroup();
    if (!group)
        return;
    const memberIds = chatTickedIds('chatGroupAddFriendsList');
    if (!memberIds.length) {
        chatSetText('chatGroupSettingsError', 'Selecione pelo menos um amigo.');
        return;
    }
    try {
        await chatInvoke('chat_add_members', { conversationId: group.id, memberIds });
        closeChatGroupAddMemberView();
        await syncActiveGroupConversation();
    } catch (error) {
        chatSetText('chatGroupSettingsError', chatErrorText(error));
    }
}

// ── Ownership, removal, leaving, deletion ───────────────────────────────────────────────────

function chatGroupMember(id) {
    return (chatActiveGroup()?.members || []).find((m) => chatSameId(m.id, id)) || null;
}

async function transferChatGroupOwnership(memberId) {
    const group = chatActiveGroup();
    const member = chatGroupMember(memberId);
    if (!group || !member)
        return;
    if (!(await showConfirmModal('Transferir posse', `Transferir a posse do grupo para ${chatText(member.username)}?`)))
        return;
    try {
        const answer = await chatInvoke('chat_transfer_ownership', { conversationId: group.id, newOwnerId: member.id });
        if (answer?.conversation)
            chatReplaceGroup(answer.conversation);
        await syncActiveGroupConversation();
        chatSetText('chatGroupSettingsError', '');
    } catch (error) {
        chatSetText('chatGroupSettingsError', chatErrorText(error));
    }
}

async function removeChatGroupMember(memberId) {
    const group = chatActiveGroup();
    const member = chatGroupMember(memberId);
    if (!group || !member)
        return;
    if (!(await showConfirmModal('Remover membro', `Remover ${chatText(member.username)} do grupo?`)))
        return;
    try {
        await chatInvoke('chat_remove_member', { conversationId: group.id, targetPlayerId: member.id });
        await syncActiveGroupConversation();
        chatSetText('chatGroupSettingsError', '');
    } catch (error) {
        chatSetText('chatGroupSettingsError', chatErrorText(error));
    }
}

async function leaveChatGroup() {
    const group = chatActiveGroup();
    const self = chatSelfId();
    if (!group || self === null)
        return;
    if (group.is_owner === true && chatMemberCount(group) > 1) {
        chatSetText('chatGroupSettingsError', 'Transfira a posse ou exclua o grupo antes de sair.');
        return;
    }
    if (!(await showConfirmModal('Sair do grupo', 'Deseja sair deste grupo?')))
        return;
    try {
        await chatInvoke('chat_remove_member', { conversationId: group.id, targetPlayerId: Number(self) });
        closeChatGroupSettings();
        closeActiveChatThread();
        await refreshChatConversations();
    } catch (error) {
        chatSetText('chatGroupSettingsError', chatErrorText(error));
    }
}

async function deleteChatGroup() {
    const group = chatActiveGroup();
    if (!group || group.is_owner !== true)
        return;
    if (!(await showConfirmModal('Excluir grupo', 'Excluir o grupo para todos? Esta ação não pode ser desfeita.')))
        return;
    try {
        await chatInvoke('chat_delete_group', { conversationId: group.id });
        closeChatGroupSettings();
        closeActiveChatThread();
        await refreshChatConversations();
    } catch (error) {
        chatSetText('chatGroupSettingsError', chatErrorText(error));
    }
}
