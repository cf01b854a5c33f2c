/*
 * The four resource tabs of the pack settings page: the mods, configuration files, resource packs
 * and shader packs of the pack's game folder, with sorting, a filter, sub-folder navigation,
 * switching entries on and off, removal and the archives' logos.
 *
 * The back end's name rule takes only a bare entry name for switching, removing and logos, so inside
 * a sub-folder those actions are not offered; navigation, "Abrir pasta" and the editor take paths.
 */

const PACK_RESOURCE_TABS = ['mods', 'configs', 'resourcepacks', 'shaderpacks'];
const PACK_RESOURCE_HINTS = {
    mods: 'Mods em .minecraft/mods — arquivos .jar, .zip, .litemod. Use Abrir pasta para adicionar.',
    configs: 'Configurações de mods em .minecraft/config. Dê duplo clique para editar.',
    resourcepacks: 'Pacotes em .minecraft/resourcepacks — arquivos .zip ou pastas.',
    shaderpacks: 'Shaders em .minecraft/shaderpacks — arquivos .zip.',
};
const PACK_RESOURCE_LOGO_ENDINGS = ['.jar', '.zip', '.disabled'];

let packResourcesKind = 'mods';
let packResourcesSubPath = '';
let packResourcesCache = [];
let packResourcesSortColumn = 'name';
let packResourcesSortDirection = 'asc';
// Names (for the back end) of the selected rows.
let packResourcesSelected = new Set();
// Only the newest listing draws the list.
let packResourcesSeq = 0;

function packResourcesEsc(value) {
    return window.VTX.escapeHtml(value);
}

function packResourceRowName(fileName) {
    return packResourcesSubPath === '' ? fileName : `${packResourcesSubPath}/${fileName}`;
}

function packResourceMessage(text) {
    const list = packField('packResourcesList');
    if (list)
        list.innerHTML = `<div class="loading">${packResourcesEsc(text)}</div>`;
}

async function refreshPackResources() {
    const packId = packSettingsEditingId;
    const kind = packResourcesKind;
    if (packId === null || !PACK_RESOURCE_TABS.includes(kind))
        return;
    const hint = packField('packResourcesHint');
    if (hint)
        hint.textContent = PACK_RESOURCE_HINTS[kind];
    const seq = ++packResourcesSeq;
    packResourcesSelected = new Set();
    packResourceMessage('Carregando...');
    let list;
    try {
        list = await packInvoke('list_pack_resources', {
            packId,
            kind,
            subPath: packResourcesSubPath === '' ? null : packResourcesSubPath,
        });
    } catch (error) {
        if (seq === packResourcesSeq)
            packResourceMessage(packErrorText(error));
        return;
    }
    if (seq !== packResourcesSeq)
        return;
    packResourcesCache = Array.isArray(list) ? list : [];
    renderPackResourcesList();
}

function packResourceTime(entry) {
    const t = entry && entry.modified_at ? Date.parse(entry.modified_at) : NaN;
    return Number.isNaN(t) ? 0 : t;
}

function sortedPackResources(entries) {
    const dir = packResourcesSortDirection === 'desc' ? -1 : 1;
    const key = {
        name: (e) => parseModFileName(e.file_name).name.toLowerCase(),
        size: (e) => Number(e.size_bytes) || 0,
        date: packResourceTime,
    }[packResourcesSortColumn] || ((e) => e.file_name);
    return entries
        .map((entry, index) => ({ entry, index, k: key(entry) }))
        .sort((a, b) => {
            if (Boolean(a.entry.is_folder) !== Boolean(b.entry.is_folder))
                return a.entry.is_folder ? -1 : 1;
            if (a.k < b.k)
                return -dir;
            if (a.k > b.k)
                return dir;
            return a.index - b.index;
        })
        .map((x) => x.entry);
}

function packResourcesHeaderHtml(isConfigs) {
    const arrow = (column) => (packResourcesSortColumn === column
        ? (packResourcesSortDirection === 'asc' ? ' ↑' : ' ↓')
        : '');
    const cells = [];
    if (!isConfigs)
        cells.push('<span class="pack-res-col-toggle">Habilitar</span>', '<span class="pack-res-col-logo">IMG</span>');
    cells.push(`<button type="button" class="pack-res-sort pack-res-col-name" data-sort="name">Nome${arrow('name')}</button>`);
    if (!isConfigs)
        cells.push('<span class="pack-res-col-version">Versão</span>');
    cells.push(`<button type="button" class="pack-res-sort pack-res-col-size" data-sort="size">Tamanho${arrow('size')}</button>`);
    cells.push(`<button type="button" class="pack-res-sort pack-res-col-date" data-sort="date">Última Modificação${arrow('date')}</button>`);
    return `<div class="pack-res-row pack-res-head${isConfigs ? ' is-configs' : ''}">${cells.join('')}</div>`;
}

function packResourceRowHtml(entry, isConfigs) {
    const name = entry.is_parent ? '..' : packResourceRowName(entry.file_name);
    const parsed = entry.is_parent ? { name: 'Voltar para a pasta anterior', version: '' } : parseModFileName(entry.file_name);
    const classes = ['pack-res-row'];
    if (entry.is_folder)
        classes.push('is-folder');
    if (entry.enabled === false)
        classes.push('is-disabled');
    if (isConfigs)
        classes.push('is-configs');
    if (packResourcesSelected.has(name))
        classes.push('selected');
    const cells = [];
    if (!isConfigs) {
        const inSubFolder = packResourcesSubPath !== '';
        cells.push(entry.is_parent
            ? '<span class="pack-res-col-toggle"></span>'
            : `<span class="pack-res-col-toggle"><input type="checkbox" class="pack-res-toggle"${entry.enabled ? ' checked' : ''}${inSubFolder ? ' disabled' : ''} title="${entry.enabled ? 'Desativar' : 'Ativar'}"></span>`);
        cells.push(`<span class="pack-res-col-logo${entry.is_folder ? ' is-folder' : ''}" data-file-name="${packResourcesEsc(entry.is_parent ? '' : entry.file_name)}"></span>`);
    }
    cells.push(`<span class="pack-res-col-name" title="${packResourcesEsc(entry.is_parent ? '..' : entry.file_name)}">${packResourcesEsc(parsed.name)}</span>`);
    if (!isConfigs)
        cells.push(`<span class="pack-res-col-version">${packResourcesEsc(entry.is_folder ? '' : parsed.version)}</span>`);
    cells.push(`<span class="pack-res-col-size">${entry.is_folder ? '' : packResourcesEsc(formatResourceSize(entry.size_bytes))}</span>`);
    cells.push(`<span class="pack-res-col-date">${entry.is_parent ? '' : packResourcesEsc(formatModDate(entry.modified_at))}</span>`);
    return `<div class="${classes.join(' ')}" data-name="${packResourcesEsc(name)}" data-folder="${entry.is_folder ? '1' : '0'}" data-enabled="${entry.enabled === false ? '0' : '1'}">${cells.join('')}</div>`;
}

function renderPackResourcesList() {
    const list = packField('packResourcesList');
    if (!list)
        return;
    const isConfigs = packResourcesKind === 'configs';
    const search = packField('packResourcesSearch');
    const filter = search ? search.value.trim().toLowerCase() : '';
    const shown = packResourcesCache.filter((e) => e && String(e.file_name).toLowerCase().includes(filter));
    const rows = [];
    if (packResourcesSubPath !== '' && filter === '')
        rows.push({ is_parent: true, is_folder: true, file_name: '..', enabled: true });
    rows.push(...sortedPackResources(shown));
    updatePackResourcesToolbar();
    if (rows.length === 0) {
        packResourceMessage(filter !== '' ? 'Nenhum resultado na busca.' : 'Nenhum item encontrado. Use Abrir pasta para adicionar arquivos.');
        return;
    }
    list.innerHTML = packResourcesHeaderHtml(isConfigs) + rows.map((e) => packResourceRowHtml(e, isConfigs)).join('');
    bindPackResourceRows(list);
    if (!isConfigs && packResourcesSubPath === '')
        loadPackResourceLogos(list);
}

function bindPackResourceRows(list) {
    for (const btn of list.querySelectorAll('.pack-res-sort')) {
        btn.addEventListener('click', () => {
            const column = btn.getAttribute('data-sort');
            if (packResourcesSortColumn === column) {
                packResourcesSortDirection = packResourcesSortDirection === 'asc' ? 'desc' : 'asc';
            } else {
                packResourcesSortColumn = column;
                packResourcesSortDirection = 'asc';
            }
            renderPackResourcesList();
        });
    }
    for (const row of list.querySelectorAll('.pack-res-row:not(.pack-res-head)')) {
        const name = row.getAttribute('data-name');
        row.addEventListener('click', (event) => {
            if (event.target instanceof Element && event.target.closest('.pack-res-toggle'))
                return;
            if (name === '..')
                return;
            if (packResourcesSelected.has(name))
                packResourcesSelected.delete(name);
            else
                packResourcesSelected.add(name);
            row.classList.toggle('selected', packResourcesSelected.has(name));
            updatePackResourcesToolbar();
        });
        row.addEventListener('dblclick', () => openPackResourceRow(row));
        const toggle = row.querySelector('.pack-res-toggle');
        if (toggle)
            toggle.addEventListener('change', () => togglePackResource(toggle, name));
    }
}

function openPackResourceRow(row) {
    const name = row.getAttribute('data-name');
    if (name === '..') {
        packResourcesSubPath = packResourcesSubPath.split('/').slice(0, -1).join('/');
        refreshPackResources();
    } else if (row.getAttribute('data-folder') === '1') {
        packResourcesSubPath = name;
        refreshPackResources();
    } else if (packResourcesKind === 'configs') {
        packConfigEditor.openConfigEditor(name);
    }
}

async function togglePackResource(toggle, name) {
    const enabled = toggle.checked;
    try {
        await packInvoke('set_pack_resource_enabled', { packId: packSettingsEditingId, kind: packResourcesKind, fileName: name, enabled });
    } catch (error) {
        toggle.checked = !enabled;
        packAlert('Erro', packErrorText(error));
        return;
    }
    await refreshPackResources();
}

function loadPackResourceLogos(list) {
    const packId = packSettingsEditingId;
    const kind = packResourcesKind;
    for (const cell of list.querySelectorAll('.pack-res-col-logo[data-file-name]')) {
        const fileName = cell.getAttribute('data-file-name');
        const lower = fileName.toLowerCase();
        if (fileName === '' || !PACK_RESOURCE_LOGO_ENDINGS.some((end) => lower.endsWith(end)))
            continue;
        packInvoke('get_pack_resource_logo', { packId, kind, fileName }).then(
            (logo) => {
                if (typeof logo === 'string' && logo !== '')
                    cell.style.backgroundImage = `url("data:image/png;base64,${logo}")`;
            },
            (error) => console.warn('get_pack_resource_logo failed:', error),
        );
    }
}

// The selected rows, in list order: {name, isFolder, enabled}.
function getSelectedPackResourceRows() {
    const list = packField('packResourcesList');
    if (!list)
        return [];
    return Array.from(list.querySelectorAll('.pack-res-row.selected')).map((row) => ({
        name: row.getAttribute('data-name'),
        isFolder: row.getAttribute('data-folder') === '1',
        enabled: row.getAttribute('data-enabled') === '1',
    }));
}

function updatePackResourcesToolbar() {
    const isConfigs = packResourcesKind === 'configs';
    const count = packResourcesSelected.size;
    const inSubFolder = packResourcesSubPath !== '';
    packField('packResourcesEnable')?.classList.toggle('hidden', isConfigs);
    packField('packResourcesDisable')?.classList.toggle('hidden', isConfigs);
    packField('packResourcesEdit')?.classList.toggle('hidden', !isConfigs);
    for (const id of ['packResourcesEnable', 'packResourcesDisable', 'packResourcesDelete']) {
        const btn = packField(id);
        if (btn)
            btn.disabled = count === 0 || inSubFolder;
    }
    const edit = packField('packResourcesEdit');
    if (edit)
        edit.disabled = count !== 1;
}

// Runs `action` for each selected row in order; the first failure stops and is shown.
async function forEachSelectedPackResource(action) {
    for (const row of getSelectedPackResourceRows()) {
        try {
            await action(row);
        } catch (error) {
            packAlert('Erro', packErrorText(error));
            break;
        }
    }
    await refreshPackResources();
}

function setSelectedPackResourcesEnabled(enabled) {
    const packId = packSettingsEditingId;
    const kind = packResourcesKind;
    return forEachSelectedPackResource((row) => packInvoke('set_pack_resource_enabled', { packId, kind, fileName: row.name, enabled }));
}

async function deleteSelectedPackResources() {
    const rows = getSelectedPackResourceRows();
    if (rows.length === 0)
        return;
    const ok = await showConfirmModal('Remover itens', `Remover ${rows.length} item(ns)?\n\n${rows.map((r) => r.name).join(', ')}`);
    if (!ok)
        return;
    const packId = packSettingsEditingId;
    const kind = packResourcesKind;
    await forEachSelectedPackResource((row) => packInvoke('delete_pack_resource', { packId, kind, fileName: row.name }));
}

async function openPackResourceFolder() {
    try {
        await packInvoke('open_pack_resource_folder', {
            packId: packSettingsEditingId,
            kind: packResourcesKind,
            subPath: packResourcesSubPath === '' ? null : packResourcesSubPath,
        });
    } catch (error) {
        packAlert('Erro', packErrorText(error));
    }
}

(function bindPackResourcesPanel() {
    packField('packResourcesOpenFolder')?.addEventListener('click', openPackResourceFolder);
    packField('packResourcesEnable')?.addEventListener('click', () => setSelectedPackResourcesEnabled(true));
    packField('packResourcesDisable')?.addEventListener('click', () => setSelectedPackResourcesEnabled(false));
    packField('packResourcesDelete')?.addEventListener('click', deleteSelectedPackResources);
    packField('packResourcesSearch')?.addEventListener('input', renderPackResourcesList);
})();
