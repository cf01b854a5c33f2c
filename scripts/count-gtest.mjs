// Counts the C++ test cases of one run from the JSON reports the test binary wrote, one per ctest
// entry (tests/CMakeLists.txt): prints "PASSED FAILED". A skipped case counts as neither; an entry
// that left no report (it crashed or was killed before the end) counts as one failure.
//
//   node scripts/count-gtest.mjs REPORTS_FOLDER NAME...
import fs from 'node:fs';
import path from 'node:path';

const [folder, ...names] = process.argv.slice(2);
let passed = 0;
let failed = 0;
for (const name of names) {
    const file = path.join(folder, `${name}.json`);
    let report;
    try {
        report = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch {
        console.error(`no test report ${file}: counted as one failure`);
        failed += 1;
        continue;
    }
    for (const suite of report.testsuites ?? []) {
        for (const test of suite.testsuite ?? []) {
            if (test.result === 'SKIPPED' || test.status === 'NOTRUN')
                continue;
            if ((test.failures ?? []).length > 0)
                failed += 1;
            else
                passed += 1;
        }
    }
}
console.log(`${passed} ${failed}`);
