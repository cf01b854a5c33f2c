/*
 * The settings page of one installed pack (section page-pack-settings): its tabs, the form saved
 * by itself 500 ms after the last edit, the back button that saves at once, the reset to the
 * defaults and the Java detection.
 *
 * A save writes the whole pack_settings.json record: the record the page holds for the open pack
 * (as read when the page opened, then as last saved or reset) with the form's members replaced.
 * The members the form does not show (the override flags other than memory, the minimum memory,
 * the PermGen size, the console's auto-close, the join-server fields) and a maximum memory the
 * select has no option for pass through unchanged; like every settings file, the last save wins.
 */

const PACK_SAVE_DELAY_MS = 500;
const PACK_MAX_MEMORY_OPTIONS = [2304, 4608, 9216];
const PACK_DEFAULT_MAX_MEMORY = 4608;
const PACK_DEFAULT_WIDTH = 854;
const PACK_DEFAULT_HEIGHT = 480;
const PACK_FORM_TABS = ['general', 'java'];
const PACK_SETTINGS_GROUPS = ['packWindowFields', 'packConsoleFields', 'packMiscFields', 'packJavaFields',
    'packJvmFields'];

let packSettingsEditingId = null;
let packSaveTimeout = null;
// The record last read, saved or reset for the open pack: the base of every save.
let packSettingsRecord = null;
// Set when the player changed the maximum memory since the form was filled.
let packMaxMemoryTouched = false;
// Saves run one after the other, in the order of the edits.
let packSaveChain = Promise.resolve();
let packJavaDetectionSeq = 0;

function packField(id) {
    return document.getElementById(id);
}

function packChecked(id) {
    const el = packField(id);
    return Boolean(el && el.checked);
}

function packWhole(id, fallback) {
    const el = packField(id);
    const n = el ? Number.parseInt(el.value, 10) : NaN;
    return Number.isNaN(n) ? fallback : n;
}

function packArgLines(text) {
    return String(text ?? '')
        .split(/\r\n|\r|\n/)
        .map((line) => line.trim())
        .filter((line) => line.length > 0);
}

function setPackGroupEnabled(groupId, enabled) {
    const group = packField(groupId);
    if (!group)
        return;
    group.classList.toggle('disabled', !enabled);
    const legend = group.querySelector('legend');
    for (const el of group.querySelectorAll('input, textarea, button, select')) {
        if (legend && legend.contains(el) && el.type === 'checkbox')
            continue;
        el.disabled = !enabled;
    }
}

function fillPackSettingsForm(settings) {
    const s = settings || {};
    packField('packLaunchMaximized').checked = s.launch_maximized === true;
    packField('packWindowWidth').value = String(Number.isInteger(s.window_width) ? s.window_width : PACK_DEFAULT_WIDTH);
    packField('packWindowHeight').value = String(Number.isInteger(s.window_height) ? s.window_height : PACK_DEFAULT_HEIGHT);
    packField('packShowConsole').checked = s.show_console === true;
    packField('packShowConsoleOnError').checked = s.show_console_on_error !== false;
    packField('packCloseAfterLaunch').checked = s.close_after_launch === true;
    packField('packQuitAfterGameStop').checked = s.quit_after_game_stop === true;
    packField('packJavaPath').value = typeof s.java_path === 'string' ? s.java_path : '';
    packField('packIgnoreJavaCompatibility').checked = s.ignore_java_compatibility === true;
    packField('packOverrideMemory').checked = s.override_memory === true;
    packField('packMaxMem').value = String(PACK_MAX_MEMORY_OPTIONS.includes(s.max_memory_mb) ? s.max_memory_mb : PACK_DEFAULT_MAX_MEMORY);
    packField('packExtraJvmArgs').value = Array.isArray(s.extra_jvm_args) ? s.extra_jvm_args.map(String).join('\n') : '';
    packMaxMemoryTouched = false;
    for (const id of PACK_SETTINGS_GROUPS)
        setPackGroupEnabled(id, true);
    setPackGroupEnabled('packMemoryFields', s.override_memory === true);
}

// The record to save: `base` with the members the form shows replaced by the fields.
function readPackSettingsForm(base) {
    const record = { ...(base || {}) };
    record.override_memory = packChecked('packOverrideMemory');
    const javaPath = packField('packJavaPath').value.trim();
    record.java_path = javaPath === '' ? null : javaPath;
    record.ignore_java_compatibility = packChecked('packIgnoreJavaCompatibility');
    if (packMaxMemoryTouched || PACK_MAX_MEMORY_OPTIONS.includes(record.max_memory_mb)
        || !Number.isInteger(record.max_memory_mb))
        record.max_memory_mb = packWhole('packMaxMem', PACK_DEFAULT_MAX_MEMORY);
    record.extra_jvm_args = packArgLines(packField('packExtraJvmArgs').value);
    record.launch_maximized = packChecked('packLaunchMaximized');
    record.close_after_launch = packChecked('packCloseAfterLaunch');
    record.quit_after_game_stop = packChecked('packQuitAfterGameStop');
    record.show_console = packChecked('packShowConsole');
    record.show_console_on_error = packChecked('packShowConsoleOnError');
    record.window_width = packWhole('packWindowWidth', PACK_DEFAULT_WIDTH);
    record.window_height = packWhole('packWindowHeight', PACK_DEFAULT_HEIGHT);
    return record;
}

function isPackRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Saves the form of the pack open now; rejects with the back end's error.
async function savePackSettingsNow() {
    const packId = packSettingsEditingId;
    if (packId === null)
        return;
    const record = readPackSettingsForm(packSettingsRecord);
    await packInvoke('save_pack_settings', { packId, settings: record });
    if (packId === packSettingsEditingId)
        packSettingsRecord = record;
}

function queuedPackSave() {
    const run = packSaveChain.then(savePackSettingsNow, savePackSettingsNow);
    packSaveChain = run.catch(() => {});
    return run;
}

function savePackSettingsAuto() {
    if (packSettingsEditingId === null)
        return Promise.resolve();
    return queuedPackSave().catch((error) => console.error('Erro ao auto-salvar configurações do modpack', error));
}

function cancelPackSave() {
    if (packSaveTimeout !== null) {
        clearTimeout(packSaveTimeout);
        packSaveTimeout = null;
    }
}

function queuePackSave() {
    cancelPackSave();
    packSaveTimeout = setTimeout(() => {
        packSaveTimeout = null;
        savePackSettingsAuto();
    }, PACK_SAVE_DELAY_MS);
}

async function leavePackSettings() {
    cancelPackSave();
    try {
        await queuedPackSave();
    } catch (error) {
        packAlert('Erro ao salvar configurações', packErrorText(error));
        return;
    }
    packSettingsEditingId = null;
    packSettingsRecord = null;
    packShell.switchPage('marketplace');
}

function switchPackSettingsTab(tab) {
    for (const btn of document.querySelectorAll('#page-pack-settings .tab-btn'))
        btn.classList.toggle('active', btn.getAttribute('data-pack-tab') === tab);
    const isResource = PACK_RESOURCE_TABS.includes(tab);
    packField('packSettingsFormArea')?.classList.toggle('hidden', isResource);
    packField('packResourcesPanel')?.classList.toggle('hidden', !isResource);
    packField('btnResetPackSettings')?.classList.toggle('hidden', !PACK_FORM_TABS.includes(tab));
    if (isResource) {
        if (tab !== packResourcesKind)
            packResourcesSubPath = '';
        packResourcesKind = tab;
        refreshPackResources();
        return;
    }
    for (const section of document.querySelectorAll('#packSettingsFormArea .pack-tab-content'))
        section.classList.toggle('active', section.getAttribute('data-pack-tab') === tab);
}

async function openPackSettings(packId) {
    for (const menu of document.querySelectorAll('.pack-menu.open'))
        menu.classList.remove('open');
    cancelPackSave();
    packSettingsEditingId = packId;
    packSettingsRecord = null;
    const pack = findCataloguePack(packId);
    packField('packSettingsTitle').textContent = pack && pack.name ? pack.name : 'Configurações do modpack';
    packField('packSettingsSubtitle').textContent = pack
        ? `v${pack.version} · alterações são salvas ao voltar ou em Salvar`
        : packId;
    switchPackSettingsTab('general');
    let settings;
    try {
        settings = await packInvoke('get_pack_settings', { packId });
    } catch (error) {
        if (packSettingsEditingId === packId)
            packSettingsEditingId = null;
        packAlert('Erro', packErrorText(error));
        return;
    }
    if (packSettingsEditingId !== packId)
        return;
    packSettingsRecord = isPackRecord(settings) ? settings : null;
    fillPackSettingsForm(settings);
    packShell.switchPage('pack-settings');
}

async function resetPackSettings() {
    const ok = await showConfirmModal('Restaurar padrões', 'Tem certeza que deseja restaurar todas as configurações deste modpack para os padrões de fábrica?');
    const packId = packSettingsEditingId;
    if (!ok || packId === null)
        return;
    // An edit still waiting would write the old form over the defaults.
    cancelPackSave();
    try {
        await packSaveChain;
        const defaults = await packInvoke('reset_pack_settings', { packId });
        if (packId !== packSettingsEditingId)
            return;
        packSettingsRecord = isPackRecord(defaults) ? defaults : null;
        fillPackSettingsForm(defaults);
    } catch (error) {
        packAlert('Erro', packErrorText(error));
    }
}

function packJavaLine(text) {
    const line = document.createElement('div');
    line.className = 'loading';
    line.textContent = text;
    return line;
}

async function detectPackJava() {
    const list = packField('packJavaList');
    if (!list)
        return;
    const seq = ++packJavaDetectionSeq;
    list.replaceChildren(packJavaLine('Detectando...'));
    let found;
    try {
        found = await packInvoke('detect_java');
    } catch (error) {
        if (seq === packJavaDetectionSeq)
            list.replaceChildren(packJavaLine(packErrorText(error)));
        return;
    }
    if (seq !== packJavaDetectionSeq)
        return;
    const entries = Array.isArray(found) ? found : [];
    if (entries.length === 0) {
        list.replaceChildren(packJavaLine('Nenhum Java encontrado'));
        return;
    }
    const select = document.createElement('select');
    select.className = 'java-pick-select';
    const first = new Option('Selecione um Java detectado...', '', true, true);
    first.disabled = true;
    select.append(first);
    for (const java of entries)
        select.append(new Option(`Java ${java?.major} (${java?.version}) - ${java?.source}`, String(java?.path ?? '')));
    select.addEventListener('change', () => {
        if (select.value !== '')
            packField('packJavaPath').value = select.value;
    });
    list.replaceChildren(select);
}

(function bindPackSettingsPage() {
    const page = packField('page-pack-settings');
    if (!page)
        return;
    const form = packField('packSettingsFormArea');
    if (form) {
        const onEdit = (event) => {
            if (event.target && event.target.id === 'packMaxMem')
                packMaxMemoryTouched = true;
            if (event.target && event.target.id === 'packOverrideMemory')
                setPackGroupEnabled('packMemoryFields', event.target.checked);
            queuePackSave();
        };
        form.addEventListener('input', onEdit);
        form.addEventListener('change', onEdit);
    }
    for (const btn of page.querySelectorAll('.tab-btn[data-pack-tab]'))
        btn.addEventListener('click', () => switchPackSettingsTab(btn.getAttribute('data-pack-tab')));
    packField('packSettingsBack')?.addEventListener('click', leavePackSettings);
    packField('btnResetPackSettings')?.addEventListener('click', resetPackSettings);
    packField('packDetectJavaBtn')?.addEventListener('click', detectPackJava);
})();
