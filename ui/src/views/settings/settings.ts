// The settings screen's texts and its old-files summary.
import type { StaleReport } from '../../ipc';
import { formatBytes } from '../../store/format';
import { pingClassOf } from '../common/ping';
import {
  kAutoMemorySlider,
  kChecking,
  kDebugMode,
  kLaunchConsole,
  kMirrors,
  kRefreshList,
  kSettings,
  kUnavailable,
} from '../common/texts';

export const T = {
  title: kSettings,
  sub: 'Общие параметры лаунчера, зеркала, отладка',
  general: 'Общие',
  gameDir: 'Папка игры',
  open: 'Открыть',
  stale: 'Старые файлы',
  cleanup: 'Очистить',
  cleanupArmed: 'Точно удалить',
  autoMemory: 'Авто-выделение оперативной памяти',
  autoMemoryText: 'Для всех сборок: половина ОЗУ в границах сборки, системе остаётся не меньше 2 ГБ',
  totalMemory: (mb: string) => `· ОЗУ ${mb}`,
  defaultMemory: 'Память по умолчанию',
  defaultMemoryAuto: 'Не используется: включено авто-выделение',
  defaultMemoryText: 'Применяется к клиентам без своей настройки',
  // Nothing stored: a launch takes the memory its client's profile names.
  defaultMemoryUnset:
    'Не задана: клиенты без своей настройки получают память, заданную их сборкой. Сдвиньте ползунок, чтобы задать',
  memoryFromProfile: 'как в сборке',
  sliderAuto: kAutoMemorySlider,
  minimize: 'Сворачивать лаунчер при запуске игры',
  autoUpdate: 'Сообщать об обновлениях лаунчера',
  autoUpdateText:
    'Новая версия показывается плашкой в лаунчере. Обязательное обновление ставится всегда, ещё до запуска',
  mirrors: kMirrors,
  refresh: kRefreshList,
  refreshing: kChecking,
  ping: (ms: number) => `${ms} мс`,
  // The mirror dialog's word for a region that does not answer.
  offline: kUnavailable,
  active: 'активно',
  debug: 'Отладка',
  debugMode: kDebugMode,
  debugModeText: 'Показывает консоль вывода игры на экране запуска и включает подробный лог.',
  console: kLaunchConsole,
  consoleText: 'Вывод игры за текущую сессию лаунчера.',
  openConsole: 'Открыть консоль',
  needShowcase: 'Сначала нужна витрина с сервера',
  nothingToClean: 'Нечего очищать',
  staleClients: (ids: string) => `сборок нет на сервере: ${ids}`,
  staleDirs: (n: number) => `папок прежних версий: ${n}`,
} as const;

export const ARM_MS = 5000;
export const MEMORY_MIN = 1024;
export const MEMORY_MAX = 16384;
export const MEMORY_STEP = 512;
export const MEMORY_FALLBACK = 4096;
/** A region without a ping counts as this slow. */
export const NO_PING_MS = 999;

export function staleItems(report: StaleReport | null): number {
  return report === null ? 0 : report.instances.length + report.extraDirs.length;
}

export function staleSummary(profilesLoaded: boolean, report: StaleReport | null): string {
  if (!profilesLoaded) return T.needShowcase;
  if (report === null || staleItems(report) === 0) return T.nothingToClean;
  const ids = report.instances.map((i) => i.clientId);
  const dirs = report.extraDirs.length;
  const parts: string[] = [];
  if (ids.length > 0) parts.push(T.staleClients(ids.join(', ')));
  if (dirs > 0) parts.push(T.staleDirs(dirs));
  return `${parts.join(' · ')} · ${formatBytes(report.totalBytes)}`;
}

export function defaultMemoryValue(stored: number | null): number {
  return stored ?? MEMORY_FALLBACK;
}

/** The row's second line: what a launch of a client without its own value applies. */
export function defaultMemorySub(autoMemory: boolean, stored: number | null): string {
  if (autoMemory) return T.defaultMemoryAuto;
  return stored !== null ? T.defaultMemoryText : T.defaultMemoryUnset;
}

export function memoryFill(value: number): number {
  return Math.min(100, Math.max(0, ((value - MEMORY_MIN) / (MEMORY_MAX - MEMORY_MIN)) * 100));
}

export function pingText(pingMs: number | null): string {
  return pingMs !== null ? T.ping(pingMs) : '—';
}

/** The dot of a region tile that is not the selected one: green only for a good ping. */
export function pingClass(pingMs: number | null): 'green' | 'yellow' {
  return pingClassOf(pingMs ?? NO_PING_MS) === 'good' ? 'green' : 'yellow';
}
