// One run of the store-grid comparison: the launcher's browser host in headless Chromium, signed in
// on the fake central service, whose store sells 5,000 items (VIP ranks, packages and items in
// turn). Two times are taken: the store opened (`switchPage('store')`: the catalogue asked for and
// every card of the first category, "all", drawn with its picture), and, after a change to the VIP
// ranks, the change back to "all" (`setMarketCategory`) until the grid shows all 5,000 cards again.
// The baseline of both is the same 5,000 cards built once, as plain elements from the same
// answer, on a blank page of the same browser.
//
//   node bench/store_grid/store_grid.mjs PROGRAM FAKE_CENTRAL [ITEMS]
//
// Prints: store_open: vantorix X s, static grid Y s, ratio R
//         store_category_change: vantorix X s, static grid Y s, ratio R
import { withSignedInPage } from '../support/signed_in_page.mjs';

const [program, fake, count = '5000'] = process.argv.slice(2);
if (!program || !fake) {
    console.error('usage: store_grid.mjs PROGRAM FAKE_CENTRAL [ITEMS]');
    process.exit(2);
}
const itemCount = Number(count);
const LIMIT_MS = 300000;

const player = { email: 'ana@vantorix.test', password: 'senha-da-ana', username: 'Ana', cash: 1000 };
const CATEGORIES = ['vip', 'package', 'item'];
const ICONS = ['👑', '📦', '🪨', '⚔️', '🧪'];
const catalog = Array.from({ length: itemCount }, (_, i) => ({
    id: `produto_${i}`,
    name: `Produto ${i}`,
    description: `Descrição do produto ${i}, com o que ele traz.`,
    price: 100 + (i * 37) % 9000,
    icon: ICONS[i % ICONS.length],
    category: CATEGORIES[i % CATEGORIES.length],
}));
const vipCount = catalog.filter((item) => item.category === 'vip').length;

// The page's time, in seconds, from `change` until the market grid holds `expected` cards, each
// with its picture mounted, and the frame after that is drawn (the frame's rendering runs after
// its animation callbacks, so the time is read in a task queued from one).
function timeGrid({ change, category, expected }) {
    const afterFrame = (then) => requestAnimationFrame(() => setTimeout(then, 0));
    const drawn = () => {
        const cards = document.querySelectorAll('#marketGrid .store-item-card');
        if (cards.length !== expected)
            return false;
        for (const card of cards) {
            if (!card.querySelector('.store-item-visual')?.firstElementChild)
                return false;
        }
        return true;
    };
    return new Promise((resolve) => {
        const start = performance.now();
        if (change === 'open')
            window.switchPage('store');
        else
            window.setMarketCategory(category);
        const wait = () => {
            if (drawn())
                afterFrame(() => resolve((performance.now() - start) / 1000));
            else
                setTimeout(wait, 5);
        };
        wait();
    });
}

// The baseline: the answer's cards built as plain elements, and the frame after that drawn.
function timeStaticGrid(answer) {
    const afterFrame = (then) => requestAnimationFrame(() => setTimeout(then, 0));
    return new Promise((resolve) => {
        const start = performance.now();
        const grid = document.createElement('div');
        for (const item of answer.items) {
            const card = document.createElement('article');
            const label = document.createElement('span');
            label.textContent = item.category;
            card.appendChild(label);
            const title = document.createElement('h3');
            title.textContent = item.name;
            card.appendChild(title);
            const visual = document.createElement('div');
            const icon = document.createElement('span');
            icon.textContent = item.icon;
            visual.appendChild(icon);
            card.appendChild(visual);
            const description = document.createElement('p');
            description.textContent = item.description;
            card.appendChild(description);
            const details = document.createElement('button');
            details.textContent = 'Ver detalhes';
            card.appendChild(details);
            const gift = document.createElement('button');
            gift.textContent = 'Presentear amigo';
            card.appendChild(gift);
            grid.appendChild(card);
        }
        document.body.appendChild(grid);
        afterFrame(() => resolve((performance.now() - start) / 1000));
    });
}

const scenario = { accounts: [player], store: { catalog } };
await withSignedInPage({ program, fake, scenario, player, limitMs: LIMIT_MS }, async ({ context, page }) => {
    await page.waitForFunction(() => window.vtxCurrentPlayer && window.vtxCurrentPlayer.id, null, { polling: 100 });
    const open = await page.evaluate(timeGrid, { change: 'open', expected: itemCount });
    await page.evaluate(timeGrid, { change: 'category', category: 'vip', expected: vipCount });
    const change = await page.evaluate(timeGrid, { change: 'category', category: 'all', expected: itemCount });

    const answer = await page.evaluate(() => window.bridgeInvoke('store_catalog'));
    if (!Array.isArray(answer?.items) || answer.items.length !== itemCount)
        throw new Error(`store_catalog answered ${answer?.items?.length} items, not ${itemCount}`);
    const blank = await context.newPage();
    await blank.goto('about:blank');
    const baseline = await blank.evaluate(timeStaticGrid, answer);
    const line = (name, seconds) => `${name}: vantorix ${seconds.toFixed(3)} s, static grid ` +
        `${baseline.toFixed(3)} s, ratio ${(seconds / baseline).toFixed(2)}`;
    console.log(line('store_open', open));
    console.log(line('store_category_change', change));
});
