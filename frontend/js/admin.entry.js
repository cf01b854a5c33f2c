/* Administration stub of the client build. */
// This build has no administration panel. The other scripts still test and call the panel's
// names, so they exist here, inert: every permission test says no, every action does nothing and
// the administration controls stay hidden. What a player may do is decided by the central service.
(function () {
    'use strict';

    const noop = () => {};
    const resolved = () => Promise.resolve();
    const no = () => false;

    const ADMIN_CONTROL_IDS = ['marketAdminAddBtn', 'newsAdminAddBtn', 'modpackAdminAddBtn', 'navAdminPanel'];

    function updateAdminUI() {
        for (const id of ADMIN_CONTROL_IDS)
            document.getElementById(id)?.classList.add('hidden');
        window.VTX.module('battlePass').updateBattlePassNavVisibility();
    }

    window.VTX.exportModule('admin', {
        __VTX_BUILD__: 'client',
        _adminStoreItems: [],
        _adminNewsItems: [],
        _adminModpackItems: [],

        canManageStore: no,
        canManageNews: no,
        canManageModpacks: no,
        canManageRewards: no,
        canManageBattlePass: no,
        canGiveCash: no,
        rewardsWeekAdminEditing: no,
        showAdminConfirm: () => Promise.resolve(false),
        adminCardActionsHtml: () => '',

        updateAdminUI,
        updateAdminNav: updateAdminUI,

        // Editors, uploads and actions that would reach the service: their callers may await them.
        mountBattlePassAdminEditor: resolved,
        mountRewardsWeekAdminEditor: resolved,
        handleAdminImageUpload: resolved,
        deleteAdminStoreItem: resolved,
        deleteAdminNewsItem: resolved,
        deleteAdminModpackItem: resolved,
        refreshAdminPage: resolved,
        loadAdminUsers: resolved,
        searchAdminUsers: resolved,
        adminUsersPrevPage: resolved,
        adminUsersNextPage: resolved,
        setAdminPlayerRole: resolved,
        loadAdminRoles: resolved,
        duplicateAdminRole: resolved,
        deleteAdminRole: resolved,
        viewAdminRolePlayers: resolved,
        adminDisablePlayer2fa: resolved,
        adminDeletePlayer: resolved,

        // Views and dialogs of the panel.
        renderRewardsWeekAdminPreview: noop,
        openAdminStoreModal: noop,
        openAdminNewsModal: noop,
        openAdminModpackModal: noop,
        openAdminPanel: noop,
        switchAdminTab: noop,
        clearAdminUsersSearch: noop,
        openAdminRoleModal: noop,
        filterAdminRoles: noop,
        setAdminUsersRoleFilter: noop,
        populateAdminRoleFilterOptions: noop,
        adminPickRoleColor: noop,
        adminSetAllPermissions: noop,
        showAdminNotice: noop,
        adminOpenPasswordModal: noop,
        adminOpenRoleModal: noop,
        adminOpenCashModal: noop,
        adminOpenBadgesModal: noop,
    });
})();
