// Counts the C++ test cases of one run from the JSON reports the test binary wrote, one per ctest
// entry (tests/CMakeLists.txt): prints "PASSED FAILED" on its first line. A skipped case counts as
// neither; an entry that left no report (it crashed or was killed before the end) counts as one
// failure. Each failed case follows on lines of its own, with the start of what it reported, so
// that the end of a long run says what failed without its whole output.
//
//   node scripts/count-gtest.mjs REPORTS_FOLDER NAME...
import fs from 'node:fs';
import path from 'node:path';

// A death test's message holds its child's whole output: its first lines and its last ones say
// what went wrong.
const HEAD_LINES = 6;
const TAIL_LINES = 12;
const LINE_CHARS = 300;

function excerpt(message) {
    let lines = message.split('\n').filter((line) => line.trim() !== '');
    if (lines.length > HEAD_LINES + TAIL_LINES)
        lines = [...lines.slice(0, HEAD_LINES), '…', ...lines.slice(-TAIL_LINES)];
    return lines.map((line) => `      ${line.length > LINE_CHARS ? `${line.slice(0, LINE_CHARS)}…` : line}`);
}

const [folder, ...names] = process.argv.slice(2);
let passed = 0;
let failed = 0;
const failures = [];
for (const name of names) {
    const file = path.join(folder, `${name}.json`);
    let report;
    try {
        report = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch {
        failures.push(`  ${name}: no test report (it crashed or was killed), counted as one failure`);
        failed += 1;
        continue;
    }
    for (const suite of report.testsuites ?? []) {
        for (const test of suite.testsuite ?? []) {
            if (test.result === 'SKIPPED' || test.status === 'NOTRUN')
                continue;
            const found = test.failures ?? [];
            if (found.length === 0) {
                passed += 1;
                continue;
            }
            failed += 1;
            failures.push(`  ${name} ${suite.name}.${test.name}:`);
            for (const failure of found)
                failures.push(...excerpt(String(failure.failure ?? '')));
        }
    }
}
console.log(`${passed} ${failed}`);
for (const line of failures)
    console.log(line);
