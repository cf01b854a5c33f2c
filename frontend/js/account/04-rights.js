/* account: the account's security level and the store purchase gate it sets, and the role and
   permission checks. */
'use strict';

var MARKET_PURCHASE_MIN_LEVEL = 'gold';

const VTX_SECURITY_LEVEL_LABELS = Object.freeze({ gold: 'NÍVEL OURO', silver: 'NÍVEL PRATA', bronze: 'NÍVEL BRONZE' });

function applyPlayerSecurityLevel(player) {
    const totp = Boolean(player && player.totp_enabled);
    const google = Boolean(player && player.google_id !== null && player.google_id !== undefined &&
        String(player.google_id).trim() !== '');
    const level = totp && google ? 'gold' : totp || google ? 'silver' : 'bronze';
    const label = VTX_SECURITY_LEVEL_LABELS[level];
    window.securityLevel = level;
    window.securityLevelLabel = label;
    window.VTX.module('store', {
        onFailure: (_, error) => console.warn('[VTX] Falha ao atualizar o aviso de compras do Mercado:', error),
    }).updateMarketPurchaseGate();
    return { level, label };
}

// The level applied, and shown on the profile page's badge and label.
function showPlayerSecurityLevel(player) {
    const level = applyPlayerSecurityLevel(player);
    const badge = vtxElement('profileSecurityBadge');
    if (badge)
        badge.className = `security-level-badge level-${level.level}`;
    vtxSetText('profileSecurityLabel', level.label);
}

function canPurchaseInMarket() {
    return window.securityLevel === MARKET_PURCHASE_MIN_LEVEL;
}

function getMarketPurchaseGate() {
    if (canPurchaseInMarket())
        return null;
    if (window.securityLevel === 'silver') {
        return {
            title: 'Verificação incompleta',
            text: 'Compras no Mercado ficam disponíveis no Nível Ouro. Sua conta está no Nível Prata — conclua a ' +
                'autenticação em duas etapas e a vinculação do Google no Perfil.',
        };
    }
    return {
        title: 'Conta não verificada',
        text: 'Compras no Mercado ficam disponíveis no Nível Ouro. Ative a autenticação em duas etapas e vincule ' +
            'sua conta Google no Perfil.',
    };
}

function showMarketPurchaseGateModal() {
    const gate = getMarketPurchaseGate();
    if (!gate)
        return false;
    showModal(gate.title, gate.text);
    return true;
}

function playerHasPermission(player, permission) {
    if (!player)
        return false;
    const role = String(player.role ?? '').toLowerCase();
    if (role === 'fundador' || role === 'admin')
        return true;
    return Array.isArray(player.permissions) && player.permissions.includes(permission);
}

function canUseCapes() {
    return playerHasPermission(window.vtxCurrentPlayer, 'capes.use');
}

function canUseNickColor() {
    const player = window.vtxCurrentPlayer;
    return Boolean(player && player.id !== null && player.id !== undefined && player.id !== '');
}

function updateNickColorEditVisibility() {
    const button = vtxElement('btnEditProfileNickColor');
    if (button)
        button.classList.toggle('hidden', !canUseNickColor());
}

window.VTX.exportModule('rights', {
    applyPlayerSecurityLevel,
    showPlayerSecurityLevel,
    canPurchaseInMarket,
    getMarketPurchaseGate,
    showMarketPurchaseGateModal,
    playerHasPermission,
    canUseCapes,
    canUseNickColor,
    updateNickColorEditVisibility,
});
