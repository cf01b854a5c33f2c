/* News sanitiser: rich text of news posts rebuilt from a small allow-list. */
(function () {
    'use strict';

    const HTML_NS = 'http://www.w3.org/1999/xhtml';

    const NEWS_ALLOWED_FONT_SIZES = Object.freeze([
        '10px', '11px', '12px', '14px', '16px', '18px', '20px', '22px', '24px', '28px', '32px', '36px',
        '42px', '48px',
    ]);

    const NEWS_ALLOWED_FONTS = Object.freeze({
        default: '',
        sans: 'Arial, Helvetica, sans-serif',
        calibri: 'Calibri, "Segoe UI", Arial, sans-serif',
        verdana: 'Verdana, Geneva, sans-serif',
        tahoma: 'Tahoma, Verdana, sans-serif',
        trebuchet: '"Trebuchet MS", Arial, sans-serif',
        serif: 'Georgia, "Times New Roman", serif',
        times: '"Times New Roman", Times, serif',
        mono: '"Courier New", Consolas, monospace',
        consolas: 'Consolas, "Courier New", monospace',
        display: 'Rajdhani, Arial, sans-serif',
        comic: '"Comic Sans MS", "Segoe UI", sans-serif',
        minecrafter: '"Minecraft", sans-serif',
        'minecrafter-logo': '"Minecrafter Logo", "MineCrafter", sans-serif',
    });

    // The legacy <font size="1..7"> scale.
    const FONT_ELEMENT_SIZES = {
        1: '12px', 2: '14px', 3: '16px', 4: '18px', 5: '22px', 6: '28px', 7: '36px',
    };

    // Keyword rules of the family mapping, tried in order after the game-font rules.
    const FAMILY_KEYWORDS = [
        [['rajdhani'], 'display'],
        [['georgia'], 'serif'],
        [['times new roman'], 'times'],
        [['consolas'], 'consolas'],
        [['courier', 'mono'], 'mono'],
        [['comic'], 'comic'],
        [['calibri', 'segoe'], 'calibri'],
        [['tahoma'], 'tahoma'],
        [['trebuchet'], 'trebuchet'],
        [['verdana', 'geneva'], 'verdana'],
        [['arial', 'helvetica', 'sans'], 'sans'],
    ];

    const SAFE_DATA_IMAGE = /^data:image\/(?:png|jpg|jpeg|gif|webp);base64,[a-z0-9+/=\s]+$/i;
    const SAFE_WEB_IMAGE = /^https?:\/\//i;

    // The pages' one escaper (js/core.js). It escapes the single quote too, so the result is safe
    // in either kind of attribute quotes.
    function escapeNewsHtml(value) {
        return window.VTX.escapeHtml(value);
    }

    // A detached element whose style declaration does the CSS parsing; it is never inserted
    // into a page, so nothing it is given is applied or fetched.
    let styleProbe = null;

    function parseStyle(declarations) {
        if (!styleProbe)
            styleProbe = document.createElement('span');
        styleProbe.style.cssText = '';
        styleProbe.style.cssText = String(declarations ?? '');
        return styleProbe.style;
    }

    function cssColorToHex(color) {
        const raw = String(color ?? '');
        const style = parseStyle('');
        style.color = raw;
        const rgb = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,[^)]*)?\)$/i.exec(style.color);
        if (rgb) {
            const hex = (n) => Math.min(255, Number(n)).toString(16).padStart(2, '0');
            return '#' + rgb.slice(1, 4).map(hex).join('');
        }
        const trimmed = raw.trim();
        return /^#[0-9a-f]{3,8}$/i.test(trimmed) ? trimmed.toLowerCase() : '';
    }

    function normalizeNewsFontSize(size) {
        const value = String(size ?? '').trim().toLowerCase();
        if (!value)
            return '';
        if (NEWS_ALLOWED_FONT_SIZES.includes(value))
            return value;
        const px = /^(\d+(?:\.\d+)?)px$/.exec(value);
        if (!px)
            return '';
        const wanted = Math.floor(Number(px[1]) + 0.5);
        let best = NEWS_ALLOWED_FONT_SIZES[0];
        let bestDistance = Infinity;
        // Ascending list and a strict comparison: on a tie the smaller size stays.
        for (const allowed of NEWS_ALLOWED_FONT_SIZES) {
            const distance = Math.abs(parseInt(allowed, 10) - wanted);
            if (distance < bestDistance) {
                best = allowed;
                bestDistance = distance;
            }
        }
        return best;
    }

    function normalizeNewsFontFamily(family) {
        const value = String(family ?? '').trim().toLowerCase().replace(/["']/g, '');
        if (!value)
            return '';
        const has = (...words) => words.some((word) => value.includes(word));
        if (has('minecraft tweaked', 'minecrafter alt', 'minecrafter 2'))
            return NEWS_ALLOWED_FONTS.minecrafter;
        // "minecrafterlogo" is the family name as some font files spell it, without the blank.
        const logo = has('minecrafter logo', 'minecrafterlogo');
        if (logo || value === 'minecrafter' || value === 'minecrafter reg')
            return NEWS_ALLOWED_FONTS['minecrafter-logo'];
        if (has('minecraft', 'mojangles', 'pixelify'))
            return NEWS_ALLOWED_FONTS.minecrafter;
        for (const [words, key] of FAMILY_KEYWORDS) {
            if (has(...words))
                return NEWS_ALLOWED_FONTS[key];
        }
        return '';
    }

    function normalizeNewsSpanStyle(declarations) {
        const style = parseStyle(declarations);
        const parsed = {
            color: style.color,
            background: style.backgroundColor,
            size: style.fontSize,
            family: style.fontFamily,
        };
        const out = [];
        const color = parsed.color && cssColorToHex(parsed.color);
        if (color)
            out.push(`color: ${color}`);
        const background = parsed.background && cssColorToHex(parsed.background);
        if (background)
            out.push(`background-color: ${background}`);
        const size = normalizeNewsFontSize(parsed.size);
        if (size)
            out.push(`font-size: ${size}`);
        const family = normalizeNewsFontFamily(parsed.family);
        if (family)
            out.push(`font-family: ${family}`);
        return out.join('; ');
    }

    function isSafeNewsImageSrc(src) {
        const value = String(src ?? '').trim();
        return SAFE_WEB_IMAGE.test(value) || SAFE_DATA_IMAGE.test(value);
    }

    function clampRound(value, low, high) {
        return Math.min(high, Math.max(low, Math.round(value)));
    }

    function newsImageStyle(img) {
        const style = img.style;
        let width = (style.width || '').trim();
        if (!width && img.hasAttribute('width')) {
            const attr = Number(img.getAttribute('width'));
            if (Number.isFinite(attr) && attr > 0)
                width = `${Math.round(attr)}px`;
        }
        const out = ['display: block', 'height: auto', 'max-width: 100%', 'background: transparent'];
        const percent = /^(\d+(?:\.\d+)?)%$/.exec(width);
        const pixels = /^(\d+(?:\.\d+)?)px$/.exec(width);
        if (percent)
            out.unshift(`width: ${clampRound(Number(percent[1]), 10, 100)}%`);
        else if (pixels)
            out.unshift(`width: ${clampRound(Number(pixels[1]), 40, 1200)}px`);
        const left = (style.marginLeft || '').trim().toLowerCase();
        const right = (style.marginRight || '').trim().toLowerCase();
        const pinned = (margin) => margin === 'auto' || margin === '0px' || margin === '0';
        if (pinned(left) || pinned(right)) {
            out.push(`margin-left: ${left === 'auto' ? 'auto' : '0'}`);
            out.push(`margin-right: ${right === 'auto' ? 'auto' : '0'}`);
        }
        return out.join('; ');
    }

    function blockAlignment(el) {
        const align = (el.style.textAlign || '').trim().toLowerCase();
        if (align === 'center' || align === 'right' || align === 'left')
            return align;
        if (align === 'start')
            return 'left';
        if (align === 'end')
            return 'right';
        return '';
    }

    function fontElementStyle(el) {
        const parts = [];
        if (el.hasAttribute('color'))
            parts.push(`color: ${el.getAttribute('color')}`);
        if (el.hasAttribute('face'))
            parts.push(`font-family: ${el.getAttribute('face')}`);
        if (el.hasAttribute('size'))
            parts.push(`font-size: ${FONT_ELEMENT_SIZES[el.getAttribute('size').trim()] || '16px'}`);
        if (el.hasAttribute('style'))
            parts.push(el.getAttribute('style'));
        return normalizeNewsSpanStyle(parts.join('; '));
    }

    const lastEndsWithBreak = (pieces) => pieces.length > 0 && pieces[pieces.length - 1].endsWith('<br>');

    // Text comes out escaped and comments go (the pages' shared rebuild walk, js/core.js); each
    // element goes through serializeElement.
    function serializeChildren(node, pieces) {
        window.VTX.rebuildChildren(node, pieces, serializeElement);
    }

    function wrap(open, close, el, pieces) {
        pieces.push(open);
        serializeChildren(el, pieces);
        pieces.push(close);
    }

    function serializeElement(node, pieces) {
        // SVG and MathML elements may share a name with an allowed HTML element; only their text stays.
        const tag = node.namespaceURI === HTML_NS ? node.localName : '';
        switch (tag) {
            case 'br':
                pieces.push('<br>');
                return;
            case 'img': {
                const src = (node.getAttribute('src') || '').trim();
                if (!isSafeNewsImageSrc(src))
                    return;
                const alt = node.getAttribute('alt') || '';
                pieces.push(
                    `<img src="${escapeNewsHtml(src)}" alt="${escapeNewsHtml(alt)}"` +
                        ` style="${escapeNewsHtml(newsImageStyle(node))}">`,
                );
                return;
            }
            case 'div':
            case 'p': {
                const align = blockAlignment(node);
                if (align) {
                    wrap(`<div style="text-align: ${align}">`, '</div>', node, pieces);
                    return;
                }
                if (pieces.length > 0 && !lastEndsWithBreak(pieces))
                    pieces.push('<br>');
                serializeChildren(node, pieces);
                if (!lastEndsWithBreak(pieces))
                    pieces.push('<br>');
                return;
            }
            case 'strong':
            case 'b':
                wrap('<strong>', '</strong>', node, pieces);
                return;
            case 'em':
            case 'i':
                wrap('<em>', '</em>', node, pieces);
                return;
            case 'u':
                wrap('<u>', '</u>', node, pieces);
                return;
            case 's':
            case 'strike':
                wrap('<s>', '</s>', node, pieces);
                return;
            case 'span':
            case 'font': {
                const isSpan = tag === 'span';
                const style = isSpan
                    ? normalizeNewsSpanStyle(node.getAttribute('style') || '')
                    : fontElementStyle(node);
                const classes = isSpan ? (node.getAttribute('class') || '').split(/\s+/) : [];
                const cycling = classes.includes('rgb-anim');
                if (!style && !cycling) {
                    serializeChildren(node, pieces);
                    return;
                }
                const attrs = [];
                if (style)
                    attrs.push(`style="${escapeNewsHtml(style)}"`);
                if (cycling)
                    attrs.push('class="rgb-anim"');
                wrap(`<span ${attrs.join(' ')}>`, '</span>', node, pieces);
                return;
            }
            default:
                serializeChildren(node, pieces);
        }
    }

    function sanitizeNewsBody(text) {
        const source = String(text ?? '').replace(/\r\n/g, '\n').replace(/\n/g, '<br>');
        // A document made by DOMParser has no browsing context: its scripts never run and its
        // images and styles are never fetched. The leading <body> keeps head-only elements such as
        // <script> or <style> in the body, where their text is kept as text.
        const doc = new DOMParser().parseFromString(`<!DOCTYPE html><body>${source}`, 'text/html');
        const pieces = [];
        serializeChildren(doc.body, pieces);
        return pieces
            .join('')
            .replace(/(?:<br>\s*)+$/, '')
            .replace(/(?:<br>){3,}/g, '<br><br>');
    }

    window.VTX.exportModule('newsSanitize', {
        escapeNewsHtml,
        sanitizeNewsBody,
        normalizeNewsSpanStyle,
        normalizeNewsFontSize,
        normalizeNewsFontFamily,
        cssColorToHex,
        NEWS_ALLOWED_FONTS,
        NEWS_ALLOWED_FONT_SIZES,
        isSafeNewsImageSrc,
    });
})();
