/*
 * The launcher settings page (section page-settings): the Java executable, minimum and maximum
 * memory and the extra Java and game arguments. There is no save button: every edit is saved by
 * itself 500 ms after the last input or change on the page.
 *
 * A save writes the whole settings record back. The members this page does not edit, and memory
 * values the selects cannot show, are taken from the record as the back end holds it just before the
 * save, so they pass through unchanged. When the record could not be read, the page saves nothing:
 * overwriting settings.json then would replace the player's settings with defaults.
 */
(function () {
    'use strict';

    const SAVE_DELAY_MS = 500;
    const MIN_MEMORY_OPTIONS = [512, 1024, 2048];
    const MAX_MEMORY_OPTIONS = [2304, 4608, 9216];
    const DEFAULT_MIN_MEMORY = 1024;
    const DEFAULT_MAX_MEMORY = 4608;

    let globalSaveTimeout = null;
    // Saves run one after the other, in the order of the edits.
    let saveChain = Promise.resolve();
    // The text of the last failed read, while the page has no record.
    let loadError = null;
    // The read of the record under way, if any.
    let currentLoad = null;
    // Memory selects the player changed since the page was filled.
    const touchedMemory = new Set();
    // Only the newest detection draws the list.
    let detectionSeq = 0;

    function byId(id) {
        return document.getElementById(id);
    }

    function sharedState() {
        return typeof state !== 'undefined' && state ? state : null;
    }

    const call = window.bridgeInvoke;
    const errorText = window.VTX.errorText;

    function isRecord(value) {
        return value !== null && typeof value === 'object' && !Array.isArray(value);
    }

    function isStoredNumber(value) {
        return Number.isInteger(value) && value >= 0 && value <= 4294967295;
    }

    function linesOf(list) {
        return Array.isArray(list) ? list.map((v) => String(v)).join('\n') : '';
    }

    function argsOf(text) {
        return String(text ?? '')
            .split(/\r\n|\r|\n/)
            .map((line) => line.trim())
            .filter((line) => line.length > 0);
    }

    function memoryOf(select, fallback) {
        const n = Number.parseInt(select.value, 10);
        return Number.isNaN(n) ? fallback : n;
    }

    function fillFields(settings) {
        const javaPath = byId('settingsJavaPath');
        const minMem = byId('settingsMinMem');
        const maxMem = byId('settingsMaxMem');
        const jvmArgs = byId('settingsExtraJvmArgs');
        const gameArgs = byId('settingsExtraGameArgs');
        if (javaPath)
            javaPath.value = typeof settings.java_path === 'string' ? settings.java_path : '';
        if (minMem) {
            const v = settings.min_memory_mb;
            minMem.value = String(MIN_MEMORY_OPTIONS.includes(v) ? v : DEFAULT_MIN_MEMORY);
        }
        if (maxMem) {
            const v = settings.max_memory_mb;
            maxMem.value = String(MAX_MEMORY_OPTIONS.includes(v) ? v : DEFAULT_MAX_MEMORY);
        }
        if (jvmArgs)
            jvmArgs.value = linesOf(settings.extra_jvm_args);
        if (gameArgs)
            gameArgs.value = linesOf(settings.extra_game_args);
        touchedMemory.clear();
    }

    // The record to save: `base` with the page's five members replaced by the fields. A memory select
    // that the player has not changed keeps the stored value, also one the select has no option for.
    function recordFromFields(base) {
        const record = { ...base };
        const javaPath = byId('settingsJavaPath');
        const minMem = byId('settingsMinMem');
        const maxMem = byId('settingsMaxMem');
        const jvmArgs = byId('settingsExtraJvmArgs');
        const gameArgs = byId('settingsExtraGameArgs');
        if (javaPath) {
            // A path of only blanks is no path: the launch then chooses the Java itself.
            record.java_path = javaPath.value.trim() === '' ? null : javaPath.value;
        }
        if (minMem && (touchedMemory.has('settingsMinMem') || !isStoredNumber(base.min_memory_mb)))
            record.min_memory_mb = memoryOf(minMem, DEFAULT_MIN_MEMORY);
        if (maxMem && (touchedMemory.has('settingsMaxMem') || !isStoredNumber(base.max_memory_mb)))
            record.max_memory_mb = memoryOf(maxMem, DEFAULT_MAX_MEMORY);
        if (jvmArgs)
            record.extra_jvm_args = argsOf(jvmArgs.value);
        if (gameArgs)
            record.extra_game_args = argsOf(gameArgs.value);
        return record;
    }

    function reportUnreadable() {
        const text = loadError === null
            ? 'As configurações do launcher ainda não foram carregadas. Suas alterações não foram salvas.'
            : `Não foi possível ler as configurações do launcher: ${loadError}. Suas alterações não foram salvas.`;
        console.error('Erro ao auto-salvar configurações globais: configurações não carregadas:', loadError);
        showToast(text, 'error');
    }

    async function saveNow() {
        if (currentLoad)
            await currentLoad;
        const s = sharedState();
        const known = s && isRecord(s.settings) ? s.settings : null;
        if (!known) {
            reportUnreadable();
            return;
        }
        // The freshest record the back end holds, so that what others saved since the page was filled
        // (the nick, the last played pack) is kept; the page's own copy when it cannot be read now.
        let base = known;
        try {
            const fresh = await call('get_settings');
            if (isRecord(fresh))
                base = fresh;
        } catch (error) {
            console.error('get_settings failed:', error);
        }
        const record = recordFromFields(base);
        try {
            await call('save_settings', { settings: record });
            if (s)
                s.settings = record;
        } catch (error) {
            console.error('Erro ao auto-salvar configurações globais', error);
        }
    }

    function saveGlobalSettingsAuto() {
        const run = saveChain.then(saveNow, saveNow);
        saveChain = run.catch(() => {});
        return saveChain;
    }

    function queueGlobalSave() {
        if (globalSaveTimeout !== null)
            clearTimeout(globalSaveTimeout);
        globalSaveTimeout = setTimeout(() => {
            globalSaveTimeout = null;
            saveGlobalSettingsAuto();
        }, SAVE_DELAY_MS);
    }

    async function refreshSettings() {
        // An edit still waiting for its timer is saved first, or the fields would lose it.
        if (globalSaveTimeout !== null) {
            clearTimeout(globalSaveTimeout);
            globalSaveTimeout = null;
            saveGlobalSettingsAuto();
        }
        await saveChain;
        const load = call('get_settings').then(
            (settings) => {
                if (!isRecord(settings))
                    return;
                loadError = null;
                const s = sharedState();
                if (s)
                    s.settings = settings;
                fillFields(settings);
            },
            (error) => {
                console.error('get_settings failed:', error);
                const s = sharedState();
                if (!s || !isRecord(s.settings))
                    loadError = errorText(error);
            },
        );
        currentLoad = load;
        await load;
        if (currentLoad === load)
            currentLoad = null;
    }

    // ---- Java detection ----

    function listLine(text) {
        const line = document.createElement('div');
        line.className = 'loading';
        line.textContent = text;
        return line;
    }

    function detectButton(id, caption, fullWidth) {
        const btn = document.createElement('button');
        btn.type = 'button';
        btn.id = id;
        btn.className = 'btn-secondary';
        btn.textContent = caption;
        if (fullWidth)
            btn.style.width = '100%';
        return btn;
    }

    function javaPicker(found) {
        const select = document.createElement('select');
        select.className = 'java-pick-select';
        select.style.width = '100%';
        select.style.margin = '8px 0';
        const first = document.createElement('option');
        first.value = '';
        first.textContent = 'Selecione um Java detectado...';
        first.disabled = true;
        first.selected = true;
        select.append(first);
        for (const java of found) {
            const option = document.createElement('option');
            option.value = String(java && java.path !== undefined && java.path !== null ? java.path : '');
            option.textContent = `Java ${java?.major} (${java?.version}) - ${java?.source}`;
            select.append(option);
        }
        select.addEventListener('change', () => {
            const javaPath = byId('settingsJavaPath');
            if (javaPath && select.value !== '')
                javaPath.value = select.value;
        });
        return select;
    }

    async function detectJava() {
        const list = byId('javaList');
        if (!list)
            return;
        const seq = ++detectionSeq;
        list.replaceChildren(listLine('Detectando...'));
        let found;
        try {
            found = await call('detect_java');
        } catch (error) {
            if (seq === detectionSeq)
                list.replaceChildren(listLine(`Erro: ${errorText(error)}`));
            return;
        }
        if (seq !== detectionSeq)
            return;
        const entries = Array.isArray(found) ? found : [];
        if (entries.length === 0) {
            list.replaceChildren(listLine('Nenhum Java encontrado'), detectButton('btnDetectJava', 'Detectar Java', false));
            return;
        }
        list.replaceChildren(javaPicker(entries), detectButton('btnDetectJavaRefresh', 'Re-detectar', true));
    }

    // ---- set-up at load ----

    const page = byId('page-settings');
    if (page) {
        const onEdit = (event) => {
            const id = event.target && event.target.id;
            if (id === 'settingsMinMem' || id === 'settingsMaxMem')
                touchedMemory.add(id);
            queueGlobalSave();
        };
        page.addEventListener('input', onEdit);
        page.addEventListener('change', onEdit);

        const tabs = page.querySelectorAll('.settings-tab-btn');
        for (const tab of tabs) {
            tab.addEventListener('click', () => {
                const name = tab.getAttribute('data-tab');
                for (const other of tabs)
                    other.classList.toggle('active', other === tab);
                for (const pane of page.querySelectorAll('.tab-content'))
                    pane.classList.toggle('active', pane.getAttribute('data-tab') === name);
            });
        }
    }

    const javaList = byId('javaList');
    if (javaList) {
        javaList.addEventListener('click', (event) => {
            const btn = event.target instanceof Element ? event.target.closest('button') : null;
            if (btn && (btn.id === 'btnDetectJava' || btn.id === 'btnDetectJavaRefresh'))
                detectJava();
        });
    }

    const exported = { refreshSettings, queueGlobalSave, saveGlobalSettingsAuto };
    window.VTX.exportModule('settingsPacks', exported);
})();
