/* chat: the emoji picker of the composer: its place inside the panel and the insertion at the caret. */

const PICKER_WIDTH = 320;
const PICKER_HEIGHT = 360;
const PICKER_GAP = 10;

function chatEmojiOpen() {
    const picker = chatEl('chatEmojiPicker');
    return Boolean(picker) && !picker.classList.contains('hidden');
}

function placeChatEmojiPicker() {
    const panel = chatEl('chatPanel');
    const picker = chatEl('chatEmojiPicker');
    const button = chatEl('chatEmojiBtn');
    if (!panel || !picker || !button || !chatEmojiOpen())
        return;
    const box = panel.getBoundingClientRect();
    const at = button.getBoundingClientRect();
    const width = Math.min(PICKER_WIDTH, box.width - 16);
    const height = Math.min(PICKER_HEIGHT, box.height - 16);
    let left = at.left - box.left;
    left = Math.max(8, Math.min(left, box.width - width - 8));
    let top = at.top - box.top - height - PICKER_GAP;
    const header = panel.querySelector('.chat-header');
    const minTop = (header ? header.getBoundingClientRect().height : 0) + 8;
    const below = top < minTop;
    if (below)
        top = at.bottom - box.top + PICKER_GAP;
    top = Math.min(top, box.height - height - 8);
    picker.classList.toggle('is-below', below);
    Object.assign(picker.style, { left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px` });
}

function openChatEmojiPicker() {
    const picker = chatEl('chatEmojiPicker');
    if (!picker)
        return;
    picker.classList.remove('hidden');
    chatEl('chatEmojiPickerEl')?.classList.add('dark');
    requestAnimationFrame(placeChatEmojiPicker);
}

function closeChatEmojiPicker() {
    chatEl('chatEmojiPicker')?.classList.add('hidden');
}

function toggleChatEmojiPicker() {
    if (chatEmojiOpen())
        closeChatEmojiPicker();
    else
        openChatEmojiPicker();
}

// Replaces the selection (or inserts at the caret, at the end without one) and puts the caret after.
function insertChatEmoji(emoji) {
    const input = chatEl('chatInput');
    if (!input || !emoji)
        return;
    const value = input.value;
    const start = Number.isInteger(input.selectionStart) ? input.selectionStart : value.length;
    const end = Number.isInteger(input.selectionEnd) ? input.selectionEnd : start;
    input.value = value.slice(0, start) + emoji + value.slice(end);
    const caret = start + emoji.length;
    input.focus();
    input.setSelectionRange(caret, caret);
}

function bindChatEmojiPicker() {
    chatEl('chatEmojiBtn')?.addEventListener('click', (event) => {
        event.preventDefault();
        toggleChatEmojiPicker();
    });
    // The picker element may be upgraded or replaced after this runs: its container listens, in
    // the capture phase, since the picker's event need not bubble.
    chatEl('chatEmojiPicker')?.addEventListener('emoji-click', (event) => {
        insertChatEmoji(chatText(event.detail?.unicode || event.detail?.emoji?.unicode));
    }, true);
    document.addEventListener('click', (event) => {
        if (!chatEmojiOpen())
            return;
        const picker = chatEl('chatEmojiPicker');
        const button = chatEl('chatEmojiBtn');
        if (picker?.contains(event.target) || button?.contains(event.target))
            return;
        closeChatEmojiPicker();
    });
    window.addEventListener('resize', placeChatEmojiPicker);
    window.addEventListener('vtx:pagechange', placeChatEmojiPicker);
}
