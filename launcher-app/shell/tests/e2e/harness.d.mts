// Types of harness.mjs for the frontend's TypeScript suite (ui/tests/e2e).
import type { ChildProcess, SpawnOptions } from 'node:child_process';

export function sleep(ms: number): Promise<void>;
export function scaled(ms: number): number;
export function until<T>(what: string, probe: () => T | Promise<T>, ms?: number, options?: { retryThrown?: boolean }): Promise<NonNullable<T>>;
export function freePort(): Promise<number>;
export function stop(child: ChildProcess): Promise<void>;

export interface Server {
  base: string;
  requests(): Array<Record<string, unknown>>;
  asked(path: string): number;
}
export type WebDriverRequest = (method: string, path: string, body?: unknown) => Promise<unknown>;

export class Processes {
  start(cmd: string, args: string[], opts?: SpawnOptions): ChildProcess;
  stopAll(): Promise<void>;
  display(env: NodeJS.ProcessEnv, screen?: string): Promise<string>;
  server(binDir: string, root: string, log: string, keyFile?: string): Promise<Server>;
  driver(env: NodeJS.ProcessEnv): Promise<{ base: string; wd: WebDriverRequest }>;
}

export function start(cmd: string, args: string[], opts?: SpawnOptions): ChildProcess;
export function stopAll(): Promise<void>;
export function startDisplay(env: NodeJS.ProcessEnv, screen?: string): Promise<string>;
export function startServer(binDir: string, root: string, log: string, keyFile?: string): Promise<Server>;
export function startDriver(env: NodeJS.ProcessEnv): Promise<WebDriverRequest>;
export function processesIn(dir: string): number[];
export function test(name: string, body: () => Promise<void> | void): Promise<void>;
export function fail(what: string, e: unknown): void;
export function failed(): number;
export function script(body: () => Promise<void>, cleanup?: () => unknown): Promise<never>;
