// Reads a vitest JSON report: prints "PASSED FAILED" on standard output and,
// on standard error, a "FAILED TEST: name — reason" line for each failed test
// (the reason is the start of its first failure message, on one line), for the
// closing lines of scripts/test. A report that cannot be read counts as one
// failure.
//
//   node scripts/vitest-counts.mjs REPORT
import { readFileSync } from 'node:fs';

let report;
try {
  report = JSON.parse(readFileSync(process.argv[2], 'utf8'));
} catch {
  console.log('0 1');
  process.exit(0);
}
const oneLine = (text) =>
  text
    .replace(/\x1b\[[0-9;]*m/g, '')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.startsWith('at '))
    .join(' / ');
for (const file of report.testResults ?? []) {
  for (const a of file.assertionResults ?? []) {
    if (a.status !== 'failed') continue;
    const reason = oneLine(String(a.failureMessages?.[0] ?? ''));
    const shown = reason.length > 400 ? `${reason.slice(0, 400)}…` : reason;
    console.error(`FAILED TEST: ${a.fullName}${shown === '' ? '' : ` — ${shown}`}`);
  }
  // A file that failed outside its tests (an import, a hook) names itself.
  if (file.status === 'failed' && (file.assertionResults ?? []).every((a) => a.status !== 'failed')) {
    console.error(`FAILED TEST: ${file.name} — ${oneLine(String(file.message ?? ''))}`);
  }
}
console.log(report.numPassedTests, report.numFailedTests + (report.numRuntimeErrors ?? 0));
