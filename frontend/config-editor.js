/*
 * The configuration editor window: configuration files of installed packs in tabs, one editor model
 * per file, with syntax colouring, dirty marks and saving. The window's own title bar carries the
 * save and cancel buttons and the window buttons.
 *
 * The page talks to the back end through the shell's script bridge directly; the main window's
 * script core is not loaded here.
 */
(function () {
    'use strict';

    const SAVE_LABEL = 'Salvar Alterações';
    const SAVED_RESET_MS = 1000;

    // The language of a file, by the end of its name (case-sensitive, first match).
    const LANGUAGES = [
        [['.json'], 'json'],
        [['.toml'], 'toml'],
        [['.js', '.mcfunction'], 'javascript'],
        [['.yaml', '.yml'], 'yaml'],
        [['.cfg'], 'forgecfg'],
        [['.txt', '.log', '.md'], 'plaintext'],
        [['.xml', '.svg'], 'xml'],
        [['.css', '.scss'], 'css'],
        [['.html', '.htm'], 'html'],
        [['.properties'], 'ini'],
    ];

    const THEME_RULES = [
        ['comment', '6a9955', 'italic'], ['keyword', 'c586c0'], ['keyword.boolean', 'd16969', 'bold'],
        ['keyword.json', '569cd6'], ['string', 'ce9178'], ['number', 'b5cea8'], ['type', '4ec9b0'],
        ['function', 'dcdcaa'], ['variable', '9cdcfe'], ['constant', 'dcdcaa'], ['parameter', '9cdcfe'],
        ['operator', 'd4d4d4'], ['delimiter', '808080'], ['delimiter.bracket', 'd4d4d4'], ['attribute', '569cd6'],
        ['key', 'c586c0'], ['namespace', '4ec9b0'], ['entity', 'dcdcaa'], ['tag', '569cd6'],
        ['string.key.json', '9cdcfe'], ['string.value.json', 'ce9178'], ['number.json', 'b5cea8'],
    ];

    const THEME_COLORS = {
        'editor.background': '#141517',
        'editor.foreground': '#d4d4d4',
        'editor.lineHighlightBackground': '#1e1f22',
        'editorCursor.foreground': '#4ade80',
        'editor.selectionBackground': '#264f78',
        'editor.inactiveSelectionBackground': '#3a3d41',
        'editor.selectionHighlightBackground': '#add6ff26',
        'editor.wordHighlightBackground': '#464646',
        'editor.wordHighlightStrongBackground': '#545454',
        'editorBracketMatch.background': '#0d1117',
        'editorBracketMatch.border': '#4ade80',
        'editorGutter.background': '#0d1117',
        'editorLineNumber.foreground': '#636d83',
        'editorLineNumber.activeForeground': '#4ade80',
        'editorIndentGuide.background': '#2c2c2c',
        'editorIndentGuide.activeBackground': '#404040',
        'scrollbarSlider.background': '#424242',
        'scrollbarSlider.hoverBackground': '#555555',
        'scrollbarSlider.activeBackground': '#666666',
    };

    // Forge configuration files: typed entries (B:name=true), sections (name {), mod:item lists.
    const FORGECFG = {
        ignoreCase: true,
        tokenizer: {
            root: [
                [/^\s*#.*$/, 'comment'],
                [/[a-z]:[\w.-]+/, 'attribute'],
                [/[\w.-]+(?=\s*\{)/, 'key'],
                [/[{}()<>= \t]/, 'delimiter'],
                [/\b(?:true|false)\b/, 'keyword.boolean'],
                [/\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b/, 'number'],
                [/"[^"]*"/, 'string'],
                [/[\w.-]+(?=:[a-z_*])/, 'namespace'],
                [/:/, 'delimiter'],
                [/\*/, 'constant'],
                [/[a-z_][\w]*/, 'entity'],
            ],
        },
    };

    // TOML has no mode of its own in the component: comments, tables, keys, strings and numbers.
    const TOML = {
        tokenizer: {
            root: [
                [/#.*$/, 'comment'],
                [/^\s*\[\[?[^\]]*\]\]?/, 'type'],
                [/[A-Za-z0-9_.-]+(?=\s*=)/, 'variable'],
                [/"(?:[^"\\]|\\.)*"|'[^']*'/, 'string'],
                [/\b(?:true|false)\b/, 'keyword.boolean'],
                [/[+-]?\d[\d_]*(?:\.\d+)?(?:[eE][+-]?\d+)?/, 'number'],
                [/[=,[\]{}]/, 'delimiter'],
            ],
        },
    };

    const bridge = window.__VTX_BRIDGE__ && typeof window.__VTX_BRIDGE__ === 'object' ? window.__VTX_BRIDGE__ : null;

    function invoke(command, args) {
        if (!bridge || typeof bridge.invoke !== 'function')
            return Promise.reject(new Error(`O comando ${command} não está disponível fora do aplicativo Vantorix.`));
        return Promise.resolve().then(() => bridge.invoke(command, args || {}));
    }

    function listen(event, handler) {
        if (!bridge || typeof bridge.listen !== 'function')
            return;
        Promise.resolve()
            .then(() => bridge.listen(event, handler))
            .catch((error) => console.error(`listen ${event} failed:`, error));
    }

    const byId = (id) => document.getElementById(id);
    const saveBtn = byId('configEditorSave');
    const statusLine = byId('configEditorCursorPos');
    const tabsContainer = byId('configEditorTabsContainer');

    let editor = null;
    const tabs = [];
    let activeTabIndex = -1;
    let saving = false;

    function setStatus(text) {
        if (statusLine)
            statusLine.textContent = text;
    }

    function languageOf(fileName) {
        for (const [endings, language] of LANGUAGES) {
            if (endings.some((end) => fileName.endsWith(end)))
                return language;
        }
        return 'plaintext';
    }

    function activeTab() {
        return activeTabIndex >= 0 ? tabs[activeTabIndex] : null;
    }

    function updateSaveButton() {
        if (!saveBtn || saving)
            return;
        const tab = activeTab();
        saveBtn.disabled = !(tab && tab.dirty);
    }

    function renderTabs() {
        if (!tabsContainer)
            return;
        tabsContainer.replaceChildren();
        tabs.forEach((tab, index) => {
            const el = document.createElement('div');
            el.className = 'config-editor-tab';
            el.classList.toggle('active', index === activeTabIndex);
            el.classList.toggle('dirty', tab.dirty);
            el.title = `${tab.packId}: ${tab.fileName}`;
            const label = document.createElement('span');
            label.className = 'config-editor-tab-label';
            label.textContent = tab.dirty ? `${tab.fileName} *` : tab.fileName;
            const close = document.createElement('button');
            close.type = 'button';
            close.className = 'config-editor-tab-close';
            close.title = 'Fechar';
            close.textContent = '×';
            close.addEventListener('click', (event) => {
                event.stopPropagation();
                closeTab(tabs.indexOf(tab));
            });
            el.addEventListener('click', () => activateTab(tabs.indexOf(tab)));
            el.append(label, close);
            tabsContainer.append(el);
        });
    }

    function activateTab(index) {
        if (index < 0 || index >= tabs.length)
            return;
        const leaving = activeTab();
        if (leaving && leaving !== tabs[index])
            leaving.viewState = editor.saveViewState();
        activeTabIndex = index;
        const tab = tabs[index];
        editor.setModel(tab.model);
        if (tab.viewState)
            editor.restoreViewState(tab.viewState);
        editor.focus();
        renderTabs();
        updateSaveButton();
    }

    async function openFile(packId, fileName, repo) {
        const existing = tabs.findIndex((t) => t.packId === packId && t.fileName === fileName);
        if (existing >= 0) {
            activateTab(existing);
            return;
        }
        let content;
        try {
            content = await invoke('read_pack_config', { packId, fileName });
        } catch (error) {
            alert(`Erro ao abrir ${fileName}:\n${String(error)}`);
            return;
        }
        const text = String(content ?? '');
        const model = monaco.editor.createModel(text, languageOf(fileName));
        const tab = { packId, fileName, cleanText: text, model, viewState: null, dirty: false, repo: Boolean(repo) };
        model.onDidChangeContent(() => {
            const dirty = model.getValue() !== tab.cleanText;
            if (dirty !== tab.dirty) {
                tab.dirty = dirty;
                renderTabs();
                updateSaveButton();
            }
        });
        tabs.push(tab);
        activateTab(tabs.length - 1);
    }

    function closeTab(index) {
        const tab = tabs[index];
        if (!tab)
            return;
        if (tab.dirty && !confirm(`Você tem alterações não salvas em ${tab.fileName}. Deseja fechar sem salvar?`))
            return;
        const wasActive = index === activeTabIndex;
        tabs.splice(index, 1);
        if (tabs.length === 0) {
            activeTabIndex = -1;
            editor.setModel(null);
        } else if (wasActive) {
            activeTabIndex = -1;
            activateTab(Math.max(0, index - 1));
        } else if (activeTabIndex > index) {
            activeTabIndex -= 1;
        }
        tab.model.dispose();
        renderTabs();
        updateSaveButton();
    }

    async function saveActive() {
        const tab = activeTab();
        if (!tab || !tab.dirty || saving)
            return;
        saving = true;
        saveBtn.disabled = true;
        saveBtn.textContent = 'Salvando...';
        const content = tab.model.getValue();
        try {
            await invoke('save_pack_config', { packId: tab.packId, fileName: tab.fileName, content });
        } catch (error) {
            alert(`Erro ao salvar arquivo:\n${String(error)}`);
            saving = false;
            saveBtn.textContent = SAVE_LABEL;
            updateSaveButton();
            return;
        }
        tab.cleanText = content;
        tab.dirty = tab.model.getValue() !== content;
        saveBtn.textContent = 'Salvo!';
        renderTabs();
        setTimeout(() => {
            saving = false;
            saveBtn.textContent = SAVE_LABEL;
            updateSaveButton();
        }, SAVED_RESET_MS);
    }

    function closeWindow() {
        if (tabs.some((t) => t.dirty)
            && !confirm('Você tem arquivos com alterações não salvas. Deseja fechar e perder as alterações?'))
            return;
        invoke('close_window').catch((error) => console.error('close_window failed:', error));
    }

    function bindChrome() {
        saveBtn?.addEventListener('click', saveActive);
        byId('configEditorCancel')?.addEventListener('click', closeWindow);
        byId('configEditorClose')?.addEventListener('click', closeWindow);
        byId('configEditorMinimize')?.addEventListener('click', () =>
            invoke('minimize_window').catch((error) => console.error('minimize_window failed:', error)));
        byId('configEditorMaximize')?.addEventListener('click', () =>
            invoke('maximize_window').catch((error) => console.error('maximize_window failed:', error)));
        document.addEventListener('keydown', (event) => {
            if (event.ctrlKey && (event.key === 's' || event.key === 'S')) {
                event.preventDefault();
                if (saveBtn && !saveBtn.disabled)
                    saveActive();
            }
        });
    }

    function registerLanguages() {
        monaco.languages.register({ id: 'forgecfg' });
        monaco.languages.setMonarchTokensProvider('forgecfg', FORGECFG);
        monaco.languages.register({ id: 'toml' });
        monaco.languages.setMonarchTokensProvider('toml', TOML);
        monaco.editor.defineTheme('vtx-dark', {
            base: 'vs-dark',
            inherit: true,
            rules: THEME_RULES.map(([token, foreground, fontStyle]) => ({ token, foreground, fontStyle })),
            colors: THEME_COLORS,
        });
    }

    // The component builds each worker from a blob: script that imports the worker's file; the
    // same import goes through monaco-worker.js instead, a file of the application's own.
    function routeWorkersThroughOwnFile() {
        const env = self.MonacoEnvironment;
        if (!env || typeof env.getWorker !== 'function')
            return;
        const original = env.getWorker;
        env.getWorker = function getWorker(...args) {
            const RealBlob = window.Blob;
            const realCreate = URL.createObjectURL;
            let src = null;
            window.Blob = function CapturingBlob(parts, options) {
                const m = /\?\? ("(?:[^"\\]|\\.)*")\)/.exec(Array.isArray(parts) ? parts.join('') : '');
                if (m)
                    src = JSON.parse(m[1]);
                return new RealBlob(parts, options);
            };
            URL.createObjectURL = (blob) => (src === null ? realCreate(blob) : `monaco-worker.js?src=${encodeURIComponent(src)}`);
            try {
                return original.apply(this, args);
            } finally {
                window.Blob = RealBlob;
                URL.createObjectURL = realCreate;
            }
        };
    }

    function start() {
        routeWorkersThroughOwnFile();
        registerLanguages();
        editor = monaco.editor.create(byId('configEditorHost'), {
            theme: 'vtx-dark',
            automaticLayout: true,
            minimap: { enabled: true },
            fontSize: 14,
            fontFamily: "Consolas, 'Courier New', monospace",
            scrollBeyondLastLine: false,
            renderWhitespace: 'selection',
            model: null,
        });
        editor.onDidChangeCursorPosition((e) => setStatus(`Ln ${e.position.lineNumber}, Col ${e.position.column}`));
        editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => saveActive());
        setStatus('Pronto');

        const query = new URLSearchParams(location.search);
        const packId = query.get('packId');
        const fileName = query.get('fileName');
        if (packId && fileName)
            openFile(packId, fileName, query.get('repo') === '1');

        listen('open-config-file', (event) => {
            const payload = event && event.payload && typeof event.payload === 'object' ? event.payload : {};
            const repo = payload.repo === true || payload.repo === 'true';
            if (payload.pack_id && payload.file_name)
                openFile(String(payload.pack_id), String(payload.file_name), repo);
        });
    }

    bindChrome();
    if (typeof window.require !== 'function' || typeof window.require.config !== 'function') {
        setStatus('Não foi possível carregar o editor.');
        return;
    }
    window.require.config({ paths: { vs: 'monaco/vs' } });
    window.require(['vs/editor/editor.main'], () => {
        try {
            start();
        } catch (error) {
            console.error('config editor start failed:', error);
            setStatus('Não foi possível carregar o editor.');
        }
    }, (error) => {
        console.error('monaco failed to load:', error);
        setStatus('Não foi possível carregar o editor.');
    });
})();
