// Waiting in the tests: a condition polled until it holds or the time runs out. The check may be
// asynchronous (a look into the page).
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(check, what, timeoutMs = 5000) {
    const end = Date.now() + timeoutMs;
    while (!(await check())) {
        if (Date.now() > end)
            throw new Error(`timed out waiting for ${what}`);
        await sleep(2);
    }
}
