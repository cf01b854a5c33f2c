/*
 * How the resource tabs show an entry: the display name and version read from a mod's file name,
 * the size and the date of last change.
 */

const PACK_ARCHIVE_ENDING = /\.(?:jar|zip|litemod|nilmod)$/i;
// The shortest head, a hyphen or underscore, then a version: an optional v, digits, a dot, digits.
const PACK_NAME_VERSION = /^(.+?)[-_]([vV]?\d+\.\d+.*)$/s;

function packSpaced(text) {
    return text.replace(/[-_]/g, ' ').trim();
}

function parseModFileName(fileName) {
    const stripped = String(fileName ?? '').replace(PACK_ARCHIVE_ENDING, '');
    const m = PACK_NAME_VERSION.exec(stripped);
    if (m)
        return { name: packSpaced(m[1]) || stripped, version: m[2] };
    return { name: packSpaced(stripped), version: '1.0' };
}

function formatResourceSize(bytes) {
    const n = Number(bytes);
    if (!Number.isFinite(n) || n === 0)
        return '—';
    if (n < 1024)
        return `${n} B`;
    if (n < 1048576)
        return `${(n / 1024).toFixed(1)} KB`;
    return `${(n / 1048576).toFixed(1)} MB`;
}

function formatModDate(text) {
    if (!text)
        return 'Desconhecida';
    const date = new Date(text);
    if (Number.isNaN(date.getTime()))
        return 'Desconhecida';
    const two = (n) => String(n).padStart(2, '0');
    return `${two(date.getDate())} ${two(date.getMonth() + 1)} ${date.getFullYear()}`;
}

// ── The module's public face ────────────────────────────────────────────────────────────────────

window.VTX.exportModule('settingsPacks', {
    installPack,
    reinstallPack,
    deletePack,
    setActionLoading,
    clearActionLoading,
    openPackSettings,
    savePackSettingsAuto,
    cancelPackSave,
    getSelectedPackResourceRows,
    editingPackId: () => packSettingsEditingId,
    resourceKind: () => packResourcesKind,
});

// The pack settings page's state that the page's own names make visible (the open pack and the
// pending delayed save), read live from this bundle.
Object.defineProperty(window, 'packSettingsEditingId', {
    configurable: true,
    get: () => packSettingsEditingId,
});
Object.defineProperty(window, 'packSaveTimeout', {
    configurable: true,
    get: () => packSaveTimeout,
    set: (timer) => {
        packSaveTimeout = timer;
    },
});
