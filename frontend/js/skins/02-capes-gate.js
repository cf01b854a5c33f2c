/* Skins page: capes are a privilege of the account; this gate keeps the capes part locked without it. */
(function (S) {
    'use strict';

    S.hasCapePermission = () => canUseCapes() === true;

    S.guardCapePermission = function guardCapePermission() {
        if (S.hasCapePermission())
            return true;
        S.setStatus('Capas personalizadas exigem um cargo VIP.', 'error');
        return false;
    };

    S.applyCapesSectionLock = function applyCapesSectionLock() {
        const actions = S.el('capesSectionActions');
        const notice = S.el('capesLockedNotice');
        if (S.hasCapePermission()) {
            actions?.classList.remove('hidden');
            if (notice) {
                notice.classList.add('hidden');
                notice.replaceChildren();
            }
            return;
        }
        actions?.classList.add('hidden');
        if (notice) {
            const title = document.createElement('strong');
            title.textContent = 'Capas personalizadas são benefício VIP';
            const text = document.createElement('p');
            text.textContent = 'Adquira um cargo VIP no Mercado para importar, trocar e remover capas. Sua capa atual ' +
                'continua visível no preview.';
            const button = document.createElement('button');
            button.type = 'button';
            button.className = 'btn-primary';
            button.textContent = 'Ver planos VIP';
            button.addEventListener('click', openVipStoreFromCapes);
            notice.replaceChildren(title, text, button);
            notice.classList.remove('hidden');
        }
        S.state.selectedCape = null;
        S.el('btnDeleteCape')?.classList.add('hidden');
    };

    function openVipStoreFromCapes() {
        window.cancelSkinManager();
        window.VTX.module('shell').switchPage('store');
        window.VTX.module('store').setMarketCategory('vip');
    }

    window.VTX.exportModule('skins', { openVipStoreFromCapes });
})(vtxSkins);
