// ── The campaign's labels and counts ────────────────────────────────────────────────────────────

function viewDays(view) {
    return view && Array.isArray(view.days) ? view.days.filter(isRecord) : [];
}

function rewardPackageParts(day) {
    const parts = [];
    if (numberOr(day?.xp_amount) > 0)
        parts.push(`${numberOr(day.xp_amount)} XP`);
    if (numberOr(day?.cash_amount) > 0)
        parts.push(`${numberOr(day.cash_amount)} Cash`);
    const product = day?.product_snapshot;
    if (isRecord(product) && product.name !== undefined && product.name !== null && String(product.name) !== '')
        parts.push(String(product.name));
    return parts;
}

function hasLevelRequired(day) {
    return day && day.level_required !== undefined && day.level_required !== null && Number(day.level_required) !== 0;
}

function rewardDayState(day) {
    const delivery = isRecord(day.delivery) ? day.delivery : null;
    if (delivery && delivery.status !== 'succeeded')
        return delivery.status === 'failed' ? 'Entrega com falha' : 'Entrega pendente';
    if (day.status === 'claimed')
        return 'Resgatado';
    if (hasLevelRequired(day))
        return `Nível ${day.level_required}`;
    switch (day.status) {
        case 'available': return 'Disponível';
        case 'waiting': return 'Aguardando';
        case 'skipped': return 'Indisponível';
        default: return 'Futuro';
    }
}

function rewardDateLabel(value) {
    const date = window.parseUtcIso ? window.parseUtcIso(value) : null;
    if (!date)
        return '';
    return date.toLocaleString('pt-BR', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' });
}

function rewardServerDateLabel(value) {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(value ?? ''));
    if (!match)
        return '';
    const date = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]), 12));
    if (Number.isNaN(date.getTime()))
        return '';
    return date.toLocaleDateString('pt-BR', { weekday: 'short', day: 'numeric', month: 'short', timeZone: 'UTC' });
}

function dayCounts(view) {
    const days = viewDays(view);
    const progress = isRecord(view?.progress) ? view.progress : {};
    const total = days.length > 0 ? days.length : Math.max(0, numberOr(progress.total));
    const claimedDays = days.filter((d) => d.status === 'claimed').length;
    const claimed = Math.min(total, Math.max(claimedDays, numberOr(progress.claimed)));
    const percent = total > 0 ? Math.round((claimed / total) * 100) : 0;
    return { total, claimed, percent };
}

function availableDay(view) {
    return viewDays(view).find((d) => d.status === 'available') ?? null;
}

function finalDay(view) {
    let last = null;
    for (const day of viewDays(view)) {
        if (last === null || numberOr(day.day_number) > numberOr(last.day_number))
            last = day;
    }
    return last;
}

function isCompleted(view) {
    return Boolean(isRecord(view?.progress) && view.progress.completed === true);
}

function campaignOf(view) {
    return view && isRecord(view.campaign) ? view.campaign : null;
}

// The campaign counts on the badges and the home card when a claim is open to the player.
function campaignClaimable(view) {
    const campaign = campaignOf(view);
    const day = availableDay(view);
    return Boolean(campaign && campaign.status === 'active' && !isCompleted(view) && day && !hasLevelRequired(day));
}

// ── Icons ───────────────────────────────────────────────────────────────────────────────────────

const MONEY_COIN_SVG = '<svg class="rewards-money-coin" width="28" height="28" viewBox="0 0 14 14" aria-hidden="true" shape-rendering="crispEdges">'
    + '<rect x="4" y="1" width="6" height="1" fill="#1e6b2e"/><rect x="2" y="2" width="10" height="10" fill="#3fbf5a"/>'
    + '<rect x="1" y="4" width="12" height="6" fill="#3fbf5a"/><rect x="4" y="12" width="6" height="1" fill="#1e6b2e"/>'
    + '<rect x="6" y="4" width="2" height="6" fill="#d8ffd9"/><rect x="5" y="5" width="4" height="1" fill="#d8ffd9"/>'
    + '<rect x="5" y="8" width="4" height="1" fill="#d8ffd9"/></svg>';

function buildRewardsDayIcon(day) {
    const product = isRecord(day?.product_snapshot) ? day.product_snapshot : null;
    if (product) {
        const data = product.cosmetic_data ?? product.data;
        const kind = cosmeticRegistry.cosmeticKindFromItem(product);
        if (kind && data) {
            const thumb = cosmeticRegistry.buildCosmeticThumb(kind, data, { variant: 'store' });
            if (thumb instanceof Element)
                return thumb.outerHTML;
        }
        if (typeof window.renderStoreItemIconHtml === 'function')
            return window.renderStoreItemIconHtml(product);
        return '◆';
    }
    if (day?.highlight === 'cash')
        return '<img src="assets/cash-coin.png" alt="Cash" width="28" height="28" draggable="false">';
    if (day?.highlight === 'money')
        return MONEY_COIN_SVG;
    return '<img src="assets/xp-orb.png" alt="XP" width="28" height="28" draggable="false">';
}

// ── The week pane ───────────────────────────────────────────────────────────────────────────────

function buildJourneyDay(day, isFinal) {
    const stateClass = hasLevelRequired(day) ? 'level-locked' : classPart(day.status);
    const parts = rewardPackageParts(day);
    const lastError = isRecord(day.delivery) && day.delivery.last_error ? String(day.delivery.last_error) : '';
    return `<article class="rewards-day rewards-day--${stateClass}${isFinal ? ' rewards-day--final' : ''}" data-day="${escapeRewardsHtml(numberOr(day.day_number))}">`
        + '<div class="rewards-day-head">'
        + `<span class="rewards-day-number">DIA ${escapeRewardsHtml(numberOr(day.day_number))}${isFinal ? ' <small>Final</small>' : ''}</span>`
        + `<span class="rewards-day-state">${escapeRewardsHtml(rewardDayState(day))}</span></div>`
        + `<div class="rewards-day-icon" aria-hidden="true">${buildRewardsDayIcon(day)}</div>`
        + `<strong class="rewards-day-loot">${escapeRewardsHtml(parts.length ? parts.join(' + ') : 'Recompensa')}</strong>`
        + (lastError ? `<small class="rewards-day-error">${escapeRewardsHtml(lastError)}</small>` : '')
        + '</article>';
}

function renderJourneyReceipt() {
    const el = byId('rewardsJourneyReceipt');
    if (!el)
        return;
    const receipt = rewards.journeyReceipt;
    if (!receipt || !isRecord(receipt.claim)) {
        el.innerHTML = '';
        setHidden(el, true);
        return;
    }
    const result = isRecord(receipt.claim.result_snapshot) ? receipt.claim.result_snapshot : {};
    const product = isRecord(result.product) ? result.product : {};
    let productLine = 'Sem produto neste pacote';
    if (product.item_id !== undefined && product.item_id !== null && product.item_id !== '')
        productLine = product.granted === true ? `Produto ${product.item_id} liberado` : `Fallback aplicado para ${product.item_id}`;
    const delivery = isRecord(receipt.delivery) ? receipt.delivery : null;
    el.innerHTML = `<strong class="rewards-receipt-title">${escapeRewardsHtml(`Recibo · Dia ${numberOr(receipt.claim.day_number)}`)}</strong>`
        + `<span class="rewards-receipt-grant">${escapeRewardsHtml(`+${numberOr(result.xp_granted)} XP · +${numberOr(result.cash_granted)} Cash`)}</span>`
        + `<span class="rewards-receipt-product">${escapeRewardsHtml(productLine)}</span>`
        + (delivery && delivery.status !== 'succeeded'
            ? '<span class="rewards-receipt-pending is-highlight">Pacote resgatado; entrega no servidor pendente.</span>' : '');
    setHidden(el, false);
}

function focusDay(view, claimedFallback) {
    const days = viewDays(view);
    return availableDay(view)
        ?? days.find((d) => d.status === 'waiting')
        ?? (claimedFallback ? days.find((d) => d.status === 'claimed') : days.find((d) => d.status !== 'claimed'))
        ?? days[days.length - 1]
        ?? null;
}

function renderWeekModalHero(view) {
    const hero = byId('rewardsWeekHero');
    const campaign = campaignOf(view);
    setHidden(hero, !campaign);
    if (!campaign)
        return;
    const { total, claimed, percent } = dayCounts(view);
    setText('rewardsWeekHeroPercent', `${percent}%`);
    const fill = byId('rewardsWeekHeroFill');
    if (fill)
        fill.style.width = `${percent}%`;
    const track = byId('rewardsWeekHeroTrack');
    if (track) {
        track.setAttribute('aria-valuemax', String(total));
        track.setAttribute('aria-valuenow', String(claimed));
    }
    const days = viewDays(view);
    const focus = focusDay(view, false);
    const prize = byId('rewardsWeekHeroPrize');
    if (prize)
        prize.innerHTML = focus ? buildRewardsDayIcon(focus) : '';
    const available = availableDay(view);
    let loot;
    if (isCompleted(view))
        loot = 'Semana concluída — todos os pacotes resgatados.';
    else if (available)
        loot = `Hoje: ${rewardPackageParts(available).join(' + ') || 'Pacote do dia'}`;
    else if (days.length > 0)
        loot = `Próximo: ${rewardPackageParts(focus).join(' + ') || 'Pacote do dia'}`;
    else
        loot = 'Aguardando liberação pela Central.';
    setText('rewardsWeekHeroLoot', loot);
    const last = finalDay(view);
    let next;
    if (isCompleted(view))
        next = 'Campanha finalizada';
    else if (last && last.status !== 'claimed')
        next = `Dia ${numberOr(last.day_number)}: ${rewardPackageParts(last).join(' + ') || 'Grande prêmio'}`;
    else
        next = rewardDateLabel(view.next_eligible_at) || 'Em breve';
    setText('rewardsWeekHeroNext', next);
}

function journeyTitle(view, total) {
    if (isCompleted(view))
        return 'Campanha concluída';
    const day = availableDay(view);
    if (day)
        return `Dia ${numberOr(day.day_number)} de ${total > 0 ? total : numberOr(day.day_number)}`;
    return total > 0 ? `Login diário · ${total} dias` : 'Login diário';
}

function journeyButtonText(view) {
    const campaign = campaignOf(view);
    const day = availableDay(view);
    if (rewards.journeyClaimInFlight)
        return 'Resgatando…';
    if (rewards.journeyPendingIntent)
        return 'Tentar novamente';
    if (isCompleted(view))
        return 'Campanha concluída';
    if (campaign && campaign.status === 'paused')
        return 'Campanha pausada';
    if (day && hasLevelRequired(day))
        return `Nível ${day.level_required} necessário`;
    if (day)
        return `Resgatar Dia ${numberOr(day.day_number)}`;
    return 'Aguardando próximo dia';
}

function journeyStatusText(view) {
    const campaign = campaignOf(view);
    const day = availableDay(view);
    if (rewards.journeyNotice)
        return rewards.journeyNotice;
    if (isCompleted(view))
        return 'Campanha concluída. Seu resumo e histórico permanecem disponíveis.';
    if (campaign.status === 'paused')
        return 'A campanha foi pausada temporariamente. Seu progresso está preservado.';
    if (day && hasLevelRequired(day))
        return `O pacote de hoje exige nível ${day.level_required}.`;
    if (day)
        return `Dia ${numberOr(day.day_number)} disponível: ${rewardPackageParts(day).join(' + ') || 'Recompensa'}.`;
    const next = rewardDateLabel(view.next_eligible_at);
    if (next)
        return `Próximo resgate: ${next}.`;
    return 'Aguardando liberação pela Central.';
}

function renderJourneyWeekUI(view) {
    const grid = byId('rewardsJourneyDays');
    const action = byId('rewardsJourneyAction');
    const pill = byId('rewardsCampaignProgress');
    if (!view) {
        setText('rewardsJourneyStatus', 'Carregando a campanha ativa…');
        setText('rewardsCampaignName', 'Carregando campanha…');
        setText('rewardsCampaignKicker', '');
        setText('rewardsCampaignDescription', '');
        setHidden(pill, true);
        setHidden(action, true);
        setHidden(byId('rewardsWeekHero'), true);
        if (grid)
            grid.innerHTML = '';
        return;
    }
    setText('rewardsServerDate', rewardServerDateLabel(view.server_date));
    const campaign = campaignOf(view);
    if (!campaign) {
        setText('rewardsCampaignKicker', 'Campanha ativa');
        setText('rewardsCampaignName', 'Nenhuma campanha ativa');
        setText('rewardsCampaignDescription', 'As Missões continuam disponíveis em uma área independente.');
        setText('rewardsJourneyStatus', 'Não há campanha em andamento agora.');
        setHidden(pill, true);
        setHidden(action, true);
        if (grid) {
            grid.innerHTML = '<div class="rewards-empty"><strong>Sem campanha ativa</strong>'
                + '<span>Quando uma nova campanha começar, todos os dias e pacotes aparecerão aqui.</span></div>';
        }
        renderJourneyReceipt();
        renderWeekModalHero(view);
        return;
    }
    const { total, claimed } = dayCounts(view);
    setText('rewardsCampaignDescription', campaign.description
        ? String(campaign.description) : 'Resgate um pacote por dia, sem perder a sequência quando estiver ausente.');
    if (pill) {
        pill.textContent = `${claimed}/${total} dias`;
        setHidden(pill, total === 0);
    }
    if (grid) {
        const last = finalDay(view);
        grid.innerHTML = viewDays(view).map((day) => buildJourneyDay(day, day === last)).join('');
    }
    setText('rewardsCampaignKicker', campaign.name ? String(campaign.name) : 'Campanha ativa');
    setText('rewardsCampaignName', journeyTitle(view, total));
    if (action) {
        const day = availableDay(view);
        setHidden(action, false);
        action.disabled = rewards.journeyClaimInFlight || !day || hasLevelRequired(day) || campaign.status !== 'active';
        action.dataset.day = day ? String(numberOr(day.day_number)) : '';
        action.textContent = journeyButtonText(view);
    }
    setText('rewardsJourneyStatus', journeyStatusText(view));
    renderJourneyReceipt();
    renderWeekModalHero(view);
}
