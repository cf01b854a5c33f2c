/*
 * The friends panel of the home page: the friends with their presence, the pending requests and
 * their actions, the filter and the list modes, the add dialog with its player search, the
 * "Amigo jogando" notices and the presence loop; the player hover card and the profile modal; the
 * cash display the wallet and the store share.
 *
 * The files of this folder are joined in name order into one wrapped script and share its scope.
 * Every value from the service reaches the page as text: text nodes, or VTX.escapeHtml where markup
 * is built; badges only through renderPlayerBadgesHtml.
 */
const invoke = window.bridgeInvoke;
const errorText = window.VTX.errorText;
const escapeHtml = window.VTX.escapeHtml;
const el = vtxElement;
// The features these views call, through their modules; a missing one makes its calls do nothing.
const cosmeticsModule = window.VTX.module('cosmetics', { onFailure: window.VTX.logFailure });
const chatModule = window.VTX.module('chat', { onFailure: window.VTX.logFailure });
const avatarModule = window.VTX.module('miniAvatarSurfaces', { onFailure: window.VTX.logFailure });
const shellModule = window.VTX.module('shell', { onFailure: window.VTX.logFailure });

function toast(message, variant) {
    if (typeof window.showToast === 'function')
        window.showToast(message, variant);
}
