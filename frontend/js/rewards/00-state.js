/*
 * The rewards centre ("Central de Recompensas"): the daily-login campaign (the "Semana" tab and the
 * home card) and the daily quests (the "Missões" tab). The files of this folder run in one scope,
 * in name order; this one holds the state they share and the small helpers.
 *
 * The central service decides everything: the page replaces its whole view with each answer and
 * offers a claim only where the view says one is open. A campaign claim keeps its request id in
 * memory while its outcome is unknown (a network failure, a conflict), so the retry is the same
 * claim to the service.
 */
'use strict';

const call = window.bridgeInvoke;
const { cosmeticRegistry, core, cosmetics, store, auth } = window.VTX.modules({ onFailure: window.VTX.logFailure });

// The automatic refresh after the next package opens: that moment plus 1.5 s, kept between 1 s and
// 6 hours from now.
const AUTO_REFRESH_MARGIN_MS = 1500;
const AUTO_REFRESH_MIN_MS = 1000;
const AUTO_REFRESH_MAX_MS = 21600000;

const rewards = {
    tab: 'week',
    refreshSeq: 0,
    cache: null,
    missionsCache: null,
    journeyClaimInFlight: false,
    missionClaimInFlight: false,
    journeyPendingIntent: null,
    journeyNotice: '',
    journeyReceipt: null,
    refreshTimer: null,
};

const EMPTY_VIEW = Object.freeze({ campaign: null, server_date: '', next_eligible_at: null,
    progress: { claimed: 0, total: 0, completed: false }, days: [], claims: [] });

function byId(id) {
    return document.getElementById(id);
}

// The pages' one escaper.
const escapeRewardsHtml = window.vtxEscapeHtml;

// A class made from a service value keeps only what a class name may safely hold.
function classPart(value) {
    return String(value ?? '').toLowerCase().replace(/[^a-z0-9_-]/g, '');
}

function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function numberOr(value, fallback = 0) {
    const n = typeof value === 'number' ? value : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
    return Number.isFinite(n) ? n : fallback;
}

function setText(id, text) {
    const el = byId(id);
    if (el)
        el.textContent = text;
}

function setHidden(el, hidden) {
    if (!el)
        return;
    el.classList.toggle('hidden', hidden);
    el.hidden = hidden;
}

// Every failure the page reads becomes {code, message, ...the object's own members}.
function rewardError(error) {
    const fallback = 'Não foi possível concluir a operação.';
    const fromObject = (object) => {
        let message = object.message;
        if (message === undefined || message === null)
            message = object.error;
        if (message === undefined || message === null)
            message = fallback;
        const code = object.code !== undefined && object.code !== null ? String(object.code) : 'unknown_error';
        return Object.assign({ code, message: String(message) }, object);
    };
    if (error !== null && typeof error === 'object')
        return fromObject(error);
    const text = error === undefined || error === null || String(error) === '' ? fallback : String(error);
    try {
        const parsed = JSON.parse(text);
        if (parsed !== null && typeof parsed === 'object')
            return fromObject(parsed);
    } catch (_) {
        // a plain text
    }
    const code = /rede|network|timeout|timed out/i.test(text) ? 'network_error' : 'unknown_error';
    return { code, message: text };
}

function signedInPlayer() {
    const player = window.vtxCurrentPlayer;
    return player && typeof player === 'object' ? player : null;
}
