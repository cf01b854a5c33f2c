// Installed packs in a test's data folder: the instance record and files of its game folder.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

export function instanceDir(home, id) {
    return path.join(home, '.Vantorix', 'instances', id);
}

// Writes instances/<id>/instance.json; `files` maps paths below .minecraft to their contents (a text,
// a Buffer, or null for a folder).
export function writeInstance(home, id, { name = id, files = {}, ...fields } = {}) {
    const dir = instanceDir(home, id);
    fs.mkdirSync(path.join(dir, '.minecraft'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'instance.json'), JSON.stringify({
        id, name, pack_version: '1.0', mc_version: '1.7.10', source_url: '', index_url: null,
        pack_revision: null, bin_sha1: null, pack_files: {}, pack_files_migrated: false,
        installed_at: '2024-05-01T12:00:00Z', last_played: null, icon: 'technic', changelog: '', ...fields,
    }, null, 2));
    for (const [rel, content] of Object.entries(files)) {
        const target = path.join(dir, '.minecraft', rel);
        if (content === null) {
            fs.mkdirSync(target, { recursive: true });
            continue;
        }
        fs.mkdirSync(path.dirname(target), { recursive: true });
        fs.writeFileSync(target, content);
    }
    return dir;
}

// The launcher's main page without the boot gate and the sign-in screen in front of the shell.
export async function revealShell(page) {
    await page.evaluate(() => {
        document.body.classList.remove('boot-update-active');
        for (const id of ['launcherBootUpdate', 'loginScreen'])
            document.getElementById(id)?.classList.add('hidden');
        document.getElementById('shell').classList.remove('hidden');
    });
}

// CRC, both sizes (stored: equal) and the name's length, as local and central headers lay them out.
function writeEntrySizes(header, at, crc, size, nameLength) {
    header.writeUInt32LE(crc, at);
    header.writeUInt32LE(size, at + 4);
    header.writeUInt32LE(size, at + 8);
    header.writeUInt16LE(nameLength, at + 12);
}

// A zip archive of stored (uncompressed) entries: `entries` maps names to Buffers or texts.
export function storedZip(entries) {
    const locals = [];
    const centrals = [];
    let offset = 0;
    for (const [name, content] of Object.entries(entries)) {
        const data = Buffer.isBuffer(content) ? content : Buffer.from(content);
        const fileName = Buffer.from(name);
        const crc = zlib.crc32(data);
        const local = Buffer.alloc(30);
        local.writeUInt32LE(0x04034b50, 0);
        local.writeUInt16LE(20, 4);
        writeEntrySizes(local, 14, crc, data.length, fileName.length);
        const central = Buffer.alloc(46);
        central.writeUInt32LE(0x02014b50, 0);
        central.writeUInt16LE(20, 4);
        central.writeUInt16LE(20, 6);
        writeEntrySizes(central, 16, crc, data.length, fileName.length);
        central.writeUInt32LE(offset, 42);
        locals.push(local, fileName, data);
        centrals.push(central, fileName);
        offset += local.length + fileName.length + data.length;
    }
    const directory = Buffer.concat(centrals);
    const end = Buffer.alloc(22);
    end.writeUInt32LE(0x06054b50, 0);
    end.writeUInt16LE(Object.keys(entries).length, 8);
    end.writeUInt16LE(Object.keys(entries).length, 10);
    end.writeUInt32LE(directory.length, 12);
    end.writeUInt32LE(offset, 16);
    return Buffer.concat([...locals, directory, end]);
}

// The running state of pack `id` on a hooked launcher page (`session()` answers openHookedPage's
// session, which a suite opens later), as the back end's games would leave it: `markRunning` and
// `markStopped` answer the running-games query and send the game's event; `idle` waits until no
// launch or install holds the buttons.
export function runningMarks(session, id) {
    const page = () => session().page;
    // Every running-games query the page has made so far has had its answer: one still on its way
    // would carry the answer of before the change a test makes next.
    const runningSettled = () => page().waitForFunction(() => window.__vtxTestHook.calls
        .filter((c) => c.cmd === 'get_running_instances').every((c) => c.settled));
    return {
        runningSettled,
        idle: () => page().waitForFunction(() => window.activeLaunchPackId === null
            && window.activeLoadingPackId === null && window.activeLoadingState === null),
        async markRunning() {
            await runningSettled();
            await session().setAnswer('get_running_instances', { ok: [id] });
            await session().emit('instance_started', { packId: id });
            await page().waitForFunction((packId) => state.runningPackId === packId, id);
        },
        async markStopped() {
            await runningSettled();
            await session().setAnswer('get_running_instances', null);
            await session().emit('instance_stopped', { packId: id });
            await page().waitForFunction(() => state.runningPackId === null);
        },
    };
}
