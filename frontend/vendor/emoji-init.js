// Sets up the chat's emoji picker with the Portuguese texts and the emoji data embedded with the
// pages (the picker's default data source is a remote address the pages may not reach). The
// markup's <emoji-picker id="chatEmojiPickerEl"> is upgraded when the picker module defines the
// element; a plain placeholder with that id is replaced by a picker, keeping its id and classes.
import Picker from './emoji-picker-element/picker.js';
import ptBR from './emoji-picker-element/pt_BR.js';

const dataSource = new URL('./emoji-picker-element/data.json', import.meta.url).href;

function mountEmojiPicker() {
    const element = document.getElementById('chatEmojiPickerEl');
    if (!element)
        return null;
    // The launcher's dark theme, whatever the system's colour scheme.
    if (element instanceof Picker) {
        element.i18n = ptBR;
        element.classList.add('dark');
        return element;
    }
    const picker = new Picker({ locale: 'pt', dataSource, i18n: ptBR });
    picker.id = element.id;
    picker.className = element.className;
    picker.classList.add('dark');
    element.replaceWith(picker);
    return picker;
}

mountEmojiPicker();
