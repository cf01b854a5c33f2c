// ── Refresh, the automatic refresh, the claim and the badges ─────────────────────────────────────

function renderJourney() {
    renderJourneyWeekUI(rewards.cache);
    renderHomeRewards();
}

function setBadge(id, count) {
    const el = byId(id);
    if (!el)
        return;
    el.textContent = count > 0 ? String(count) : '';
    setHidden(el, count <= 0);
}

function updateRewardsBadge() {
    const campaign = campaignClaimable(rewards.cache) ? 1 : 0;
    const missions = missionPendingCount();
    setBadge('rewardsNavBadge', campaign + missions);
    setBadge('rewardsJourneyTabBadge', campaign);
    setBadge('rewardsMissionsTabBadge', missions);
}

function cancelAutoRefresh() {
    if (rewards.refreshTimer !== null) {
        clearTimeout(rewards.refreshTimer);
        rewards.refreshTimer = null;
    }
}

// One timer at a time, set again at the end of every refresh.
function scheduleAutoRefresh(view) {
    cancelAutoRefresh();
    const at = window.parseUtcIso ? window.parseUtcIso(view?.next_eligible_at) : null;
    if (!at)
        return;
    const wait = Math.min(AUTO_REFRESH_MAX_MS,
        Math.max(AUTO_REFRESH_MIN_MS, at.getTime() + AUTO_REFRESH_MARGIN_MS - Date.now()));
    rewards.refreshTimer = setTimeout(() => {
        rewards.refreshTimer = null;
        refreshRewards({ silent: true });
    }, window.vtxPeriod ? window.vtxPeriod(wait) : wait);
}

async function refreshRewards(options = {}) {
    const silent = Boolean(options && options.silent);
    const keepNotice = Boolean(options && options.keepNotice);
    const seq = ++rewards.refreshSeq;
    if (!silent) {
        rewards.cache = null;
        renderJourney();
    }
    const [current] = await Promise.allSettled([call('rewards_current'), refreshMissions(silent)]);
    if (seq !== rewards.refreshSeq)
        return rewards.cache;
    if (current.status === 'fulfilled') {
        rewards.cache = current.value;
        if (!keepNotice)
            rewards.journeyNotice = '';
    } else {
        const error = rewardError(current.reason);
        rewards.journeyNotice = error.code === 'campaign_unavailable' ? 'Nenhuma campanha está ativa agora.' : error.message;
        if (!rewards.cache)
            rewards.cache = { ...EMPTY_VIEW, progress: { ...EMPTY_VIEW.progress }, days: [], claims: [] };
    }
    renderJourney();
    updateRewardsBadge();
    scheduleAutoRefresh(rewards.cache);
    return rewards.cache;
}

function resetRewards() {
    rewards.refreshSeq += 1;
    rewards.cache = null;
    rewards.missionsCache = null;
    rewards.journeyReceipt = null;
    rewards.journeyPendingIntent = null;
    rewards.journeyNotice = '';
    setRewardsTab('week');
    cancelAutoRefresh();
    updateRewardsBadge();
    renderHomeRewards();
}

// The player's record after a claim: cash, level and cosmetics follow it. Any failure is ignored:
// the claim's answer already holds the campaign.
async function syncRewardPlayerSurfaces() {
    try {
        const player = await call('auth_refresh_me');
        if (!player || typeof player !== 'object')
            return;
        auth.applyCurrentPlayerSnapshot(player, { replace: true, reason: 'reward_claimed', refreshCosmetics: true });
        await cosmetics.refreshMyCosmetics(player.uuid);
        if (document.body.getAttribute('data-page') === 'store')
            store.renderMarket();
    } catch (_) {
        // the claim stands
    }
}

function deliveryPending(delivery) {
    return isRecord(delivery) && delivery.status !== 'succeeded';
}

async function claimJourney() {
    const view = rewards.cache;
    const campaign = campaignOf(view);
    const day = availableDay(view);
    if (!campaign || !day || hasLevelRequired(day) || rewards.journeyClaimInFlight)
        return;
    const pending = rewards.journeyPendingIntent;
    const intent = pending && pending.campaignId === campaign.id && pending.revision === campaign.revision
        ? pending
        : { campaignId: campaign.id, revision: campaign.revision, requestId: vtxNewRequestId(),
            dayNumber: numberOr(day.day_number) };
    rewards.journeyPendingIntent = intent;
    rewards.journeyClaimInFlight = true;
    rewards.journeyNotice = 'Confirmando o resgate com a Central…';
    renderJourney();
    try {
        const answer = await call('rewards_claim',
            { campaignId: intent.campaignId, expectedRevision: intent.revision, requestId: intent.requestId });
        rewards.cache = answer.state;
        rewards.journeyReceipt = answer;
        rewards.journeyPendingIntent = null;
        rewards.journeyNotice = deliveryPending(answer.delivery)
            ? 'Pacote resgatado. A entrega no servidor continua pendente.' : 'Recompensa resgatada com sucesso.';
        rewards.journeyClaimInFlight = false;
        renderJourney();
        syncRewardPlayerSurfaces();
        window.showToast('Recompensa resgatada!', 'success');
    } catch (failure) {
        const error = rewardError(failure);
        if (error.code === 'stale_revision') {
            rewards.journeyPendingIntent = null;
            rewards.journeyNotice = 'A campanha mudou. Tente resgatar novamente.';
            await refreshRewards({ silent: true, keepNotice: true });
        } else if (error.code === 'network_error' || error.code === 'claim_conflict') {
            // The outcome is unknown: the service's view says whether the claim went through.
            await refreshRewards({ silent: true, keepNotice: true });
            const seen = viewDays(rewards.cache).find((d) => numberOr(d.day_number) === intent.dayNumber);
            if (seen && seen.status === 'claimed') {
                rewards.journeyPendingIntent = null;
                rewards.journeyNotice = deliveryPending(seen.delivery)
                    ? 'Resgate confirmado; entrega no servidor pendente.' : 'Resgate confirmado pela Central.';
            } else {
                rewards.journeyNotice = error.message;
            }
        } else {
            rewards.journeyPendingIntent = null;
            rewards.journeyNotice = error.message;
        }
        window.showToast(rewards.journeyNotice, 'error');
    } finally {
        rewards.journeyClaimInFlight = false;
        renderJourney();
        updateRewardsBadge();
    }
}
