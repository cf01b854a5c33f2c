// ── Tabs, opening the page, the page's listeners and what other scripts may call ────────────────

const REWARDS_TABS = ['week', 'missions'];

function setRewardsTab(tab) {
    rewards.tab = tab === 'missions' ? 'missions' : 'week';
    const panes = { week: 'rewardsWeekPane', missions: 'rewardsMissionsPane' };
    const tabs = { week: 'rewardsWeekTab', missions: 'rewardsMissionsTab' };
    for (const name of REWARDS_TABS) {
        const active = name === rewards.tab;
        const button = byId(tabs[name]);
        if (button) {
            button.classList.toggle('active', active);
            button.setAttribute('aria-selected', active ? 'true' : 'false');
            button.tabIndex = active ? 0 : -1;
        }
        const pane = byId(panes[name]);
        if (pane) {
            pane.classList.toggle('hidden', !active);
            pane.setAttribute('aria-hidden', active ? 'false' : 'true');
        }
    }
}

function openRewardsPage(tab) {
    if (tab === 'missions' || tab === 'week')
        setRewardsTab(tab);
    else if (tab === 'journey')
        setRewardsTab('week');
    const held = rewards.cache !== null;
    window.switchPage('rewards');
    return refreshRewards({ silent: held });
}

function openRewardsWeekModal(tab) {
    return openRewardsPage(tab || 'week');
}

function openRewardsPanel() {
    return openRewardsPage('missions');
}

function noop() {}

{
    byId('rewardsJourneyAction')?.addEventListener('click', () => claimJourney());
    byId('homeRewardsClaim')?.addEventListener('click', () => claimJourney());
    byId('homeRewardsOpenWeek')?.addEventListener('click', () => openRewardsPage('week'));
    byId('homeRewardsDays')?.addEventListener('click', (event) => {
        if (event.target instanceof Element && event.target.closest('.home-rewards-pip'))
            openRewardsPage('week');
    });
    byId('page-rewards')?.addEventListener('click', (event) => {
        const button = event.target instanceof Element ? event.target.closest('[data-mission-claim]') : null;
        if (button && !button.disabled)
            claimMission(button.getAttribute('data-mission-claim'));
    });
    for (const button of document.querySelectorAll('[data-rewards-tab]')) {
        button.addEventListener('click', () => setRewardsTab(button.getAttribute('data-rewards-tab')));
        button.addEventListener('keydown', (event) => {
            const index = REWARDS_TABS.indexOf(rewards.tab);
            let next = null;
            if (event.key === 'ArrowRight')
                next = REWARDS_TABS[(index + 1) % REWARDS_TABS.length];
            else if (event.key === 'ArrowLeft')
                next = REWARDS_TABS[(index + REWARDS_TABS.length - 1) % REWARDS_TABS.length];
            else if (event.key === 'Home')
                next = REWARDS_TABS[0];
            else if (event.key === 'End')
                next = REWARDS_TABS[REWARDS_TABS.length - 1];
            if (next === null)
                return;
            event.preventDefault();
            setRewardsTab(next);
            byId(next === 'missions' ? 'rewardsMissionsTab' : 'rewardsWeekTab')?.focus();
        });
    }
    window.addEventListener('online', () => {
        if (signedInPlayer())
            refreshRewards({ silent: true });
    });
}

window.VTX.exportModule('rewards', {
    refreshRewards,
    resetRewards,
    updateRewardsBadge,
    renderJourneyWeekUI,
    setRewardsTab,
    openRewardsPage,
    openRewardsWeekModal,
    openRewardsPanel,
    closeRewardsWeekModal: noop,
    closeRewardsPanel: noop,
});
