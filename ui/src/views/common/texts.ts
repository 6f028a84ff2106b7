// The words and sentences that more than one window or screen shows, each
// written once here; every area's own texts take them from here.

export const kClose = 'Закрыть';
export const kMinimize = 'Свернуть';
export const kRetry = 'Повторить';
/** Leaves a form or a dialog. */
export const kCancel = 'Отмена';
/** Stops something under way (a run, a collection). */
export const kAbort = 'Отменить';
export const kBack = 'Назад';
export const kContinue = 'Продолжить';
export const kUnavailable = 'недоступно';
export const kPickMirror = 'Выбрать зеркало';
export const kChangeMirror = 'Сменить зеркало';
export const kRefreshPings = 'Обновить пинги';
export const kMirrors = 'Зеркала';
export const kAddAccount = 'Добавить аккаунт';
export const kClients = 'Клиенты';
export const kProfile = 'Профиль';
export const kSettings = 'Настройки';
export const kClientSettings = 'Настройки клиента';
export const kBackToClients = 'Назад к клиентам';
export const kRefreshList = 'Обновить список';
export const kDebugMode = 'Режим отладки';
export const kLaunchConsole = 'Консоль запуска';
export const kSupportTitle = 'Помощь с клиентом';
export const kKillGame = 'Убить игру';
export const kGameRunning = 'игра запущена';
export const kGameGoing = 'игра идёт';
export const kPreparing = 'подготовка…';
export const kChecking = 'Проверяем…';
export const kAutoMemorySlider = 'Включено авто-выделение оперативной памяти — ползунок недоступен';
export const kUpdate = 'Обновить';
export const kLater = 'Позже';
export const kUpdateBlocksPlay = 'Игра недоступна, пока не обновитесь.';
/** The account line of a player without a privilege. */
export const kNoPrivilege = 'Игрок';
/** The name of the signed-in player's profile button. */
export const profileButtonName = (username: string): string => `${username} — профиль`;
