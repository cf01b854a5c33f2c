/* friends: module 01. */
// The bundle runs in its own function scope; what other scripts may call goes in the object below
// and is reached as VTX.module('friends').name(...). The feature's operations arrive with it.
window.VTX.exportModule('friends', {});
