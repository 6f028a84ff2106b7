// Which run's output the support archive keeps once a new run replaces the console.
import { beforeEach, describe, expect, it } from 'vitest';
import { beginSession } from '../../src/actions/sessions';
import { logClient, type Phase } from '../../src/store/app.svelte';
import { FINISHED_RUN_LINES, finishedRun } from '../../src/store/finished-runs';
import { resetStore } from './store-reset';

beforeEach(() => resetStore());

function run(id: string, end: Phase, lines: string[]): void {
  const s = beginSession(id);
  for (const t of lines) logClient(id, t, 'out');
  s.phase = end;
}

describe('the kept finished run', () => {
  it.each([
    ['a game that exited', 'exited', true],
    ['a run that failed', 'error', true],
    ['a sync that ended well', 'idle', false],
  ] as const)('%s is kept: %s', (_name, end, keptIt) => {
    run('a', end, ['out 1']);
    const s = beginSession('a');
    expect(finishedRun(s)?.slice(1) ?? null).toEqual(keptIt ? ['out 1'] : null);
  });

  it('a verification after a crash keeps the crash, a later crash replaces it', () => {
    run('a', 'exited', ['Exception 1']);
    run('a', 'idle', ['verified']);
    run('a', 'idle', ['synced']);
    const s = beginSession('a');
    expect(finishedRun(s)!.slice(1)).toEqual(['Exception 1']);
    run('a', 'error', ['Exception 2']);
    expect(finishedRun(beginSession('a'))!.slice(1)).toEqual(['Exception 2']);
  });

  it(`keeps only the last ${FINISHED_RUN_LINES} lines of a long run`, () => {
    run(
      'a',
      'exited',
      Array.from({ length: FINISHED_RUN_LINES + 10 }, (_, i) => `line ${i}`),
    );
    const kept = finishedRun(beginSession('a'))!;
    expect(kept.length).toBe(FINISHED_RUN_LINES);
    expect(kept.at(-1)).toBe(`line ${FINISHED_RUN_LINES + 9}`);
    expect(kept[0]).toBe('line 10');
  });
});
