/* Announcement ticker: the golden rail across which announcements and megaphone messages scroll. */
(function () {
    'use strict';

    const VTX_ANNOUNCEMENT_PREFIXES = [
        { prefix: '📢 Anúncio:', kind: 'anuncio' },
        { prefix: '📢 Megafone:', kind: 'megafone' },
    ];

    const VTX_ANNOUNCEMENT_SPEED_PX_PER_S = 85;
    const VTX_ANNOUNCEMENT_MIN_MS = 7000;
    const VTX_ANNOUNCEMENT_MAX_MS = 22000;
    const VTX_ANNOUNCEMENT_REPEAT_WINDOW_MS = 2500;

    // Values a chat message carries when the service itself marks it as a staff announcement.
    const VTX_ANNOUNCEMENT_MARKS = ['anuncio', 'announcement'];

    const vtxAnnouncementQueue = [];
    let vtxAnnouncementPlaying = false;
    let vtxAnnouncementLastKey = '';

    function vtxAnnouncementBadgeLabel(kind) {
        return kind === 'anuncio' ? 'ANÚNCIO' : 'MEGAFONE';
    }

    // The first non-empty text among the values (numbers count as their text), or ''.
    function vtxFirstText(...values) {
        for (const value of values) {
            if ((typeof value === 'string' || typeof value === 'number') && String(value) !== '')
                return String(value);
        }
        return '';
    }

    function parseVtxAnnouncementBody(text) {
        const trimmed = String(text ?? '').trim();
        for (const { prefix, kind } of VTX_ANNOUNCEMENT_PREFIXES) {
            if (trimmed.startsWith(prefix)) {
                const rest = trimmed.slice(prefix.length).trim();
                return { text: rest || null, kind };
            }
        }
        return null;
    }

    function normalizeVtxAnnouncementPayload(payload) {
        if (payload == null || payload === '')
            return null;
        if (typeof payload === 'string') {
            const parsed = parseVtxAnnouncementBody(payload);
            const text = parsed?.text || payload.trim();
            return text ? { text, kind: parsed?.kind || 'megafone' } : null;
        }
        if (typeof payload !== 'object')
            return null;
        const message = payload.message && typeof payload.message === 'object' ? payload.message : {};
        const rawBody = vtxFirstText(message.body, payload.body, payload.text);
        const parsed = parseVtxAnnouncementBody(rawBody);
        const text = (parsed?.text || vtxFirstText(payload.text) || rawBody).trim();
        if (!text)
            return null;
        const guessed = rawBody.includes('Anúncio:') ? 'anuncio' : 'megafone';
        const kind = vtxFirstText(payload.kind) || parsed?.kind || guessed;
        const sender = payload.sender && typeof payload.sender === 'object' ? payload.sender : {};
        const messageId = payload.message_id ?? message.id ?? null;
        return {
            text,
            kind,
            sender_username: vtxFirstText(payload.sender_username, sender.username),
            message_id: messageId === '' ? null : messageId,
        };
    }

    function enqueueVtxAnnouncement(payload) {
        const item = normalizeVtxAnnouncementPayload(payload);
        if (!item)
            return;
        const tail = `|${item.text}|${item.kind}`;
        const key = `${item.message_id ?? ''}|${item.sender_username ?? ''}${tail}`;
        if (key === vtxAnnouncementLastKey)
            return;
        // The same text of the same kind within a moment is one announcement seen twice (for
        // example once from the real-time channel and once from the chat's polling).
        const now = Date.now();
        const lastAt = Number(window.__vtxAnnouncementLastAt);
        const recent = Number.isFinite(lastAt) && now - lastAt < VTX_ANNOUNCEMENT_REPEAT_WINDOW_MS;
        if (recent && vtxAnnouncementLastKey.endsWith(tail))
            return;
        window.__vtxAnnouncementLastAt = now;
        vtxAnnouncementLastKey = key;
        vtxAnnouncementQueue.push(item);
        drainVtxAnnouncementQueue();
    }

    // A chat message is a staff announcement only when the service says so. A player can type the
    // announcement prefix into any message; that text alone never earns the official badge.
    function isVtxServiceAnnouncement(message) {
        if (!message || typeof message !== 'object')
            return false;
        if (message.is_announcement === true)
            return true;
        return [message.kind, message.message_type].some(
            (mark) => typeof mark === 'string' && VTX_ANNOUNCEMENT_MARKS.includes(mark.trim().toLowerCase()),
        );
    }

    function announcementTickerFromChatMessage(message, senderUsername) {
        const record = message && typeof message === 'object' ? message : null;
        const body = record ? vtxFirstText(record.body) : vtxFirstText(message);
        const official = isVtxServiceAnnouncement(record);
        const parsed = parseVtxAnnouncementBody(body);
        let text;
        let kind;
        if (official) {
            text = parsed ? parsed.text : body.trim();
            kind = parsed ? parsed.kind : 'anuncio';
        } else {
            // Without the service's mark only a megaphone message goes to the rail.
            if (!parsed || parsed.kind !== 'megafone')
                return;
            text = parsed.text;
            kind = parsed.kind;
        }
        if (!text)
            return;
        const sender = record?.sender && typeof record.sender === 'object' ? record.sender : {};
        enqueueVtxAnnouncement({
            text,
            kind,
            sender_username: vtxFirstText(senderUsername, sender.username, record?.sender_username),
            message_id: record?.id ?? null,
        });
    }

    async function drainVtxAnnouncementQueue() {
        if (vtxAnnouncementPlaying)
            return;
        const item = vtxAnnouncementQueue.shift();
        if (!item)
            return;
        vtxAnnouncementPlaying = true;
        try {
            await playVtxAnnouncement(item);
        } catch (error) {
            console.warn('[VTX Announcement] Falha ao exibir anúncio:', error);
            document.getElementById('vtxAnnouncementRail')?.classList.add('hidden');
        } finally {
            vtxAnnouncementPlaying = false;
        }
        drainVtxAnnouncementQueue();
    }

    function vtxNextFrame() {
        return new Promise((resolve) => requestAnimationFrame(() => resolve()));
    }

    // Resolves when the row's transform transition ends, or after the longest scroll at the latest.
    function vtxWaitForScrollEnd(row) {
        return new Promise((resolve) => {
            let timer = null;
            const finish = () => {
                clearTimeout(timer);
                row.removeEventListener('transitionend', onEnd);
                resolve();
            };
            const onEnd = (event) => {
                if (event.target === row && event.propertyName === 'transform')
                    finish();
            };
            row.addEventListener('transitionend', onEnd);
            timer = setTimeout(finish, VTX_ANNOUNCEMENT_MAX_MS);
        });
    }

    function vtxAnnouncementDurationMs(viewportWidth, rowWidth) {
        const distance = viewportWidth + 12 + (rowWidth + 24);
        const ms = Math.round((distance / VTX_ANNOUNCEMENT_SPEED_PX_PER_S) * 1000);
        return Math.min(VTX_ANNOUNCEMENT_MAX_MS, Math.max(VTX_ANNOUNCEMENT_MIN_MS, ms));
    }

    async function playVtxAnnouncement(item) {
        const rail = document.getElementById('vtxAnnouncementRail');
        const row = rail?.querySelector('.vtx-announcement-rail-scroll');
        const textEl = rail?.querySelector('.vtx-announcement-rail-text');
        const viewport = rail?.querySelector('.vtx-announcement-rail-viewport');
        if (!rail || !row || !textEl || !viewport)
            return;

        const badge = rail.querySelector('.vtx-announcement-badge-label');
        const senderEl = rail.querySelector('.vtx-announcement-rail-sender');
        const sepEl = rail.querySelector('.vtx-announcement-rail-sep');
        if (badge)
            badge.textContent = vtxAnnouncementBadgeLabel(item.kind);
        textEl.textContent = item.text;
        const sender = item.sender_username || '';
        if (senderEl)
            senderEl.textContent = sender;
        senderEl?.classList.toggle('hidden', !sender);
        sepEl?.classList.toggle('hidden', !sender);

        rail.classList.remove('hidden');
        rail.setAttribute('aria-hidden', 'false');

        // Two frames, so that the new text has been laid out before it is measured.
        await vtxNextFrame();
        await vtxNextFrame();

        const start = viewport.clientWidth + 12;
        const end = -(row.scrollWidth + 24);
        const duration = vtxAnnouncementDurationMs(viewport.clientWidth, row.scrollWidth);

        row.style.transition = 'none';
        row.style.transform = `translate(${start}px, -50%)`;
        void row.offsetWidth;
        row.style.transition = `transform ${duration}ms linear`;
        row.style.transform = `translate(${end}px, -50%)`;

        await vtxWaitForScrollEnd(row);

        rail.classList.add('hidden');
        rail.setAttribute('aria-hidden', 'true');
        row.style.transition = '';
        row.style.transform = 'translate(0, -50%)';
    }

    window.VTX.exportModule('announcementTicker', {
        enqueueVtxAnnouncement,
        showVtxAnnouncementTicker: enqueueVtxAnnouncement,
        announcementTickerFromChatMessage,
        parseVtxAnnouncementBody,
        normalizeVtxAnnouncementPayload,
    });

    // The service's own announcements, relayed by the real-time channel.
    if (typeof window.addEventListener === 'function')
        window.addEventListener('vtx:ws:CHAT_ANNOUNCEMENT', (event) => enqueueVtxAnnouncement(event.detail));
})();
