// ── The "Missões" tab: the daily quests, with their own claim, apart from the campaign ───────────

function missionList() {
    return rewards.missionsCache && Array.isArray(rewards.missionsCache.quests)
        ? rewards.missionsCache.quests.filter(isRecord) : [];
}

function missionPendingCount() {
    return missionList().filter((q) => q.completed === true && q.claimed !== true).length;
}

function missionProgressPercent(mission) {
    const target = Number(mission?.target);
    if (typeof mission?.target !== 'number' || !Number.isFinite(target) || target === 0)
        return 0;
    const percent = Math.round((numberOr(mission.progress) / target) * 100);
    return Math.min(100, Math.max(0, percent));
}

function missionStateLabel(mission) {
    if (mission.claimed === true)
        return 'Coletada';
    if (mission.completed === true)
        return 'Pronta para coletar';
    return 'Em progresso';
}

function buildMissionItem(mission) {
    const classes = ['quest-item'];
    if (mission.completed === true)
        classes.push('is-complete');
    if (mission.claimed === true)
        classes.push('is-claimed');
    const name = String(mission.name ?? '');
    const description = String(mission.description ?? '');
    const target = numberOr(mission.target);
    const progress = numberOr(mission.progress);
    const claimable = mission.completed === true && mission.claimed !== true;
    return `<article class="${classes.join(' ')}">`
        + '<div class="quest-item-head">'
        + `<strong class="quest-item-name">${escapeRewardsHtml(name)}</strong>`
        + (description ? `<p class="quest-item-desc">${escapeRewardsHtml(description)}</p>` : '')
        + `<span class="quest-item-reward">+${escapeRewardsHtml(numberOr(mission.xp_reward))} XP</span></div>`
        + `<div class="quest-item-progress-track" role="progressbar" aria-label="${escapeRewardsHtml(`Progresso de ${name}`)}"`
        + ` aria-valuemin="0" aria-valuemax="${escapeRewardsHtml(target)}" aria-valuenow="${escapeRewardsHtml(progress)}">`
        + `<div class="quest-item-progress-fill" style="width: ${missionProgressPercent(mission)}%"></div></div>`
        + `<span class="quest-item-progress-text">${escapeRewardsHtml(`${progress}/${target}`)}</span>`
        + '<div class="quest-item-foot">'
        + `<span class="quest-item-state">${escapeRewardsHtml(missionStateLabel(mission))}</span>`
        + (claimable
            ? `<button type="button" class="btn-primary quest-item-claim-btn" data-mission-claim="${escapeRewardsHtml(mission.id)}"${rewards.missionClaimInFlight ? ' disabled' : ''}>Coletar</button>`
            : '')
        + '</div></article>';
}

function renderMissions() {
    const list = byId('rewardsMissionsList');
    const summary = byId('rewardsMissionsSummary');
    if (!list || !summary) {
        renderHomeRewards();
        return;
    }
    list.innerHTML = '';
    const cache = rewards.missionsCache;
    if (cache === null) {
        list.innerHTML = '<div class="rewards-empty"><strong>Carregando Missões…</strong></div>';
        summary.textContent = '';
        renderHomeRewards();
        return;
    }
    if (cache.error) {
        list.innerHTML = `<div class="rewards-empty rewards-error">${escapeRewardsHtml(cache.error)}</div>`;
        renderHomeRewards();
        return;
    }
    const missions = missionList();
    if (missions.length === 0) {
        list.innerHTML = '<div class="rewards-empty"><strong>Nenhuma missão para hoje</strong>'
            + '<span>Novos objetivos diários aparecerão aqui, separados da campanha ativa.</span></div>';
        summary.textContent = 'Missões diárias independem da campanha ativa.';
    } else {
        list.innerHTML = missions.map(buildMissionItem).join('');
        const pending = missionPendingCount();
        const xpToday = missions.filter((q) => q.claimed === true)
            .reduce((sum, q) => sum + (typeof q.xp_reward === 'number' && Number.isFinite(q.xp_reward) ? q.xp_reward : 0), 0);
        summary.textContent = `${pending} ${pending === 1 ? 'missão coletável' : 'missões coletáveis'} · +${xpToday} XP recebido hoje`;
    }
    renderHomeRewards();
}

async function refreshMissions(silent = false) {
    if (!silent) {
        rewards.missionsCache = null;
        renderMissions();
    }
    try {
        rewards.missionsCache = await call('quests_today');
    } catch (error) {
        rewards.missionsCache = { quests: [], error: rewardError(error).message };
    }
    renderMissions();
    updateRewardsBadge();
    return rewards.missionsCache;
}

async function claimMission(missionId) {
    if (missionId === undefined || missionId === null || missionId === '' || rewards.missionClaimInFlight)
        return;
    rewards.missionClaimInFlight = true;
    renderMissions();
    try {
        const answer = await call('quest_claim', { questId: String(missionId) });
        if (answer && answer.ok === true) {
            const mission = missionList().find((q) => String(q.id) === String(missionId));
            if (mission)
                mission.claimed = true;
            window.showToast(`+${numberOr(answer.xp_earned)} XP coletados!`, 'success');
            syncRewardPlayerSurfaces();
        } else {
            // The service answered without granting anything: say so and show what it holds now.
            window.showToast('Não foi possível coletar a missão.', 'error');
            refreshMissions(true);
        }
    } catch (error) {
        window.showToast(rewardError(error).message, 'error');
        refreshMissions(true);
    } finally {
        rewards.missionClaimInFlight = false;
        renderMissions();
        updateRewardsBadge();
    }
}
