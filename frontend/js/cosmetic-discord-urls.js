/* Discord cosmetic addresses. */
// What other scripts may call goes in the object below and is reached as
// VTX.module('cosmeticDiscordUrls').name(...). The feature's operations arrive with it.
(function () {
    'use strict';

    window.VTX.exportModule('cosmeticDiscordUrls', {});
})();
