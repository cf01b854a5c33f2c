#!/usr/bin/env node
// Build-time preparation of the pages' file tree: copies the hand-written front-end folder,
// compiles its style sources into styles.css and features.css and places the components, web fonts and game faces
// taken from the npm packages where the pages load them. The embedding generator then turns the
// result into the program's file table.
//
//   node tools/prepare-frontend.mjs FRONTEND_DIR NODE_MODULES_DIR OUTPUT_DIR [STAMP_FILE] --version=X.Y.Z
//
// The version (the build's own) goes into the main page's title bar, so that its first paint
// already shows it rather than the markup's placeholder.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';

const options = process.argv.slice(2).filter((arg) => arg.startsWith('--'));
const [frontendDir, modulesDir, outDir, stampFile] = process.argv.slice(2).filter((arg) => !arg.startsWith('--'));
const version = options.find((arg) => arg.startsWith('--version='))?.slice('--version='.length) ?? '';
if (!frontendDir || !modulesDir || !outDir || !/^\d+\.\d+\.\d+\S*$/.test(version)) {
    console.error('usage: prepare-frontend.mjs FRONTEND_DIR NODE_MODULES_DIR OUTPUT_DIR [STAMP_FILE] --version=X.Y.Z');
    process.exit(2);
}

function die(message) {
    console.error(`prepare-frontend: ${message}`);
    process.exit(1);
}

function pkg(...parts) {
    const file = path.join(modulesDir, ...parts);
    if (!fs.existsSync(file))
        die(`${path.join(...parts)} is missing; run "npm ci" in the project folder`);
    return file;
}

function place(from, to) {
    const target = path.join(outDir, to);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.copyFileSync(from, target);
}

function write(to, bytes) {
    const target = path.join(outDir, to);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, bytes);
}

// A WOFF 1.0 file turned back into the TrueType/OpenType file it wraps: the same tables,
// inflated where they were compressed, behind a fresh table directory.
function woffToSfnt(woff) {
    if (woff.length < 44 || woff.toString('latin1', 0, 4) !== 'wOFF')
        throw new Error('not a WOFF file');
    const flavor = woff.readUInt32BE(4);
    const numTables = woff.readUInt16BE(12);
    const tables = [];
    for (let i = 0; i < numTables; i++) {
        const at = 44 + i * 20;
        const tag = woff.readUInt32BE(at);
        const offset = woff.readUInt32BE(at + 4);
        const compLength = woff.readUInt32BE(at + 8);
        const origLength = woff.readUInt32BE(at + 12);
        const checksum = woff.readUInt32BE(at + 16);
        const stored = woff.subarray(offset, offset + compLength);
        const data = compLength < origLength ? zlib.inflateSync(stored) : Buffer.from(stored);
        if (data.length !== origLength)
            throw new Error('a table does not have its declared length');
        tables.push({ tag, checksum, data });
    }
    tables.sort((a, b) => a.tag - b.tag);
    let power = 1;
    let selector = 0;
    while (power * 2 <= numTables) {
        power *= 2;
        selector++;
    }
    const head = Buffer.alloc(12 + 16 * numTables);
    head.writeUInt32BE(flavor, 0);
    head.writeUInt16BE(numTables, 4);
    head.writeUInt16BE(power * 16, 6);
    head.writeUInt16BE(selector, 8);
    head.writeUInt16BE(numTables * 16 - power * 16, 10);
    const bodies = [];
    let offset = head.length;
    tables.forEach((table, i) => {
        const at = 12 + i * 16;
        head.writeUInt32BE(table.tag, at);
        head.writeUInt32BE(table.checksum, at + 4);
        head.writeUInt32BE(offset, at + 8);
        head.writeUInt32BE(table.data.length, at + 12);
        const padded = Buffer.alloc((table.data.length + 3) & ~3);
        table.data.copy(padded);
        bodies.push(padded);
        offset += padded.length;
    });
    return Buffer.concat([head, ...bodies]);
}

// The @font-face rules of one weight of a font package, limited to the Latin subsets (enough for
// Portuguese), with their files placed beside the generated sheet.
function webFontRules(family, weight, targetDir) {
    const css = fs.readFileSync(pkg('@fontsource', family, `${weight}.css`), 'utf8');
    const rules = [];
    for (const match of css.matchAll(/\/\*\s*([\w-]+)\s*\*\/\s*(@font-face\s*\{[^}]*\})/g)) {
        const [, name, rule] = match;
        if (!/-latin-(ext-)?\d+-normal$/.test(name))
            continue;
        // WOFF 2 is read by every web view the launcher runs in; the WOFF copies are left out.
        const woff2Only = rule.replace(/,\s*url\(\.\/files\/[^)]+\.woff\)\s*format\('woff'\)/g, '');
        rules.push(
            `/* ${name} */\n` +
                woff2Only.replace(/url\(\.\/files\/([^)]+)\)/g, (_, file) => {
                    place(pkg('@fontsource', family, 'files', file), path.join(targetDir, file));
                    return `url(${file})`;
                }),
        );
    }
    if (rules.length === 0)
        die(`no Latin rules for ${family} ${weight}`);
    return rules;
}

function fontFile(family, weight, format = 'woff2') {
    return pkg('@fontsource', family, 'files', `${family}-latin-${weight}-normal.${format}`);
}

// The title bar's version label carries the running version from the first paint; the start-up
// writes the same text again from the back end's answer.
function stampVersion(file) {
    const page = fs.readFileSync(file, 'utf8');
    const label = /(<span id="appVersion"[^>]*>)[^<]*(<\/span>)/g;
    const found = page.match(label)?.length ?? 0;
    if (found !== 1)
        die(`${file}: ${found} version labels (id "appVersion"), not one`);
    fs.writeFileSync(file, page.replace(label, (_, open, close) => `${open}v${version}${close}`));
}

function licence(family) {
    return pkg('@fontsource', family, 'LICENSE');
}

function main() {
    fs.rmSync(outDir, { recursive: true, force: true });
    fs.mkdirSync(outDir, { recursive: true });
    fs.cpSync(frontendDir, outDir, { recursive: true });
    stampVersion(path.join(outDir, 'index.html'));

    // The style sheets, compiled from their sources (which stay in the tree beside them): the
    // shell's, which the page starts with, and the feature views', added after the sign-in screen.
    // The features' entry builds on the shell's, so its output is the shell's sheet followed by the
    // features' own rules: only those go into features.css, and the two sheets one after the other
    // cascade as the whole did.
    const require = createRequire(path.join(path.resolve(modulesDir), 'noop.js'));
    const sass = require('sass');
    const compile = (name) => {
        const entry = path.join(frontendDir, 'scss', `${name}.scss`);
        if (!fs.existsSync(entry))
            die(`${entry} is missing`);
        try {
            return sass.compile(entry, { style: 'expanded', sourceMap: false }).css;
        } catch (error) {
            die(`${name}: ${error.message}`);
        }
    };
    const shell = compile('styles');
    const whole = compile('features');
    if (!whole.startsWith(shell))
        die('features: the compiled sheet does not begin with the shell\'s sheet');
    write('styles.css', shell + '\n');
    write('features.css', whole.slice(shell.length).replace(/^\s+/, '') + '\n');

    // The 3-D skin viewer as one classic script.
    place(pkg('skinview3d', 'bundles', 'skinview3d.bundle.js'), 'vendor/skinview3d.bundle.js');
    place(pkg('skinview3d', 'LICENSE'), 'vendor/skinview3d-LICENSE.txt');

    // The QR encoder of the two-factor setup dialog, as one classic script (global `qrcode`); its
    // licence is in the file's header.
    place(pkg('qrcode-generator', 'dist', 'qrcode.js'), 'vendor/qrcode-generator.js');

    // The emoji picker, its Portuguese texts and the Portuguese emoji data it fetches.
    for (const file of ['picker.js', 'database.js', 'LICENSE'])
        place(pkg('emoji-picker-element', file), `vendor/emoji-picker-element/${file}`);
    place(pkg('emoji-picker-element', 'i18n', 'pt_BR.js'), 'vendor/emoji-picker-element/pt_BR.js');
    place(pkg('emoji-picker-element-data', 'pt', 'cldr', 'data.json'), 'vendor/emoji-picker-element/data.json');
    place(pkg('emoji-picker-element-data', 'LICENSE'), 'vendor/emoji-picker-element/data-LICENSE.txt');

    // The code editor of the configuration editor window, as its loader expects it.
    fs.cpSync(pkg('monaco-editor', 'min', 'vs'), path.join(outDir, 'monaco', 'vs'), { recursive: true });
    place(pkg('monaco-editor', 'LICENSE'), 'monaco/LICENSE.txt');

    // The interface and display faces, served from the pages' own origin.
    const sheet = ['/* Inter and Rajdhani, served with the pages. Generated at build time. */'];
    for (const weight of [400, 500, 600, 700, 800])
        sheet.push(...webFontRules('inter', weight, 'vendor/webfonts'));
    for (const weight of [500, 600, 700])
        sheet.push(...webFontRules('rajdhani', weight, 'vendor/webfonts'));
    write('vendor/webfonts/fonts.css', sheet.join('\n') + '\n');
    place(licence('inter'), 'vendor/webfonts/inter-LICENSE.txt');
    place(licence('rajdhani'), 'vendor/webfonts/rajdhani-LICENSE.txt');

    // The game-style faces of news bodies: freely licensed pixel faces under the names the sheet
    // uses, each with its licence.
    place(fontFile('silkscreen', 400), 'vendor/fonts/minecraft-regular.woff2');
    place(licence('silkscreen'), 'vendor/fonts/minecraft-regular-LICENSE.txt');
    place(fontFile('vt323', 400), 'vendor/fonts/minecraft-tweaked-regular.woff2');
    place(licence('vt323'), 'vendor/fonts/minecraft-tweaked-regular-LICENSE.txt');
    try {
        write('vendor/fonts/minecrafter-logo.ttf', woffToSfnt(fs.readFileSync(fontFile('press-start-2p', 400, 'woff'))));
    } catch (error) {
        die(`minecrafter-logo.ttf: ${error.message}`);
    }
    place(licence('press-start-2p'), 'vendor/fonts/minecrafter-logo-LICENSE.txt');

    // The eleven nick faces, under the file names display-name-fonts.css declares.
    const nickFaces = [
        ['sakura', 'cherry-bomb-one', 400],
        ['jellybean', 'chicle', 400],
        ['modern', 'museomoderno', 500],
        ['medieval', 'cinzel', 400],
        ['8bit', 'pixelify-sans', 400],
        ['vampyre', 'unifrakturmaguntia', 400],
        ['tempo', 'zilla-slab', 600],
        ['monkey-bars', 'playpen-sans', 700],
        ['mainframe', 'orbitron', 700],
        ['headbang', 'new-rocker', 400],
        ['journal', 'kalam', 700],
    ];
    for (const [name, family, weight] of nickFaces) {
        place(fontFile(family, weight), `vendor/discord/fonts/${name}.woff2`);
        place(licence(family), `vendor/discord/fonts/${name}-LICENSE.txt`);
    }

    if (stampFile)
        fs.writeFileSync(stampFile, `${new Date(0).toISOString()}\n`);
}

main();
