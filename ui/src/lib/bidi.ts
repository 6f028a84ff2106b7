// Server texts may carry direction controls (an override, an embedding, an
// isolate) that they never close; drawn beside the launcher's own words they
// would turn those round ("Клиент тудуб ылйаф…"). Every text that comes from
// the native side is closed here: what it opens ends where it ends. Texts
// without a control come back as they were.

const kControl = /[\u202A-\u202E\u2066-\u2069]/;
const kPdf = '\u202C';
const kPdi = '\u2069';

/** `text` with every embedding, override and isolate it leaves open closed at its end. */
export function closeBidi(text: string): string {
  if (!kControl.test(text)) return text;
  const open: string[] = [];
  for (const ch of text) {
    if (ch >= '\u202A' && ch <= '\u202E' && ch !== kPdf) open.push(kPdf);
    else if (ch >= '\u2066' && ch <= '\u2068') open.push(kPdi);
    else if (ch === kPdf) {
      // A PDF closes the last embedding, not across an isolate.
      if (open.at(-1) === kPdf) open.pop();
    } else if (ch === kPdi) {
      // A PDI closes the last isolate and everything opened inside it.
      const at = open.lastIndexOf(kPdi);
      if (at !== -1) open.length = at;
    }
  }
  return open.length === 0 ? text : text + open.reverse().join('');
}

/** Closes every text inside a reply, in place; gives the reply. */
export function closeBidiDeep<T>(value: T): T {
  if (typeof value === 'string') return closeBidi(value) as T;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) value[i] = closeBidiDeep(value[i]);
  } else if (typeof value === 'object' && value !== null && !ArrayBuffer.isView(value)) {
    const record = value as Record<string, unknown>;
    for (const key of Object.keys(record)) record[key] = closeBidiDeep(record[key]);
  }
  return value;
}
