/* Cosmetic registry. */
// What other scripts may call goes in the object below and is reached as
// VTX.module('cosmeticRegistry').name(...). The feature's operations arrive with it.
(function () {
    'use strict';

    window.VTX.exportModule('cosmeticRegistry', {});
})();
