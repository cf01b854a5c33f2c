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

// Two periods of `ms` timed by the page's own timers. A page's timers fire in the order they fall
// due, so a timer of that period which the page set before has fired within each of them.
export const twoPagePeriods = (page, ms) => page.evaluate((period) => new Promise((resolve) => {
    setTimeout(() => setTimeout(resolve, period), period);
}), ms);
