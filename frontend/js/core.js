/*
 * Shared state and the small operations every page script calls: escaping, element lookups,
 * periods, what the player can see, the central base address, store art, central timestamps, news
 * kinds and colours, the guard against the browser's auto-fill and the QR drawing; then the one
 * shared dialog, the paid actions' request ids and the toast stack. The signed-in player, the badges, the progress figures, the rights and
 * the real-time channel are page modules of js/account/, loaded right after this file.
 *
 * The command bridge (`invoke`, `listen`, `bridgeInvoke`) and the `VTX` namespace come from
 * vtx-namespace.js, which the page loads first.
 *
 * The core is on every page before the feature scripts, which call its operations directly: they
 * are top-level function declarations, so each is also a window property; a later script that
 * assigns window's property replaces it for every caller, this file's own calls included. The
 * core also publishes them as the module `core` (VTX.module('core')). Features reach each other
 * through their modules, never through this file. `state`, `$` and `$$` are plain window
 * properties, so a later script may still declare a binding of the same name without failing to
 * load.
 */
'use strict';

// ── Shared state ────────────────────────────────────────────────────────────────────────────────

// What several scripts read and write. Everything else a script keeps is its own, inside its scope.
//   state                 the catalogue (packs, news), the installed instances, the running and the
//                         selected pack, the launcher settings, and whether an install runs
//                         (written by packs.js, settings-packs and the shell)
//   activeLaunchPackId,   the pack action under way: its pack, the buttons it took over and its
//   activeLoadingPackId,  last progress (written by settings-packs and the launch, drawn by the
//   activeLoadingState,   shell)
//   packActionProgress
//   vtxCurrentPlayer      the signed-in player's record, or null, and ownedCosmeticIds, the ids of
//   ownedCosmeticIds      their cosmetics: read here, owned by the module `player` (account/)
//   googleRegisterState   a Google registration waiting for its nickname (auth.js)
//   securityLevel,        the account's security level and its label (applyPlayerSecurityLevel of
//   securityLevelLabel    the module `rights`)
//   vtxIsMinimized        whether the window is minimised (see vtxWhenSeenChanges)
// The pack settings page's open pack and pending save are read, live, as packSettingsEditingId and
// packSaveTimeout (settings-packs).
window.state = {
    packs: [],
    news: [],
    instances: new Set(),
    instanceById: {},
    runningPackId: null,
    selectedPack: null,
    settings: null,
    installing: false,
};
// A value a test or an earlier script put there is kept.
for (const name of ['activeLaunchPackId', 'activeLoadingPackId', 'activeLoadingState', 'packActionProgress',
    'googleRegisterState']) {
    if (window[name] === undefined)
        window[name] = null;
}

window.$ = function $(selector) {
    return document.querySelector(selector);
};

window.$$ = function $$(selector) {
    return Array.from(document.querySelectorAll(selector));
};

const VTX_HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// The pages' one HTML escaper: a value made safe for markup, in text as in attribute values in
// either kind of quotes. Published as `VTX.escapeHtml` for the other scripts.
function vtxEscapeHtml(value) {
    return String(value ?? '').replace(/[&<>"']/g, (c) => VTX_HTML_ESCAPES[c]);
}

// Markup from the service is rebuilt, never passed on. The caller parses it with DOMParser, whose
// documents have no browsing context (no script runs, nothing is fetched), and this walk writes
// the children of `node` into `out`: text escaped, comments and other non-element nodes dropped,
// and each element handed to `writeElement(element, out)`, which writes only what its allow-list
// keeps (and calls this again for the children it keeps). Published as `VTX.rebuildChildren`.
function vtxRebuildChildren(node, out, writeElement) {
    for (const child of node.childNodes) {
        if (child.nodeType === Node.TEXT_NODE || child.nodeType === Node.CDATA_SECTION_NODE)
            out.push(vtxEscapeHtml(child.data));
        else if (child.nodeType === Node.ELEMENT_NODE)
            writeElement(child, out);
    }
}

window.VTX.exportMany({ escapeHtml: vtxEscapeHtml, rebuildChildren: vtxRebuildChildren },
    { legacy: false, module: 'core' });

// A whole, non-negative number read from a number or a numeric text; anything else is 0.
function vtxWholeNonNegative(value) {
    let n = NaN;
    if (typeof value === 'number')
        n = value;
    else if (typeof value === 'string' && value.trim() !== '')
        n = Number(value);
    if (!Number.isFinite(n) || n < 0)
        return 0;
    return Math.trunc(n);
}

function vtxElement(id) {
    return typeof document === 'undefined' ? null : document.getElementById(id);
}

// A period of the page's timers, shortened for the page tests: they set
// window.__VTX_TEST_TIME_SCALE__ (a factor such as 0.01) before the page loads. Without it every
// period is as written.
function vtxPeriod(ms) {
    const scale = Number(window.__VTX_TEST_TIME_SCALE__);
    if (!Number.isFinite(scale) || scale <= 0)
        return ms;
    return Math.max(1, Math.round(ms * scale));
}

function vtxSetText(id, text) {
    const el = vtxElement(id);
    if (el)
        el.textContent = text;
}

function vtxSetWidthPercent(id, pct) {
    const el = vtxElement(id);
    if (el)
        el.style.width = `${pct}%`;
}

// ── What the player can see ─────────────────────────────────────────────────────────────────────

// Runs `update` whenever what the player can see may have changed: the document's visibility, the
// page shown, the window minimised or restored (window.vtxIsMinimized follows the shell's event).
const vtxSeenUpdates = [];

function vtxWhenSeenChanges(update) {
    vtxSeenUpdates.push(update);
    document.addEventListener('visibilitychange', update);
    window.addEventListener('vtx:pagechange', update);
}

// The style sheet pauses every animation while the root element carries `vtx-unseen`: the window
// is minimised or the document hidden (a page change does not matter here).
function vtxMarkUnseen() {
    document.documentElement?.classList.toggle('vtx-unseen', document.hidden || window.vtxIsMinimized === true);
}
vtxSeenUpdates.push(vtxMarkUnseen);
if (typeof document !== 'undefined' && typeof document.addEventListener === 'function')
    document.addEventListener('visibilitychange', vtxMarkUnseen);

Promise.resolve()
    .then(() => window.listen('vtx-window-minimized-changed', (event) => {
        window.vtxIsMinimized = event && event.payload === true;
        for (const update of vtxSeenUpdates)
            update();
    }))
    .catch(() => {
        // Without the event the window counts as never minimised.
    });

// ── Central base address ────────────────────────────────────────────────────────────────────────

var _centralApiBase = '';

async function ensureCentralApiUrl() {
    if (_centralApiBase)
        return _centralApiBase;
    try {
        const answer = await bridgeInvoke('get_central_url');
        let base = answer === null || answer === undefined ? '' : String(answer).trim();
        if (base.endsWith('/'))
            base = base.slice(0, -1);
        _centralApiBase = base;
    } catch (_) {
        // Stays empty, and the next call asks again.
    }
    return _centralApiBase;
}

function centralApiUrl() {
    return _centralApiBase;
}

// ── Store art ───────────────────────────────────────────────────────────────────────────────────

function vtxCentralFileUrl(folder, fileName, bust) {
    const base = centralApiUrl();
    if (!base || !fileName)
        return '';
    const url = `${base}${folder}${encodeURIComponent(fileName)}.png`;
    return bust ? `${url}?t=${Date.now()}` : url;
}

function storeItemIconUrl(itemId, bust = true) {
    const id = itemId === null || itemId === undefined ? '' : String(itemId);
    return id ? vtxCentralFileUrl('/textures/store/', id, bust) : '';
}

// The two inventory images of a VIP kit item.
function storeKitImageUrl(itemId, kind, bust = true) {
    const id = itemId === null || itemId === undefined ? '' : String(itemId);
    if (!id)
        return '';
    const name = `${id}-kit-${kind === 'activation' ? 'activation' : 'daily'}`;
    return vtxCentralFileUrl('/textures/store/', name, bust);
}

const VTX_STORE_GIFT_EMOJI = '🎁';

function vtxStoreGiftSpanHtml() {
    return `<span class="store-item-icon-emoji">${VTX_STORE_GIFT_EMOJI}</span>`;
}

function renderStoreItemIconHtml(item) {
    const icon = item && item.icon !== null && item.icon !== undefined ? String(item.icon).trim() : '';
    const hasId = item && item.id !== null && item.id !== undefined && item.id !== '';
    if (icon === 'img' && hasId) {
        const url = storeItemIconUrl(item.id, true);
        if (!url)
            return vtxStoreGiftSpanHtml();
        // The gift emoji takes the image's place when it fails to load (see the listener below).
        return `<img class="store-item-icon-img" src="${vtxEscapeHtml(url)}" alt="" loading="lazy" ` +
            'draggable="false" data-vtx-fallback="gift">';
    }
    if (icon.startsWith('data:image'))
        return `<img class="store-item-icon-img" src="${vtxEscapeHtml(icon)}" alt="" draggable="false">`;
    if (icon.startsWith('http://') || icon.startsWith('https://'))
        return `<img class="store-item-icon-img" src="${vtxEscapeHtml(icon)}" alt="" loading="lazy" draggable="false">`;
    return `<span class="store-item-icon-emoji">${vtxEscapeHtml(icon || VTX_STORE_GIFT_EMOJI)}</span>`;
}

// Load errors do not bubble; one capturing listener serves every store icon on the page.
if (typeof document !== 'undefined') {
    document.addEventListener('error', (event) => {
        const img = event.target;
        if (!(img instanceof HTMLImageElement) || img.dataset.vtxFallback !== 'gift')
            return;
        const span = document.createElement('span');
        span.className = 'store-item-icon-emoji';
        span.textContent = VTX_STORE_GIFT_EMOJI;
        img.replaceWith(span);
    }, true);
}

// ── Central timestamps ──────────────────────────────────────────────────────────────────────────

// The central service writes UTC timestamps without an offset; one with a "Z" or an explicit
// offset is read as it stands.
function parseUtcIso(text) {
    if (text === null || text === undefined)
        return null;
    const raw = String(text).trim();
    if (!raw)
        return null;
    let iso = raw;
    if (!/z/i.test(raw) && !/[+-]\d{2}:?\d{2}$/.test(raw)) {
        if (!raw.includes('T'))
            iso = raw.replace(' ', 'T');
        iso += 'Z';
    }
    const date = new Date(iso);
    return Number.isNaN(date.getTime()) ? null : date;
}

// ── News kinds and colours ──────────────────────────────────────────────────────────────────────

var NEWS_TYPE_COLOR_DEFAULTS = Object.freeze({
    announcement: '#48b058',
    update: '#fbbf24',
    maintenance: '#ef4444',
});

var _newsTypeColors = { ...NEWS_TYPE_COLOR_DEFAULTS };

function normalizeNewsKind(kind) {
    const k = String(kind ?? '').trim().toLowerCase();
    if (k === 'launcher' || k === 'modpack')
        return 'update';
    if (k === 'maintenance' || k === 'update' || k === 'announcement')
        return k;
    return 'announcement';
}

function normalizeNewsAccentColor(value) {
    const colour = String(value ?? '').trim().toLowerCase();
    return /^#[0-9a-f]{6}$/.test(colour) ? colour : '';
}

function mergeNewsTypeColors(incoming) {
    const merged = { ...NEWS_TYPE_COLOR_DEFAULTS, ..._newsTypeColors };
    if (incoming !== null && typeof incoming === 'object' && !Array.isArray(incoming)) {
        for (const [kind, value] of Object.entries(incoming)) {
            if (!Object.prototype.hasOwnProperty.call(NEWS_TYPE_COLOR_DEFAULTS, kind))
                continue;
            const colour = normalizeNewsAccentColor(value);
            if (colour)
                merged[kind] = colour;
        }
    }
    _newsTypeColors = merged;
    if (window.VTX)
        window.VTX._newsTypeColors = merged;
    return merged;
}

function getNewsTypeColor(kind) {
    const k = normalizeNewsKind(kind);
    return normalizeNewsAccentColor(_newsTypeColors[k]) || NEWS_TYPE_COLOR_DEFAULTS[k] ||
        NEWS_TYPE_COLOR_DEFAULTS.announcement;
}

function applyNewsAccent(element, kind) {
    if (element && element.style)
        element.style.setProperty('--news-post-modal-accent', getNewsTypeColor(kind));
}

// ── Auto-fill guard ─────────────────────────────────────────────────────────────────────────────

var LOGIN_AUTOFILL_IDS = Object.freeze(['loginEmail', 'loginPassword']);

let _noAutofillObserver = null;

// Fields start read-only, which keeps the browser from filling them, and become writable at their
// first focus. A field that is read-only by design, or already focused, keeps its state.
function vtxGuardAgainstAutofill(el) {
    if (LOGIN_AUTOFILL_IDS.includes(el.id))
        return;
    if (el.tagName === 'INPUT') {
        const type = (el.getAttribute('type') || 'text').toLowerCase();
        if (type === 'checkbox' || type === 'radio' || type === 'hidden')
            return;
    }
    el.setAttribute('autocomplete', 'off');
    el.setAttribute('autocorrect', 'off');
    el.setAttribute('autocapitalize', 'off');
    el.setAttribute('spellcheck', 'false');
    if (el.dataset.vtxAutofillGuard === '1')
        return;
    el.dataset.vtxAutofillGuard = '1';
    if (el.hasAttribute('readonly') || el === document.activeElement)
        return;
    el.setAttribute('readonly', '');
    el.addEventListener('focus', () => el.removeAttribute('readonly'), { once: true });
}

function vtxGuardTree(node) {
    if (node.nodeType !== Node.ELEMENT_NODE)
        return;
    if (node.matches('input, textarea'))
        vtxGuardAgainstAutofill(node);
    for (const el of node.querySelectorAll('input, textarea'))
        vtxGuardAgainstAutofill(el);
}

function initNoAutofill() {
    if (typeof document === 'undefined' || !document.body)
        return;
    for (const el of document.querySelectorAll('input, textarea'))
        vtxGuardAgainstAutofill(el);
    if (_noAutofillObserver)
        return;
    _noAutofillObserver = new MutationObserver((records) => {
        for (const record of records) {
            for (const node of record.addedNodes)
                vtxGuardTree(node);
        }
    });
    _noAutofillObserver.observe(document.body, { childList: true, subtree: true });
}

// ── QR codes ────────────────────────────────────────────────────────────────────────────────────

const VTX_QR_QUIET_MODULES = 4;
const VTX_QR_MIN_MODULE_PX = 4;

// Draws `text` (its UTF-8 bytes) as a QR code into an image element: at least `size` pixels wide
// and at least 4 pixels per module, module edges on whole pixels, with the quiet zone around it.
// The one drawing of the two-factor setup and of the PIX charge, so what is scanned is the text.
function vtxDrawQrCode(image, text, size) {
    if (typeof window.qrcode !== 'function')
        throw new Error('Gerador de QR Code indisponível.');
    const bytes = Array.from(new TextEncoder().encode(String(text ?? '')), (b) => String.fromCharCode(b)).join('');
    const qr = window.qrcode(0, 'M');
    qr.addData(bytes, 'Byte');
    qr.make();
    const modules = qr.getModuleCount();
    const span = modules + VTX_QR_QUIET_MODULES * 2;
    const side = Math.max(Number(size) || 0, span * VTX_QR_MIN_MODULE_PX);
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, side, side);
    ctx.fillStyle = '#000000';
    const edge = (i) => Math.round(((i + VTX_QR_QUIET_MODULES) * side) / span);
    for (let row = 0; row < modules; row++) {
        for (let col = 0; col < modules; col++) {
            if (qr.isDark(row, col))
                ctx.fillRect(edge(col), edge(row), edge(col + 1) - edge(col), edge(row + 1) - edge(row));
        }
    }
    image.width = side;
    image.height = side;
    image.src = canvas.toDataURL('image/png');
}

// ── Shared dialog ───────────────────────────────────────────────────────────────────────────────

// Classes other flows (the store's item preview and buy button) put on the shared dialog; every
// dialog of this file clears them so it never inherits their look.
const VTX_MODAL_STORE_PREVIEW_CLASS = 'store-vip-preview-modal';
const VTX_MODAL_INSUFFICIENT_CLASS = 'store-vip-buy-btn--insufficient';

function vtxSharedModalParts() {
    const modal = vtxElement('modal');
    const title = vtxElement('modalTitle');
    const body = vtxElement('modalBody');
    const ok = vtxElement('modalOk');
    const cancel = vtxElement('modalCancel');
    if (!modal || !title || !body || !ok || !cancel)
        return null;
    return { modal, title, body, ok, cancel };
}

function vtxModalText(value) {
    return value === null || value === undefined ? '' : String(value);
}

// Opens the dialog for a new flow: a direct child of the body, without another flow's classes.
function vtxOpenSharedModal(parts, { alert }) {
    if (parts.modal.parentElement !== document.body)
        document.body.appendChild(parts.modal);
    parts.modal.classList.remove(VTX_MODAL_STORE_PREVIEW_CLASS);
    parts.modal.classList.toggle('vtx-alert-modal', alert);
    parts.ok.classList.remove(VTX_MODAL_INSUFFICIENT_CLASS);
    parts.ok.disabled = false;
    parts.modal.classList.remove('hidden');
    parts.modal.setAttribute('aria-hidden', 'false');
}

function vtxHideSharedModal(parts) {
    parts.modal.classList.add('hidden');
    parts.modal.setAttribute('aria-hidden', 'true');
}

function vtxFillAlert(parts, title, message) {
    parts.title.textContent = vtxModalText(title);
    const paragraph = document.createElement('p');
    paragraph.className = 'vtx-alert-modal-body';
    paragraph.textContent = vtxModalText(message);
    parts.body.replaceChildren(paragraph);
}

// Binds OK and Cancel for one flow. The controller is shared by both buttons; aborting it (the
// flow closing, or the next flow binding) removes this flow's listeners.
function bindLauncherModalActions(handlers) {
    const ok = vtxElement('modalOk');
    const cancel = vtxElement('modalCancel');
    if (!ok || !cancel)
        return null;
    ok._vtxModalController?.abort();
    cancel._vtxModalController?.abort();
    const controller = new AbortController();
    ok._vtxModalController = controller;
    cancel._vtxModalController = controller;
    ok.onclick = null;
    cancel.onclick = null;
    const { signal } = controller;
    const onOk = handlers && handlers.onOk;
    const onCancel = handlers && handlers.onCancel;
    if (typeof onOk === 'function') {
        ok.addEventListener('click', (event) => {
            event.preventDefault();
            onOk(event);
        }, { signal });
    }
    if (typeof onCancel === 'function') {
        cancel.addEventListener('click', (event) => {
            event.preventDefault();
            onCancel(event);
        }, { signal });
    }
    return controller;
}

function vtxBindAlertClose(parts, afterOk, afterCancel) {
    let controller = null;
    const close = (after) => {
        controller?.abort();
        vtxHideSharedModal(parts);
        parts.modal.classList.remove('vtx-alert-modal');
        parts.body.replaceChildren();
        if (typeof after === 'function')
            after();
    };
    controller = bindLauncherModalActions({ onOk: () => close(afterOk), onCancel: () => close(afterCancel) });
}

function showModal(title, message) {
    const parts = vtxSharedModalParts();
    if (!parts)
        return;
    vtxFillAlert(parts, title, message);
    parts.ok.textContent = 'OK';
    parts.cancel.classList.add('hidden');
    vtxOpenSharedModal(parts, { alert: true });
    vtxBindAlertClose(parts, null, null);
}

function showActionModal(title, message, options) {
    const parts = vtxSharedModalParts();
    if (!parts)
        return;
    const opts = options || {};
    vtxFillAlert(parts, title, message);
    parts.ok.textContent = opts.actionLabel ?? 'OK';
    parts.cancel.textContent = opts.closeLabel ?? 'Fechar';
    parts.cancel.classList.remove('hidden');
    vtxOpenSharedModal(parts, { alert: true });
    vtxBindAlertClose(parts, opts.onAction, opts.onClose);
}

// Resolves true for OK and false for Cancelar. When another flow takes the dialog over before an
// answer, the confirmation counts as declined, so no caller waits for ever. Options: `fillBody`
// (body element) builds the body instead of the text, `okText` and `cancelText` name the buttons,
// and with `restoreOk` the answer puts that text back on OK and hides Cancelar again.
function showConfirmModal(title, body, options) {
    const opts = options || {};
    return new Promise((resolve) => {
        const parts = vtxSharedModalParts();
        if (!parts) {
            resolve(false);
            return;
        }
        parts.title.textContent = vtxModalText(title);
        parts.body.textContent = vtxModalText(body);
        if (typeof opts.fillBody === 'function')
            opts.fillBody(parts.body);
        parts.ok.textContent = opts.okText ?? 'OK';
        parts.cancel.textContent = opts.cancelText ?? 'Cancelar';
        parts.cancel.classList.remove('hidden');
        vtxOpenSharedModal(parts, { alert: false });
        let answered = false;
        let controller = null;
        const answer = (value) => {
            answered = true;
            controller?.abort();
            vtxHideSharedModal(parts);
            if (opts.restoreOk !== undefined) {
                parts.ok.textContent = opts.restoreOk;
                parts.cancel.textContent = 'Cancelar';
                parts.cancel.classList.add('hidden');
            }
            resolve(value);
        };
        controller = bindLauncherModalActions({ onOk: () => answer(true), onCancel: () => answer(false) });
        controller.signal.addEventListener('abort', () => {
            if (!answered)
                resolve(false);
        });
    });
}

// ── Paid actions: request ids and the balance refusal ──────────────────────────────────────────

// A paid action (a purchase, a checkout, a claim) carries an id with which the service answers a
// repeated request with the first outcome instead of acting twice. One id per intent: a retry
// after an unknown outcome sends the same id.
function vtxNewRequestId() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function')
        return window.crypto.randomUUID();
    const part = () => Math.random().toString(36).slice(2);
    return `${Date.now().toString(36)}-${part()}-${part()}`.slice(0, 36);
}

// Ids kept in the window's storage until their intent has its answer, so that a retry, even after
// a restart, sends the same id; one set per signed-in player.
const VTX_PURCHASE_REQUEST_KEY = 'vtx.store.purchase.request.v1:';

function vtxRequestPlayerKey() {
    const player = window.vtxCurrentPlayer;
    if (player && player.id !== null && player.id !== undefined && player.id !== '')
        return String(player.id);
    if (player && player.uuid)
        return String(player.uuid);
    return 'anonymous';
}

// The id kept for one target under `prefix`, made and kept when there is none; with storage
// unavailable a fresh id every call.
function vtxStoredRequestId(prefix, target) {
    const key = `${prefix}${vtxRequestPlayerKey()}:${String(target)}`;
    try {
        const known = window.localStorage.getItem(key);
        if (known)
            return known;
        const made = vtxNewRequestId();
        window.localStorage.setItem(key, made);
        return made;
    } catch (_) {
        return vtxNewRequestId();
    }
}

function vtxForgetRequestId(prefix, target) {
    try {
        window.localStorage.removeItem(`${prefix}${vtxRequestPlayerKey()}:${String(target)}`);
    } catch (_) {
        // Nothing stored, nothing to forget.
    }
}

// The id of a purchase of one store item, wherever it is bought (the store, the profile's pickers).
function vtxPurchaseRequestId(itemId) {
    return vtxStoredRequestId(VTX_PURCHASE_REQUEST_KEY, itemId);
}

function vtxForgetPurchaseRequestId(itemId) {
    vtxForgetRequestId(VTX_PURCHASE_REQUEST_KEY, itemId);
}

// Whether a refusal's text is the service's "not enough balance".
function vtxMentionsInsufficient(text) {
    return String(text ?? '').toLowerCase().includes('insuficiente');
}

// ── Toasts ──────────────────────────────────────────────────────────────────────────────────────

const VTX_TOAST_ERROR_MS = 9000;
const VTX_TOAST_DEFAULT_MS = 5500;
const VTX_TOAST_LEAVE_MS = 220;

function vtxToastStack() {
    let stack = vtxElement('steamToasts');
    if (!stack) {
        stack = document.createElement('div');
        stack.id = 'steamToasts';
        stack.className = 'steam-toasts';
        stack.setAttribute('aria-live', 'polite');
        stack.setAttribute('aria-atomic', 'true');
        document.body.appendChild(stack);
    }
    return stack;
}

// The feature views' style sheet: the sign-in screen starts without it.
function loadFeatureStyleSheet() {
    return window.VTX.loadFeatureStyles();
}

function showToast(message, variant = 'info') {
    const text = message === null || message === undefined ? '' : String(message).trim();
    if (!text)
        return;
    const kind = variant === 'error' || variant === 'success' ? variant : 'info';
    const toast = document.createElement('div');
    toast.className = `vtx-toast vtx-toast--${kind}`;
    toast.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    toast.textContent = text;
    vtxToastStack().appendChild(toast);

    let timer = null;
    const dismiss = () => {
        if (toast.classList.contains('leaving'))
            return;
        clearTimeout(timer);
        toast.classList.remove('visible');
        toast.classList.add('leaving');
        setTimeout(() => toast.remove(), VTX_TOAST_LEAVE_MS);
    };
    requestAnimationFrame(() => {
        if (!toast.classList.contains('leaving'))
            toast.classList.add('visible');
    });
    timer = setTimeout(dismiss, kind === 'error' ? VTX_TOAST_ERROR_MS : VTX_TOAST_DEFAULT_MS);
    toast.addEventListener('click', dismiss);
}

// ── Registration on the namespace ───────────────────────────────────────────────────────────────

// The operations of this file in the module `core`; the page modules of js/account/ (the signed-in
// player, badges, progress figures, rights, the real-time channel) publish their own.
(function registerCoreOperations() {
    const ns = window.VTX;
    const names = [
        'centralApiUrl', 'ensureCentralApiUrl', 'storeItemIconUrl', 'renderStoreItemIconHtml', 'parseUtcIso',
        'normalizeNewsKind', 'NEWS_TYPE_COLOR_DEFAULTS', '_newsTypeColors', 'normalizeNewsAccentColor',
        'mergeNewsTypeColors', 'getNewsTypeColor', 'applyNewsAccent', 'showToast', 'showConfirmModal',
        'bindLauncherModalActions', 'vtxDrawQrCode', 'initNoAutofill', 'loadFeatureStyleSheet',
    ];
    for (const name of names) {
        if (window[name] !== undefined)
            ns.export(name, window[name], { legacy: false, module: 'core' });
    }
})();
