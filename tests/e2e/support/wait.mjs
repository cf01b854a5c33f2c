// Waiting in the tests: a condition polled until it holds or the time runs out. The check may be
// asynchronous (a look into the page). `what` names the awaited thing in the time-out error; a
// function is asked for it only then, so the error can tell the state the wait last saw.
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(check, what, timeoutMs = 5000, pauseMs = 2) {
    const end = Date.now() + timeoutMs;
    while (!(await check())) {
        if (Date.now() > end)
            throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
        await sleep(pauseMs);
    }
}
