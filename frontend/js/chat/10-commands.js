/* chat: the staff commands offered while a moderator types in a channel. */

const CHAT_MOD_COMMANDS = Object.freeze([
    Object.freeze({ name: 'limpar', usage: '/limpar', hint: 'Apaga todas as mensagens do canal', completion: '/limpar' }),
    Object.freeze({ name: 'anuncio', usage: '/anuncio <mensagem>', hint: 'Envia um anúncio da equipe', completion: '/anuncio ' }),
]);

let chatSuggestionItems = [];
let chatSuggestionIndex = 0;
let chatSuggestionHideTimer = null;

function canModerateChat() {
    return playerHasPermission(window.vtxCurrentPlayer, 'chat.moderate');
}

function chatSuggestionsShown() {
    const box = chatEl('chatCommandSuggestions');
    return Boolean(box) && !box.classList.contains('hidden') && chatSuggestionItems.length > 0;
}

function hideChatCommandSuggestions() {
    chatSuggestionItems = [];
    chatSuggestionIndex = 0;
    const box = chatEl('chatCommandSuggestions');
    if (box) {
        box.classList.add('hidden');
        box.replaceChildren();
    }
}

function renderChatCommandSuggestions() {
    const box = chatEl('chatCommandSuggestions');
    if (!box)
        return;
    box.replaceChildren();
    box.setAttribute('aria-label', 'Comandos do chat');
    chatSuggestionItems.forEach((item, index) => {
        const option = chatNode('div', `chat-command-option${index === chatSuggestionIndex ? ' active' : ''}`);
        option.setAttribute('role', 'option');
        option.setAttribute('aria-selected', index === chatSuggestionIndex ? 'true' : 'false');
        option.append(chatNode('span', 'chat-command-usage', item.usage), chatNode('span', 'chat-command-hint', item.hint));
        // A press, not a click: the input keeps the focus.
        option.addEventListener('mousedown', (event) => {
            event.preventDefault();
            applyChatCommandCompletion(item);
        });
        box.appendChild(option);
    });
    box.classList.toggle('hidden', chatSuggestionItems.length === 0);
}

function updateChatCommandSuggestions() {
    const input = chatEl('chatInput');
    if (!input || input.disabled || !chatIsChannelTab() || !canModerateChat()) {
        hideChatCommandSuggestions();
        return;
    }
    const value = input.value;
    if (!value.startsWith('/') || /\s/.test(value)) {
        hideChatCommandSuggestions();
        return;
    }
    const query = value.slice(1).toLowerCase();
    const items = CHAT_MOD_COMMANDS.filter((c) => c.name.startsWith(query));
    if (!items.length) {
        hideChatCommandSuggestions();
        return;
    }
    const previous = chatSuggestionItems[chatSuggestionIndex]?.name;
    chatSuggestionItems = items;
    if (items[chatSuggestionIndex]?.name !== previous)
        chatSuggestionIndex = 0;
    renderChatCommandSuggestions();
}

function applyChatCommandCompletion(item) {
    const input = chatEl('chatInput');
    if (!input || !item)
        return;
    input.value = item.completion;
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
    updateChatCommandSuggestions();
}

// Keys of the suggestion list; true when the key was taken.
function handleChatCommandKey(event) {
    if (!chatSuggestionsShown())
        return false;
    const count = chatSuggestionItems.length;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        chatSuggestionIndex = (chatSuggestionIndex + (event.key === 'ArrowDown' ? 1 : count - 1)) % count;
        renderChatCommandSuggestions();
    } else if (event.key === 'Tab') {
        applyChatCommandCompletion(chatSuggestionItems[chatSuggestionIndex]);
    } else if (event.key === 'Escape') {
        hideChatCommandSuggestions();
    } else {
        return false;
    }
    event.preventDefault();
    return true;
}

function bindChatCommandSuggestions() {
    const input = chatEl('chatInput');
    if (!input)
        return;
    input.addEventListener('input', updateChatCommandSuggestions);
    input.addEventListener('keydown', handleChatCommandKey);
    input.addEventListener('focus', () => clearTimeout(chatSuggestionHideTimer));
    input.addEventListener('blur', () => {
        clearTimeout(chatSuggestionHideTimer);
        chatSuggestionHideTimer = setTimeout(hideChatCommandSuggestions, 160);
    });
}
