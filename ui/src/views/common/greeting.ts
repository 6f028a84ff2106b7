// The greeting of the sign-in screen and of the main window's header.

/** The greeting for a local hour of the day. */
export function greeting(hour: number): string {
  if (hour >= 5 && hour <= 11) return 'Доброе утро';
  if (hour >= 18 && hour <= 23) return 'Добрый вечер';
  return 'Добрый день';
}
