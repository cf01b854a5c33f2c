// Waiting in the tests: a condition polled until it holds or the time runs out. The check may be
// asynchronous (a look into the page). `what` names the awaited thing in the time-out error; a
// function is asked for it only then, so the error can tell the state the wait last saw.
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The default bound leaves room for a two-core machine that runs two files' launchers and browsers
// at once, where one launcher's push or poll can take seconds to reach another; a wait whose
// condition holds returns at once, so only a failing one takes longer.
export async function until(check, what, timeoutMs = 15000, pauseMs = 2) {
    const end = Date.now() + timeoutMs;
    while (!(await check())) {
        if (Date.now() > end)
            throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
        await sleep(pauseMs);
    }
}
