/* account: play time and the level's experience figures of the home card and the profile page,
   and the level card's pop-over. */
'use strict';

function formatPlaytime(seconds) {
    const total = vtxWholeNonNegative(seconds);
    const days = Math.floor(total / 86400);
    const hours = Math.floor((total % 86400) / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const parts = [];
    if (days)
        parts.push(`${days}d`);
    if (hours)
        parts.push(`${hours}h`);
    parts.push(`${parts.length ? String(minutes).padStart(2, '0') : minutes}m`);
    return parts.join(' ');
}

function formatXpNumber(value) {
    return BigInt(vtxWholeNonNegative(value)).toString().replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

function getAccountXpProgress(player) {
    const p = player || {};
    const level = Math.max(1, vtxWholeNonNegative(p.account_level));
    const xpInto = vtxWholeNonNegative(p.account_xp);
    const xpNext = vtxWholeNonNegative(p.account_xp_next) || 100;
    const xpRemaining = Math.max(0, xpNext - xpInto);
    const pct = Math.min(100, Math.round((xpInto / xpNext) * 100));
    return { level, xpInto, xpNext, xpRemaining, pct };
}

function vtxXpProgressText(xp) {
    return `${formatXpNumber(xp.xpInto)} / ${formatXpNumber(xp.xpNext)} XP`;
}

function vtxXpRemainingText(xp, completeText) {
    return xp.xpRemaining > 0 ? `Faltam ${xp.xpRemaining} XP para o nível ${xp.level + 1}` : completeText;
}

function updateHomeProfileStats(player) {
    if (!vtxElement('homeProfileLevel') && !vtxElement('homeProfileReputation'))
        return;
    if (!player) {
        vtxSetText('homeProfileLevel', '—');
        vtxSetText('homeProfileReputation', '—');
        vtxSetWidthPercent('homeProfileXpFill', 0);
        vtxSetWidthPercent('homeProfileXpFillPopover', 0);
        vtxSetText('homeProfileXpProgress', '—');
        vtxSetText('homeProfileXpRemaining', '');
        updateProfilePageXpStats(null);
        return;
    }
    const xp = getAccountXpProgress(player);
    vtxSetText('homeProfileLevel', String(xp.level));
    vtxSetText('homeProfileReputation', String(vtxWholeNonNegative(player.like_count)));
    vtxSetWidthPercent('homeProfileXpFill', xp.pct);
    vtxSetWidthPercent('homeProfileXpFillPopover', xp.pct);
    vtxSetText('homeProfileXpProgress', vtxXpProgressText(xp));
    vtxSetText('homeProfileXpRemaining', vtxXpRemainingText(xp, `Nível ${xp.level} completo — parabéns!`));
    updateProfilePageXpStats(player);
}

function updateProfilePageXpStats(player) {
    const ids = ['statsLevel', 'statsXpProgress', 'statsXpFill', 'statsXpRemaining'];
    if (!ids.some((id) => vtxElement(id)))
        return;
    if (!player) {
        vtxSetText('statsLevel', '—');
        vtxSetText('statsXpProgress', '—');
        vtxSetWidthPercent('statsXpFill', 0);
        vtxSetText('statsXpRemaining', '');
        return;
    }
    const xp = getAccountXpProgress(player);
    vtxSetText('statsLevel', String(xp.level));
    vtxSetText('statsXpProgress', vtxXpProgressText(xp));
    vtxSetWidthPercent('statsXpFill', xp.pct);
    vtxSetText('statsXpRemaining', vtxXpRemainingText(xp, `Nível ${xp.level} completo`));
}

const VTX_HOME_XP_POPOVER = Object.freeze({ width: 240, gap: 12, margin: 10, showDelayMs: 120, hideDelayMs: 80 });

// Where the level card's pop-over goes: left of the card when there is room, else right of it
// within the window; vertically centred on the card and kept inside the window, the top margin
// winning when the window is too low; the arrow points at the card's centre.
function placeHomeXpPopover(card, popoverHeight, viewportWidth, viewportHeight) {
    const { width, gap, margin } = VTX_HOME_XP_POPOVER;
    let left;
    let placement;
    if (card.left - margin >= width + gap) {
        left = card.left - width - gap;
        placement = 'left';
    } else {
        left = Math.max(margin, Math.min(card.right + gap, viewportWidth - width - margin));
        placement = 'right';
    }
    const cardCentre = card.top + card.height / 2;
    let top = Math.min(cardCentre - popoverHeight / 2, viewportHeight - popoverHeight - margin);
    top = Math.round(Math.max(margin, top));
    const arrowTop = Math.round(Math.max(14, Math.min(cardCentre - top - 6, popoverHeight - 14)));
    return { left: Math.round(left), top, width, placement, arrowTop };
}

function bindHomeXpPopover() {
    const card = vtxElement('homeProfileLevelCard');
    const popover = vtxElement('homeProfileXpPopover');
    if (!card || !popover || card.dataset.xpPopoverBound === '1')
        return;
    card.dataset.xpPopoverBound = '1';
    if (popover.parentElement !== document.body)
        document.body.appendChild(popover);
    popover.classList.remove('is-visible', 'is-measuring');
    popover.classList.add('hidden');

    let showTimer = null;
    let hideTimer = null;
    const cancel = () => {
        clearTimeout(showTimer);
        clearTimeout(hideTimer);
        showTimer = hideTimer = null;
    };
    const isVisible = () => popover.classList.contains('is-visible');

    const place = () => {
        const wasHidden = popover.classList.contains('hidden');
        popover.classList.add('is-measuring');
        popover.classList.remove('hidden');
        popover.style.width = `${VTX_HOME_XP_POPOVER.width}px`;
        const height = popover.offsetHeight;
        const spot = placeHomeXpPopover(card.getBoundingClientRect(), height, window.innerWidth, window.innerHeight);
        popover.style.left = `${spot.left}px`;
        popover.style.top = `${spot.top}px`;
        popover.dataset.placement = spot.placement;
        const arrow = popover.querySelector('.home-stat-xp-popover-arrow');
        if (arrow)
            arrow.style.top = `${spot.arrowTop}px`;
        popover.classList.remove('is-measuring');
        if (wasHidden)
            popover.classList.add('hidden');
    };
    const requestShow = () => {
        cancel();
        showTimer = setTimeout(() => {
            showTimer = null;
            place();
            popover.classList.remove('hidden');
            popover.classList.add('is-visible');
            popover.setAttribute('aria-hidden', 'false');
        }, VTX_HOME_XP_POPOVER.showDelayMs);
    };
    const requestHide = () => {
        cancel();
        hideTimer = setTimeout(() => {
            hideTimer = null;
            popover.classList.remove('is-visible', 'is-measuring');
            popover.classList.add('hidden');
            popover.setAttribute('aria-hidden', 'true');
        }, VTX_HOME_XP_POPOVER.hideDelayMs);
    };
    const replace = () => {
        if (isVisible())
            place();
    };

    card.addEventListener('mouseenter', requestShow);
    card.addEventListener('mouseleave', requestHide);
    popover.addEventListener('mouseenter', () => {
        clearTimeout(hideTimer);
        hideTimer = null;
    });
    popover.addEventListener('mouseleave', requestHide);
    window.addEventListener('resize', replace);
    window.addEventListener('scroll', replace, true);
}

window.VTX.exportModule('progress', {
    formatPlaytime,
    formatXpNumber,
    getAccountXpProgress,
    updateHomeProfileStats,
    updateProfilePageXpStats,
    placeHomeXpPopover,
    bindHomeXpPopover,
});
