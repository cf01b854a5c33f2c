/* account: the real-time channel. */
'use strict';

// One WebSocket to the central service while a player is signed in. The service pushes notices
// ({"event": kind, "data": payload}); each one but PONG is re-fired on window as "vtx:ws_event"
// (the whole notice) and then "vtx:ws:{kind}" (its data), and the two notices about the signed-in
// player are acted on here. The sign-in code opens the channel with the stored access token and
// closes it at sign-out; everything in between (keep-alive, silence, reconnects) is the channel's.

const WS_HEARTBEAT_MS = 30000;
const WS_PONG_TIMEOUT_MS = 90000;
const WS_RECONNECT_DELAY_MS = 5000;

let _ws = null;
let _wsReconnectTimer = null;
let _wsHeartbeatTimer = null;
let _wsLastPongAt = 0;
let _wsDisabled = false;

function vtxCentralWebSocketUrl(base, token) {
    const origin = String(base).replace(/^https:/i, 'wss:').replace(/^http:/i, 'ws:');
    return `${origin}/ws?token=${encodeURIComponent(token)}`;
}

function vtxWsIsLive(socket) {
    return Boolean(socket) && (socket.readyState === WebSocket.OPEN || socket.readyState === WebSocket.CONNECTING);
}

function vtxFireWindowEvent(name, detail) {
    window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

function vtxStopWsHeartbeat() {
    if (_wsHeartbeatTimer !== null) {
        clearInterval(_wsHeartbeatTimer);
        _wsHeartbeatTimer = null;
    }
}

function vtxCancelWsReconnect() {
    if (_wsReconnectTimer !== null) {
        clearTimeout(_wsReconnectTimer);
        _wsReconnectTimer = null;
    }
}

function vtxScheduleWsReconnect() {
    if (_wsDisabled || _wsReconnectTimer !== null)
        return;
    _wsReconnectTimer = setTimeout(vtxRunWsReconnect, vtxPeriod(WS_RECONNECT_DELAY_MS));
}

// The stored login is read afresh, so a token the back end renewed meanwhile is the one used.
async function vtxRunWsReconnect() {
    _wsReconnectTimer = null;
    if (_wsDisabled)
        return;
    let session;
    try {
        session = await bridgeInvoke('auth_get_session');
    } catch (error) {
        console.warn('[VTX Real-Time WS] Falha ao reconectar:', error);
        vtxScheduleWsReconnect();
        return;
    }
    const token = session && session.access_token ? String(session.access_token) : '';
    // Signed out meanwhile: the reconnects end here; the next sign-in opens the channel again.
    if (!token || _wsDisabled)
        return;
    await connectCentralWebSocket(token, { isReconnect: true });
}

// Gives up a socket at once: a connection that went silent may take long to report its close.
function vtxDropWebSocket(socket) {
    if (socket === _ws) {
        vtxStopWsHeartbeat();
        _ws = null;
    }
    try {
        socket.close();
    } catch (_) {
        // A socket that cannot be closed is forgotten all the same.
    }
}

function vtxStartWsHeartbeat(socket) {
    vtxStopWsHeartbeat();
    _wsLastPongAt = Date.now();
    const timer = setInterval(() => {
        if (socket !== _ws || socket.readyState !== WebSocket.OPEN) {
            clearInterval(timer);
            if (_wsHeartbeatTimer === timer)
                _wsHeartbeatTimer = null;
            return;
        }
        // Checked at the ticks only: a silent service is noticed at the first tick past the limit.
        if (Date.now() - _wsLastPongAt > vtxPeriod(WS_PONG_TIMEOUT_MS)) {
            console.warn('[VTX Real-Time WS] Sem resposta da Central; reconectando.');
            vtxDropWebSocket(socket);
            vtxScheduleWsReconnect();
            return;
        }
        try {
            socket.send('{"type":"PING"}');
        } catch (_) {
            // The next tick, or the close event, deals with a socket that cannot send.
        }
    }, vtxPeriod(WS_HEARTBEAT_MS));
    _wsHeartbeatTimer = timer;
}

function vtxWsText(value) {
    return value === null || value === undefined ? '' : String(value);
}

// The features a notice about the signed-in player concerns; their failures are only logged.
function vtxWsFeature(moduleName) {
    const onFailure = (name, error) => console.warn(`[VTX Real-Time WS] ${name}:`, error);
    return window.VTX.module(moduleName, { onFailure });
}

function vtxOnPlayerStateUpdated(data) {
    const notice = data !== null && typeof data === 'object' ? data : {};
    const playerId = vtxWsText(notice.player_id);
    const player = window.vtxCurrentPlayer;
    const forSignedIn = playerId === '' || playerId === '0' ||
        Boolean(player && vtxWsText(player.id) !== '' && vtxWsText(player.id) === playerId);
    if (!forSignedIn)
        return;
    const fields = Array.isArray(notice.changed_fields) ? notice.changed_fields.map(vtxWsText) : [];
    const reason = vtxWsText(notice.reason);
    vtxWsFeature('auth').syncCurrentPlayerState({
        reason: reason || 'player_state_updated',
        refreshAvatars: fields.includes('avatar') || fields.includes('skin'),
        refreshCosmetics: fields.includes('cosmetics'),
        refreshFriends: fields.includes('role') || fields.includes('badges'),
    });
}

function vtxOnUserProfileUpdated(data) {
    const notice = data !== null && typeof data === 'object' ? data : {};
    const player = window.vtxCurrentPlayer;
    if (!player)
        return;
    const uuid = vtxWsText(notice.uuid);
    const playerUuid = vtxWsText(player.uuid);
    const playerId = vtxWsText(notice.player_id);
    const ownId = vtxWsText(player.id);
    const sameUuid = uuid !== '' && playerUuid !== '' && uuid.toLowerCase() === playerUuid.toLowerCase();
    const sameId = playerId !== '' && ownId !== '' && playerId === ownId;
    if (!sameUuid && !sameId)
        return;
    vtxWsFeature('miniAvatarSurfaces').refreshAllPlayerAvatars(notice.uuid, notice.username);
    vtxWsFeature('auth').syncCurrentPlayerState({
        reason: 'user_profile_updated',
        refreshAvatars: true,
        refreshCosmetics: true,
        refreshFriends: true,
    });
}

function vtxOnWsFrame(socket, frame) {
    // Frames of a socket already given up would repeat what its successor delivers.
    if (socket !== _ws)
        return;
    let notice;
    try {
        notice = JSON.parse(frame.data);
    } catch (error) {
        console.warn('[VTX Real-Time WS Message Error]', error);
        return;
    }
    if (notice === null || typeof notice !== 'object' || Array.isArray(notice) ||
        typeof notice.event !== 'string' || notice.event === '')
        return;
    // Every notice is a sign of life, not only PONG.
    _wsLastPongAt = Date.now();
    const kind = notice.event;
    if (kind === 'PONG')
        return;
    console.info('[VTX Real-Time WS Event]', kind, notice.data);
    vtxFireWindowEvent('vtx:ws_event', notice);
    vtxFireWindowEvent(`vtx:ws:${kind}`, notice.data);
    try {
        if (kind === 'PLAYER_STATE_UPDATED')
            vtxOnPlayerStateUpdated(notice.data);
        else if (kind === 'USER_PROFILE_UPDATED')
            vtxOnUserProfileUpdated(notice.data);
    } catch (error) {
        console.warn('[VTX Real-Time WS] Falha ao tratar aviso:', kind, error);
    }
}

// Settles once the socket exists or the attempt was given up; never rejects.
async function connectCentralWebSocket(token, options) {
    try {
        const accessToken = vtxWsText(token);
        if (!accessToken)
            return;
        const isReconnect = Boolean(options && options.isReconnect);
        if (!isReconnect)
            _wsDisabled = false;
        if (_wsDisabled)
            return;

        const base = await ensureCentralApiUrl();
        // A sign-out while the address was being fetched wins.
        if (_wsDisabled)
            return;
        if (!base) {
            vtxScheduleWsReconnect();
            return;
        }
        if (vtxWsIsLive(_ws))
            return;

        let socket;
        try {
            socket = new WebSocket(vtxCentralWebSocketUrl(base, accessToken));
        } catch (error) {
            console.warn('[VTX Real-Time WS Connect Error]', error);
            vtxScheduleWsReconnect();
            return;
        }
        _ws = socket;
        socket.onopen = () => {
            if (socket !== _ws)
                return;
            console.info('[VTX Real-Time WS] Conectado à Central.');
            vtxCancelWsReconnect();
            vtxStartWsHeartbeat(socket);
            vtxFireWindowEvent('vtx:ws:connected');
        };
        socket.onmessage = (frame) => vtxOnWsFrame(socket, frame);
        socket.onclose = () => {
            if (socket === _ws) {
                vtxStopWsHeartbeat();
                _ws = null;
            }
            vtxScheduleWsReconnect();
        };
        socket.onerror = () => {
            if (socket === _ws) {
                try {
                    socket.close();
                } catch (_) {
                    // The close event follows an error in any case.
                }
            }
        };
    } catch (error) {
        console.warn('[VTX Real-Time WS Connect Error]', error);
    }
}

// Closes the channel; no reconnect runs until the next connect that is not a reconnect.
function disconnectCentralWebSocket() {
    _wsDisabled = true;
    vtxStopWsHeartbeat();
    vtxCancelWsReconnect();
    const socket = _ws;
    _ws = null;
    if (socket) {
        try {
            socket.close();
        } catch (_) {
            // Forgotten all the same; its close event schedules nothing while disabled.
        }
    }
}

window.VTX.exportModule('realtime', { connectCentralWebSocket, disconnectCentralWebSocket });
