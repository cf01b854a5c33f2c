/* cosmetics: the banner, frame and nameplate renderers. */
// Each renderer first takes off what an earlier call left on the element, so an element can be
// drawn any number of times; null data clears it. Drawn cosmetics are classes and custom properties
// that the style sheet turns into gradients and animations; image cosmetics are image or video
// children, since animated pictures only play in an image element. What an element shows is read
// back from the element itself: drawing the same image again changes nothing, so an animation
// never restarts and a picture never reloads when a view refreshes. Every value from the service
// passes the registry's checks first: colours parsed, addresses resolved, animations from tables.

const cosmeticRegistry = window.VTX.module('cosmeticRegistry');
const cosmeticUrls = window.VTX.module('cosmeticDiscordUrls');

const BANNER_CLASSES = ['banner-image', 'banner-no-stars'];
const BANNER_ANIMATIONS = ['twinkle', 'embers', 'float', 'waves', 'aurora', 'petals', 'grid'];
const BANNER_PROPERTIES = ['--banner-sky-1', '--banner-sky-2', '--banner-terrain-1', '--banner-terrain-2',
    '--banner-glow', '--banner-image-url'];
const FRAME_CLASSES = ['avatar-framed', 'avatar-frame-anim-spin', 'avatar-frame-anim-pulse', 'avatar-frame-image',
    'avatar-frame-image--css-fallback'];
const FRAME_PROPERTIES = ['--frame-gradient', '--frame-thickness', '--frame-glow-color', '--frame-image-url'];
const FRAME_THICKNESS_MAX_PX = 32;

// The nameplate videos on the page, and whether the main window is minimised.
const liveNameplateVideos = new Set();
let nameplatesPausedForMinimise = false;

function isImageCosmetic(data) {
    return Boolean(data) && data.kind === 'image' && typeof data.url === 'string' && data.url !== '';
}

function resolveCosmeticAssetUrl(url) {
    return cosmeticRegistry.safeCosmeticUrl(url, typeof centralApiUrl === 'function' ? centralApiUrl() : '') || '';
}

// A hex colour of six digits at an opacity becomes rgba(); any other checked colour stays.
function cosmeticColorWithOpacity(color, opacity) {
    const checked = cosmeticRegistry.safeCosmeticColor(color);
    if (!checked)
        return null;
    const hex = /^#?([0-9a-f]{6})$/i.exec(checked);
    if (!hex)
        return checked;
    const n = parseInt(hex[1], 16);
    return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${opacity})`;
}

// One or two colours of a list (or a lone colour), checked; none when the first fails.
function colorPair(value) {
    const list = Array.isArray(value) ? value : (value === undefined || value === null ? [] : [value]);
    const first = cosmeticRegistry.safeCosmeticColor(list[0]);
    if (!first)
        return null;
    return [first, cosmeticRegistry.safeCosmeticColor(list[1]) || first];
}

function setCssUrl(element, property, url) {
    element.style.setProperty(property, cosmeticRegistry.cssUrlValue(url));
}

// ---- banner ----

function clearBanner(element) {
    element.classList.remove(...BANNER_CLASSES, ...BANNER_ANIMATIONS.map((name) => `banner-anim-${name}`));
    for (const property of BANNER_PROPERTIES)
        element.style.removeProperty(property);
    for (const image of element.querySelectorAll('img.banner-effect-img, canvas.banner-effect-canvas'))
        image.remove();
}

function bannerImageHost(element) {
    const sky = element.querySelector(':scope > .banner-sky');
    const host = sky || element;
    if (getComputedStyle(host).position === 'static')
        host.style.position = 'relative';
    return host;
}

function currentBannerImage(element) {
    return element.querySelector('img.banner-effect-img');
}

// A host that refuses anonymous requests may still serve the picture; then the fallback; then
// the picture is marked broken and the style background stays.
function retryBannerImage(image) {
    const step = image.dataset.vtxBannerStep || '';
    const url = image.dataset.vtxBannerUrl || '';
    const fallback = image.dataset.vtxBannerFallback || '';
    if (!step) {
        image.dataset.vtxBannerStep = 'no-cors';
        image.removeAttribute('crossorigin');
        image.src = url;
        return;
    }
    if (step === 'no-cors' && fallback) {
        image.dataset.vtxBannerStep = 'fallback';
        image.src = fallback;
        return;
    }
    image.dataset.vtxBannerStep = 'broken';
    image.classList.add('is-broken');
    image.removeAttribute('src');
}

function ensureBannerImage(element, url, fallback) {
    const host = bannerImageHost(element);
    let image = host.querySelector(':scope > img.banner-effect-img');
    if (!image) {
        image = document.createElement('img');
        image.className = 'banner-effect-img';
        image.alt = '';
        image.decoding = 'async';
        image.loading = 'eager';
        image.referrerPolicy = 'no-referrer';
        image.draggable = false;
        image.crossOrigin = 'anonymous';
        image.addEventListener('load', () => image.classList.remove('is-broken'));
        image.addEventListener('error', () => retryBannerImage(image));
        host.appendChild(image);
    }
    image.dataset.vtxBannerUrl = url;
    if (fallback && fallback !== url)
        image.dataset.vtxBannerFallback = fallback;
    else
        delete image.dataset.vtxBannerFallback;
    delete image.dataset.vtxBannerStep;
    image.classList.remove('is-broken');
    if (image.getAttribute('src') !== url)
        image.src = url;
    return image;
}

function applyBannerCosmetic(element, data) {
    if (!element)
        return;
    if (!data) {
        clearBanner(element);
        return;
    }
    const image = isImageCosmetic(data);
    let url = '';
    if (image) {
        const normalised = cosmeticUrls.has('normalizeBannerDiscordUrl')
            ? cosmeticUrls.normalizeBannerDiscordUrl(data.url) : data.url;
        url = resolveCosmeticAssetUrl(normalised);
        const shown = currentBannerImage(element);
        if (url && element.classList.contains('banner-image') && shown && shown.dataset.vtxBannerUrl === url)
            return;
    }
    clearBanner(element);
    if (image) {
        if (!url)
            return;
        element.classList.add('banner-image');
        setCssUrl(element, '--banner-image-url', url);
        ensureBannerImage(element, url, resolveCosmeticAssetUrl(data.url));
        return;
    }
    const sky = colorPair(data.sky);
    if (sky) {
        element.style.setProperty('--banner-sky-1', sky[0]);
        element.style.setProperty('--banner-sky-2', sky[1]);
    }
    const terrain = colorPair(data.terrain);
    if (terrain) {
        element.style.setProperty('--banner-terrain-1', terrain[0]);
        element.style.setProperty('--banner-terrain-2', terrain[1]);
    }
    const glow = cosmeticColorWithOpacity(data.glow, 0.22);
    if (glow)
        element.style.setProperty('--banner-glow', glow);
    if (data.stars === false)
        element.classList.add('banner-no-stars');
    if (BANNER_ANIMATIONS.includes(data.animation))
        element.classList.add(`banner-anim-${data.animation}`);
}

// ---- frame ----

function clearFrame(element) {
    element.classList.remove(...FRAME_CLASSES);
    for (const property of FRAME_PROPERTIES)
        element.style.removeProperty(property);
    element.querySelector(':scope > img.avatar-frame-overlay-img')?.remove();
}

function ensureFrameOverlay(element, url) {
    let overlay = element.querySelector(':scope > img.avatar-frame-overlay-img');
    if (!overlay) {
        overlay = document.createElement('img');
        overlay.className = 'avatar-frame-overlay-img';
        overlay.alt = '';
        overlay.decoding = 'async';
        overlay.loading = 'eager';
        overlay.referrerPolicy = 'no-referrer';
        overlay.draggable = false;
        overlay.addEventListener('load', () => {
            overlay.classList.remove('is-broken');
            element.classList.remove('avatar-frame-image--css-fallback');
        });
        overlay.addEventListener('error', () => {
            overlay.classList.add('is-broken');
            const shown = overlay.dataset.vtxFrameUrl || '';
            if (shown)
                setCssUrl(element, '--frame-image-url', shown);
            element.classList.add('avatar-frame-image--css-fallback');
        });
    }
    element.appendChild(overlay);
    overlay.dataset.vtxFrameUrl = url;
    if (overlay.getAttribute('src') !== url)
        overlay.src = url;
    return overlay;
}

function applyFrameCosmetic(element, data) {
    if (!element)
        return;
    if (!data) {
        clearFrame(element);
        return;
    }
    const image = isImageCosmetic(data);
    let url = '';
    if (image) {
        const normalised = cosmeticUrls.has('normalizeFrameDiscordUrl')
            ? cosmeticUrls.normalizeFrameDiscordUrl(data.url) : data.url;
        url = resolveCosmeticAssetUrl(normalised);
        const overlay = element.querySelector(':scope > img.avatar-frame-overlay-img');
        if (url && element.classList.contains('avatar-frame-image') && overlay && overlay.dataset.vtxFrameUrl === url)
            return;
    }
    clearFrame(element);
    if (image) {
        if (!url)
            return;
        element.classList.add('avatar-frame-image');
        setCssUrl(element, '--frame-image-url', url);
        ensureFrameOverlay(element, url);
        const head = element.querySelector(':scope > img:not(.avatar-frame-overlay-img)');
        if (head)
            head.style.removeProperty('border-radius');
        return;
    }
    const colors = (Array.isArray(data.gradient) ? data.gradient : [])
        .map((color) => cosmeticRegistry.safeCosmeticColor(color))
        .filter(Boolean);
    if (colors.length) {
        element.style.setProperty('--frame-gradient', `conic-gradient(from 0deg, ${[...colors, colors[0]].join(', ')})`);
        if (data.glow) {
            const glow = cosmeticColorWithOpacity(colors[0], 0.4);
            if (glow)
                element.style.setProperty('--frame-glow-color', glow);
        }
    }
    const thickness = Number(data.thickness);
    if (data.thickness !== undefined && data.thickness !== null && data.thickness !== '' && Number.isFinite(thickness))
        element.style.setProperty('--frame-thickness', `${Math.min(FRAME_THICKNESS_MAX_PX, Math.max(0, thickness))}px`);
    if (data.animation === 'spin')
        element.classList.add('avatar-frame-anim-spin');
    else if (data.animation === 'pulse')
        element.classList.add('avatar-frame-anim-pulse');
    else
        element.classList.add('avatar-framed');
}

// ---- nameplate ----

function forgetNameplateVideo(video) {
    liveNameplateVideos.delete(video);
    try {
        video.pause();
    } catch (_) {
        // Going away either way.
    }
    video.removeAttribute('src');
    try {
        video.load();
    } catch (_) {
        // Nothing to load.
    }
    video.remove();
}

function playNameplateVideo(video) {
    if (nameplatesPausedForMinimise)
        return;
    try {
        const played = video.play();
        if (played && typeof played.catch === 'function')
            played.catch(() => {});
    } catch (_) {
        // A refused playback keeps the poster.
    }
}

function clearNameplate(element) {
    element.classList.remove('has-nameplate');
    element.style.removeProperty('--nameplate-image-url');
    for (const video of element.querySelectorAll('video.friend-nameplate-video'))
        forgetNameplateVideo(video);
}

function applyNameplateCosmetic(element, data, options) {
    if (element)
        clearNameplate(element);
    if (!element || !isImageCosmetic(data))
        return;
    const still = resolveCosmeticAssetUrl(data.url);
    if (!still)
        return;
    element.classList.add('has-nameplate');
    const animated = resolveCosmeticAssetUrl(
        cosmeticUrls.has('resolveNameplateAnimatedUrl') ? cosmeticUrls.resolveNameplateAnimatedUrl(data) : '');
    setCssUrl(element, '--nameplate-image-url', still);
    if (!animated || animated === still || (options && options.staticOnly))
        return;
    const video = document.createElement('video');
    video.className = 'friend-nameplate-video';
    video.muted = true;
    video.setAttribute('muted', '');
    video.loop = true;
    video.autoplay = false;  // played here once it has data, unless the window is minimised
    video.playsInline = true;
    video.setAttribute('playsinline', '');
    video.preload = 'auto';
    video.poster = still;
    video.addEventListener('error', () => forgetNameplateVideo(video), { once: true });
    video.addEventListener('loadeddata', () => {
        liveNameplateVideos.add(video);
        playNameplateVideo(video);
    }, { once: true });
    liveNameplateVideos.add(video);
    video.src = animated;
    element.appendChild(video);
}

function setNameplatesMinimised(minimised) {
    nameplatesPausedForMinimise = Boolean(minimised);
    for (const video of [...liveNameplateVideos]) {
        if (!video.isConnected) {
            liveNameplateVideos.delete(video);
            continue;
        }
        if (nameplatesPausedForMinimise) {
            try {
                video.pause();
            } catch (_) {
                // Ignored.
            }
        } else if (video.readyState >= 2) {
            playNameplateVideo(video);
        }
    }
}

if (!document.vtxNameplateMinimiseListening) {
    document.vtxNameplateMinimiseListening = true;
    Promise.resolve()
        .then(() => window.listen('vtx-window-minimized-changed',
            (event) => setNameplatesMinimised(Boolean(event) && event.payload === true)))
        .catch(() => {});
}

// The player's own nick elements and the profile dialog's never carry a nameplate.
function clearNameplateFromNicks() {
    for (const id of ['profileNick', 'homeProfileNick', 'ppModalName']) {
        const nick = document.getElementById(id);
        const wrap = nick && nick.closest('.friend-name-wrap, .profile-nameplate-wrap');
        if (!wrap)
            continue;
        for (const plate of wrap.querySelectorAll('.friend-nameplate')) {
            applyNameplateCosmetic(plate, null);
            plate.remove();
        }
        wrap.classList.remove('has-nameplate');
        if (wrap.classList.contains('profile-nameplate-wrap'))
            wrap.replaceWith(nick);
    }
}

// The home banner always animates, and a picture it lost is asked for again.
function playHomeBanner() {
    document.querySelector('.home-side-stage')?.classList.add('is-banner-hover');
    const image = document.querySelector('#homeSideBackdrop img.banner-effect-img');
    if (image && image.dataset.vtxBannerUrl && (!image.getAttribute('src') || image.classList.contains('is-broken'))) {
        delete image.dataset.vtxBannerStep;
        image.classList.remove('is-broken');
        image.crossOrigin = 'anonymous';
        image.src = image.dataset.vtxBannerUrl;
    }
}
