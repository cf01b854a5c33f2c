// The news sanitiser in headless Chromium on the launcher's main page: rich text from the service
// is rebuilt from the allow-list, hostile markup loses everything else, and parsing it runs no
// script and fetches nothing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openLauncherPage } from './support/session.mjs';

const IMG_STYLE = 'display: block; height: auto; max-width: 100%; background: transparent';

// [what, input, expected output]
const REBUILT = [
    ['CR LF lines', 'one\r\ntwo\r\nthree', 'one<br>two<br>three'],
    ['trailing breaks go', 'one\n\n \n', 'one'],
    ['four breaks become two', 'a\n\n\n\nb', 'a<br><br>b'],
    ['two paragraphs', '<p>one</p><p>two</p>', 'one<br>two'],
    ['unaligned blocks around text', 'x<div>y</div>z', 'x<br>y<br>z'],
    ['empty input', '', ''],
    ['text is escaped', `a & b < c > d "e" 'f'`, 'a &amp; b &lt; c &gt; d &quot;e&quot; &#39;f&#39;'],
    ['entities stay text', '&lt;script&gt;x&lt;/script&gt; &amp;lt;', '&lt;script&gt;x&lt;/script&gt; &amp;lt;'],
    ['inline marks', '<b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><strike>k</strike><s>s</s>',
        '<strong>b</strong><strong>s</strong><em>i</em><em>e</em><u>u</u><s>k</s><s>s</s>'],
    ['aligned blocks', '<div style="text-align: center">c</div><p style="text-align:end">e</p><p style="text-align: start">s</p>',
        '<div style="text-align: center">c</div><div style="text-align: right">e</div><div style="text-align: left">s</div>'],
    ['justified counts as unaligned', '<div style="text-align: justify">j</div>', 'j'],
    ['upper-case hex colour', '<span style="color: #FFAA00">x</span>', '<span style="color: #ffaa00">x</span>'],
    ['colour keyword unwraps', '<span style="color: red">x</span>', 'x'],
    ['declarations in fixed order', '<span style="font-family: Georgia; font-size: 15px; background-color: rgb(1, 2, 3); color: #abc">x</span>',
        '<span style="color: #aabbcc; background-color: #010203; font-size: 14px; font-family: Georgia, &quot;Times New Roman&quot;, serif">x</span>'],
    ['size in em dropped', '<span style="font-size: 1.5em">x</span>', 'x'],
    ['colour cycle class', '<span class="big rgb-anim" id="z">r</span>', '<span class="rgb-anim">r</span>'],
    ['style and cycle', '<span class="rgb-anim" style="color:#123456">r</span>', '<span style="color: #123456" class="rgb-anim">r</span>'],
    ['font element', '<font color="#00FF00" face="Verdana" size="3">x</font>',
        '<span style="color: #00ff00; font-size: 16px; font-family: Verdana, Geneva, sans-serif">x</span>'],
    ['font size out of scale', '<font size="9">x</font>', '<span style="font-size: 16px">x</span>'],
    ['logo family', '<span style="font-family: Minecrafter Reg">x</span>',
        '<span style="font-family: &quot;Minecrafter Logo&quot;, &quot;MineCrafter&quot;, sans-serif">x</span>'],
    ['game family', '<span style="font-family: \'Minecrafter Bold\'">x</span>',
        '<span style="font-family: &quot;Minecraft&quot;, sans-serif">x</span>'],
    ['https image', '<img src=" https://cdn.example.com/a.png " alt="a&quot;b" title="t">',
        `<img src="https://cdn.example.com/a.png" alt="a&quot;b" style="${IMG_STYLE}">`],
    ['inline png image', '<img src="data:image/png;base64,iVBORw0K Ggo=">',
        `<img src="data:image/png;base64,iVBORw0K Ggo=" alt="" style="${IMG_STYLE}">`],
    ['image too wide', '<img src="https://x.example/a.png" style="width: 2000px">',
        `<img src="https://x.example/a.png" alt="" style="width: 1200px; ${IMG_STYLE}">`],
    ['image width attribute too small', '<img src="https://x.example/a.png" width="20">',
        `<img src="https://x.example/a.png" alt="" style="width: 40px; ${IMG_STYLE}">`],
    ['image percent too small', '<img src="https://x.example/a.png" style="width: 5%">',
        `<img src="https://x.example/a.png" alt="" style="width: 10%; ${IMG_STYLE}">`],
    ['centred image', '<img src="https://x.example/a.png" style="width: 50.5%; margin: 0 auto">',
        `<img src="https://x.example/a.png" alt="" style="width: 51%; ${IMG_STYLE}; margin-left: auto; margin-right: auto">`],
    ['left-pinned image', '<img src="https://x.example/a.png" style="margin-left: 0">',
        `<img src="https://x.example/a.png" alt="" style="${IMG_STYLE}; margin-left: 0; margin-right: 0">`],
];

// Hostile markup: [what, input, expected output]. Every output is also checked against the
// allow-list by parsing it back.
const HOSTILE = [
    ['script', '<script>if (a < b) alert(1)</script>', 'if (a &lt; b) alert(1)'],
    ['event attributes', '<b onmouseover="alert(1)">b</b><div onclick="x()">d</div>', '<strong>b</strong><br>d'],
    ['link loses its address', '<a href="javascript:alert(1)">link</a>', 'link'],
    ['javascript image', '<img src="javascript:alert(1)">', ''],
    ['entity-split scheme', '<img src="jav&#x09;ascript:alert(1)">', ''],
    ['relative and protocol-relative images', '<img src="x.png"><img src="//evil.example/x.png">', ''],
    ['svg data image', '<img src="data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=">', ''],
    ['data html', '<img src="data:text/html;base64,PHNjcmlwdD4=">', ''],
    ['style element', '<style>body{background:url(javascript:x)}</style>', 'body{background:url(javascript:x)}'],
    ['nested style tricks', '<span style="color: #fff&quot; onmouseover=&quot;x">x</span>', 'x'],
    ['style url and expression', '<span style="width: expression(alert(1)); background: url(https://t.example/p.png) #ABCDEF; color: #fff">x</span>',
        '<span style="color: #ffffff; background-color: #abcdef">x</span>'],
    ['behaviour and import', '<span style="behavior: url(x.htc); -moz-binding: url(x.xml)">x</span>', 'x'],
    ['svg', '<svg onload="alert(1)"><script>alert(2)</script><a href="javascript:x"><text>t</text></a><font style="color:#f00">f</font></svg>',
        'alert(2)tf'],
    ['math', '<math><mi><b>m</b></mi><maction actiontype="statusline">s</maction></math>', '<strong>m</strong>s'],
    ['iframe', '<iframe src="javascript:alert(1)" srcdoc="<script>x</script>">inner</iframe>', 'inner'],
    ['object and embed', '<object data="https://x.example/a.swf">o</object><embed src="https://x.example/b">', 'o'],
    ['form', '<form action="https://x.example"><input value="v"><button formaction="javascript:x">go</button><textarea><b>t</b></textarea></form>',
        'go&lt;b&gt;t&lt;/b&gt;'],
    ['comment', 'a<!-- <img src=x onerror=alert(1)> -->b', 'ab'],
    ['noscript', '<noscript><img src="https://x.example/a.png" onerror="alert(1)"></noscript>',
        `<img src="https://x.example/a.png" alt="" style="${IMG_STYLE}">`],
    ['head elements', '<meta http-equiv="refresh" content="0;url=javascript:x"><base href="https://evil.example/"><link rel="stylesheet" href="x.css">t', 't'],
    ['template', '<template><img src="https://x.example/a.png"></template>t', 't'],
    ['mutation', '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">', '<br>&lt;a id=&quot;&quot;&gt;'],
    ['quote break-out in alt', '<img src="https://x.example/a.png" alt=\'" onerror="alert(1)\'>',
        `<img src="https://x.example/a.png" alt="&quot; onerror=&quot;alert(1)" style="${IMG_STYLE}">`],
];

// Checks in the page that the markup holds only what the allow-list lets through.
function allowListViolations(html) {
    const spanStyle = /^(color: #[0-9a-f]{3,8})?(; )?(background-color: #[0-9a-f]{3,8})?(; )?(font-size: \d+px)?(; )?(font-family: [^;]+)?$/;
    const problems = [];
    const doc = new DOMParser().parseFromString(`<body>${html}`, 'text/html');
    for (const el of doc.body.querySelectorAll('*')) {
        const tag = el.localName;
        const attrs = Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
        const names = Object.keys(attrs).sort().join(',');
        const fine = {
            br: () => names === '',
            strong: () => names === '',
            em: () => names === '',
            u: () => names === '',
            s: () => names === '',
            div: () => names === 'style' && /^text-align: (center|right|left)$/.test(attrs.style),
            span: () => ['class', 'class,style', 'style'].includes(names)
                && (attrs.class === undefined || attrs.class === 'rgb-anim')
                && (attrs.style === undefined || spanStyle.test(attrs.style)),
            img: () => names === 'alt,src,style' && isSafeNewsImageSrc(attrs.src),
        }[tag];
        if (!fine || !fine())
            problems.push(el.outerHTML);
    }
    return problems;
}

describe('news sanitiser', () => {
    let watched;

    before(async () => {
        watched = await openLauncherPage();
    });

    after(async () => {
        await watched?.close();
    });

    const sanitize = (inputs) => watched.page.evaluate((list) => list.map((text) => sanitizeNewsBody(text)), inputs);

    test('rebuilds rich text from the allow-list', async () => {
        const outputs = await sanitize(REBUILT.map(([, input]) => input));
        REBUILT.forEach(([what, , expected], i) => assert.equal(outputs[i], expected, what));
    });

    test('hostile markup keeps only its allowed parts', async () => {
        const results = await watched.page.evaluate(
            ({ inputs, check }) => {
                const violations = new Function(`return (${check})`)();
                return inputs.map((text) => {
                    const html = sanitizeNewsBody(text);
                    return { html, problems: violations(html) };
                });
            },
            { inputs: HOSTILE.map(([, input]) => input), check: allowListViolations.toString() },
        );
        HOSTILE.forEach(([what, , expected], i) => {
            assert.equal(results[i].html, expected, what);
            assert.deepEqual(results[i].problems, [], what);
        });
    });

    test('parsing runs no script and fetches nothing', async () => {
        const requested = [];
        const onRequest = (request) => {
            if (new URL(request.url()).pathname.startsWith('/probe-'))
                requested.push(new URL(request.url()).pathname);
        };
        watched.page.on('request', onRequest);
        const ran = await watched.page.evaluate(async () => {
            window.__probeRan = [];
            const base = location.origin;
            sanitizeNewsBody([
                '<script>window.__probeRan.push("script")</script>',
                `<img src="${base}/probe-img.png" onerror="window.__probeRan.push('img')">`,
                `<img src="${base}/probe-img2.png" onload="window.__probeRan.push('load')">`,
                '<svg onload="window.__probeRan.push(\'svg\')"></svg>',
                `<style>@import url("${base}/probe-import.css");</style>`,
                `<link rel="stylesheet" href="${base}/probe-link.css">`,
                `<video poster="${base}/probe-poster.png"><source src="${base}/probe-video.mp4"></video>`,
                `<body onload="window.__probeRan.push('body')" background="${base}/probe-bg.png">`,
                `<iframe src="${base}/probe-frame.html"></iframe>`,
            ].join(''));
            // A control in the live page, started after the parse: once its load has failed, loads
            // and handlers the parse had started would have been requested and run before it.
            await new Promise((resolve) => {
                const control = document.createElement('img');
                control.addEventListener('error', resolve, { once: true });
                control.src = `${base}/probe-control.png`;
            });
            return window.__probeRan;
        });
        watched.page.off('request', onRequest);
        assert.deepEqual(ran, []);
        assert.deepEqual(requested, ['/probe-control.png']);
    });

    test('normalisers and the image address check', async () => {
        const cases = {
            normalizeNewsFontSize: [
                ['13px', '12px'], ['15px', '14px'], ['17px', '16px'], ['17.5px', '18px'], ['16.4px', '16px'],
                ['48px', '48px'], ['200px', '48px'], ['1px', '10px'], [' 14PX ', '14px'], ['1.5em', ''],
                ['large', ''], ['-12px', ''], ['', ''], [null, ''],
            ],
            normalizeNewsFontFamily: [
                ['Minecrafter Reg', '"Minecrafter Logo", "MineCrafter", sans-serif'],
                ['"Minecrafter"', '"Minecrafter Logo", "MineCrafter", sans-serif'],
                ['Minecrafter Bold', '"Minecraft", sans-serif'],
                ['Minecrafter Alt Logo', '"Minecraft", sans-serif'],
                ['Mojangles', '"Minecraft", sans-serif'],
                ['Trebuchet MS, Arial', '"Trebuchet MS", Arial, sans-serif'],
                ["'Comic Sans MS', 'Segoe UI'", '"Comic Sans MS", "Segoe UI", sans-serif'],
                ['Helvetica', 'Arial, Helvetica, sans-serif'],
                ['monospace', '"Courier New", Consolas, monospace'],
                ['Wingdings', ''], ['', ''],
            ],
            cssColorToHex: [
                ['#FFAA00', '#ffaa00'], ['#abc', '#aabbcc'], ['rgb(1, 2, 3)', '#010203'],
                ['rgba(255, 0, 0, 0.5)', '#ff0000'], ['hsl(120, 100%, 50%)', '#00ff00'], [' #ABCDE ', '#abcde'],
                ['red', ''], ['transparent', ''], ['url(x)', ''], ['', ''],
            ],
            normalizeNewsSpanStyle: [
                ['color: #FFF; font-size: 13px; position: fixed', 'color: #ffffff; font-size: 12px'],
                ['color: red; font-family: Papyrus', ''],
            ],
            isSafeNewsImageSrc: [
                ['https://x.example/a.png', true], [' HTTP://x.example/a.png ', true],
                ['data:image/JPEG;base64,/9j/4AAQ+=', true], ['data:image/webp;base64,UklGR\nAAA', true],
                ['data:image/svg+xml;base64,PHN2Zz4=', false], ['data:image/png;base64,', false],
                ['data:image/png;base64,iVBO<script>', false], ['javascript:alert(1)', false],
                ['//x.example/a.png', false], ['ftp://x.example/a.png', false], ['', false], [null, false],
            ],
            escapeNewsHtml: [[`<a href="x">&'`, '&lt;a href=&quot;x&quot;&gt;&amp;&#39;'], [null, ''], [undefined, ''], [0, '0']],
        };
        const results = await watched.page.evaluate((all) => {
            const out = {};
            for (const [fn, rows] of Object.entries(all))
                out[fn] = rows.map(([input]) => window[fn](input));
            return out;
        }, cases);
        for (const [fn, rows] of Object.entries(cases))
            rows.forEach(([input, expected], i) => assert.equal(results[fn][i], expected, `${fn}(${JSON.stringify(input)})`));
    });

    test('publishes the allowed sizes and font stacks', async () => {
        const published = await watched.page.evaluate(() => ({
            sizes: NEWS_ALLOWED_FONT_SIZES,
            keys: Object.keys(NEWS_ALLOWED_FONTS),
            calibri: NEWS_ALLOWED_FONTS.calibri,
        }));
        assert.deepEqual(published.sizes,
            ['10px', '11px', '12px', '14px', '16px', '18px', '20px', '22px', '24px', '28px', '32px', '36px', '42px', '48px']);
        assert.deepEqual(published.keys, ['default', 'sans', 'calibri', 'verdana', 'tahoma', 'trebuchet', 'serif', 'times',
            'mono', 'consolas', 'display', 'comic', 'minecrafter', 'minecrafter-logo']);
        assert.equal(published.calibri, 'Calibri, "Segoe UI", Arial, sans-serif');
    });
});
