/* Discord cosmetic addresses. */
// Cosmetic pictures and nameplate videos may live on Discord's content host, whose addresses need
// small changes to deliver what a launcher shows: the animated frame, the banner's resting picture,
// the nameplate's looping video beside its still one.
// Reached as VTX.module('cosmeticDiscordUrls').name(...); the names are page globals as well.
(function () {
    'use strict';

    const DISCORD_CONTENT_HOST = 'cdn.discordapp.com';
    const FRAME_PATH_PREFIX = '/avatar-decoration-presets/';

    function text(value) {
        return value === null || value === undefined ? '' : String(value);
    }

    // The address without its query and fragment, and what followed it.
    function splitQuery(address) {
        const at = address.search(/[?#]/);
        return at < 0 ? [address, ''] : [address.slice(0, at), address.slice(at)];
    }

    function normalizeFrameDiscordUrl(url) {
        const address = text(url);
        let parsed = null;
        try {
            parsed = new URL(address);
        } catch (_) {
            parsed = null;
        }
        if (parsed) {
            if (parsed.hostname.toLowerCase() !== DISCORD_CONTENT_HOST ||
                !parsed.pathname.toLowerCase().startsWith(FRAME_PATH_PREFIX))
                return address;
            if (!parsed.searchParams.has('passthrough'))
                parsed.searchParams.set('passthrough', 'true');
            if (!parsed.searchParams.has('size'))
                parsed.searchParams.set('size', '240');
            return parsed.href;
        }
        const lower = address.toLowerCase();
        if (!lower.includes(DISCORD_CONTENT_HOST) || !lower.includes(FRAME_PATH_PREFIX))
            return address;
        if (address.includes('passthrough='))
            return address;
        return `${address}${address.includes('?') ? '&' : '?'}passthrough=true&size=240`;
    }

    const BANNER_INTRO = /(\/profile_effects\/effects\/[^/]+\/[^/]+\/)intro\.(png|webp|apng)$/i;

    function normalizeBannerDiscordUrl(url) {
        const address = text(url);
        const [path, rest] = splitQuery(address);
        if (!BANNER_INTRO.test(path))
            return address;
        return path.replace(BANNER_INTRO, (_, head, ext) => `${head}idle.${ext}`) + rest;
    }

    function nameplateAnimatedUrlFromStatic(url) {
        const address = text(url);
        const at = address.indexOf('?');
        const path = at < 0 ? address : address.slice(0, at);
        const query = at < 0 ? '' : address.slice(at);
        if (/\.webm$/i.test(path))
            return address;
        const slash = path.lastIndexOf('/');
        if (path.slice(slash + 1) === 'static.png')
            return `${path.slice(0, slash + 1)}asset.webm${query}`;
        return '';
    }

    function resolveNameplateAnimatedUrl(dataOrUrl) {
        if (dataOrUrl === null || dataOrUrl === undefined)
            return '';
        if (typeof dataOrUrl === 'object') {
            if (typeof dataOrUrl.animated_url === 'string' && dataOrUrl.animated_url)
                return dataOrUrl.animated_url;
            return typeof dataOrUrl.url === 'string' ? nameplateAnimatedUrlFromStatic(dataOrUrl.url) : '';
        }
        return nameplateAnimatedUrlFromStatic(dataOrUrl);
    }

    window.VTX.exportModule('cosmeticDiscordUrls', {
        DISCORD_CONTENT_HOST,
        normalizeFrameDiscordUrl,
        normalizeBannerDiscordUrl,
        nameplateAnimatedUrlFromStatic,
        resolveNameplateAnimatedUrl,
    });
})();
