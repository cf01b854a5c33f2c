// ── The home card: the campaign in small, with the same claim ───────────────────────────────────

function homeFocusDay(view) {
    return focusDay(view, true);
}

function renderHomeRewards() {
    const card = byId('homeRewards');
    const nav = byId('navRewards');
    const view = rewards.cache;
    const claimable = campaignClaimable(view);
    nav?.classList.toggle('is-claimable', claimable);
    if (!card)
        return;
    card.classList.toggle('is-claimable', claimable);
    card.classList.toggle('is-done', Boolean(view && isCompleted(view)));
    const claim = byId('homeRewardsClaim');
    const daysList = byId('homeRewardsDays');
    if (!signedInPlayer()) {
        setHidden(card, true);
        return;
    }
    if (!view) {
        setHidden(card, false);
        setText('homeRewardsKicker', 'Login diário');
        setText('homeRewardsTitle', 'Recompensa do dia');
        setText('homeRewardsLoot', 'Carregando pacote…');
        setText('homeRewardsHint', '');
        setHidden(claim, true);
        return;
    }
    const campaign = campaignOf(view);
    if (!campaign) {
        setHidden(card, true);
        return;
    }
    setHidden(card, false);
    const { total, claimed, percent } = dayCounts(view);
    const focus = homeFocusDay(view);
    const day = availableDay(view);
    const completed = isCompleted(view);
    const paused = campaign.status === 'paused';
    setText('homeRewardsKicker', campaign.name ? String(campaign.name) : 'Login diário');
    let title;
    let loot;
    let hint;
    if (completed) {
        title = 'Semana completa';
        loot = focus && rewardPackageParts(focus).length ? `Último pacote: ${rewardPackageParts(focus).join(' + ')}`
            : 'Todos os dias foram resgatados.';
        hint = 'Seu progresso fica no histórico da Central de Recompensas.';
    } else if (day) {
        title = journeyTitle(view, total);
        loot = rewardPackageParts(day).join(' + ') || 'Pacote do dia';
        hint = hasLevelRequired(day) ? `Exige nível ${day.level_required} para resgatar.`
            : 'Entre no launcher e leve o pacote — a sequência não quebra se você faltar um dia.';
    } else {
        title = total > 0 ? `Dia ${Math.min(total, claimed + 1)} de ${total}` : 'Login diário';
        loot = focus && rewardPackageParts(focus).length ? `Próximo: ${rewardPackageParts(focus).join(' + ')}`
            : 'Aguardando o próximo dia.';
        const next = rewardDateLabel(view.next_eligible_at);
        hint = next ? `Próximo resgate ${next}.`
            : (paused ? 'Campanha pausada. Seu progresso está preservado.' : 'A Central libera o próximo pacote em breve.');
    }
    setText('homeRewardsTitle', title);
    setText('homeRewardsLoot', loot);
    setText('homeRewardsHint', hint);
    const fill = byId('homeRewardsFill');
    if (fill)
        fill.style.width = `${total > 0 ? percent : 0}%`;
    const track = byId('homeRewardsTrack');
    if (track) {
        track.setAttribute('aria-valuemax', String(total));
        track.setAttribute('aria-valuenow', String(claimed));
    }
    setText('homeRewardsProgressLabel', `${claimed}/${total}`);
    const prize = byId('homeRewardsPrize');
    if (prize)
        prize.innerHTML = focus ? buildRewardsDayIcon(focus) : '';
    if (claim) {
        setHidden(claim, completed || paused);
        claim.disabled = rewards.journeyClaimInFlight || !claimable;
        if (rewards.journeyClaimInFlight)
            claim.textContent = 'Resgatando…';
        else if (rewards.journeyPendingIntent)
            claim.textContent = 'Tentar novamente';
        else if (day && hasLevelRequired(day))
            claim.textContent = `Nível ${day.level_required}`;
        else if (day)
            claim.textContent = `Resgatar Dia ${numberOr(day.day_number)}`;
        else
            claim.textContent = 'Aguardando';
    }
    if (daysList) {
        daysList.innerHTML = viewDays(view).map((d) => {
            const parts = rewardPackageParts(d);
            const label = `Dia ${numberOr(d.day_number)} · ${rewardDayState(d)}${parts.length ? ` · ${parts.join(' + ')}` : ''}`;
            const stateClass = hasLevelRequired(d) ? 'level-locked' : classPart(d.status);
            return `<li class="home-rewards-pip home-rewards-pip--${stateClass}" title="${escapeRewardsHtml(label)}">`
                + `<button type="button" aria-label="${escapeRewardsHtml(label)}">${escapeRewardsHtml(numberOr(d.day_number))}</button></li>`;
        }).join('');
    }
}
