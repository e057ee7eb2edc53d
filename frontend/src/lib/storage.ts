// Local storage that never throws: a page whose storage is unavailable keeps
// working with defaults.

export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): boolean {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    /* nothing to remove */
  }
}

export function allKeys(): string[] {
  try {
    const out: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k !== null) out.push(k);
    }
    return out;
  } catch {
    return [];
  }
}

/** A whole number stored as text, or the fallback. */
export function readNumber(key: string, fallback: number): number {
  const v = readKey(key);
  if (v === null) return fallback;
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
}

/** The "state" of a StoreSnapshot {"state": {...}, "version": 0}, or null. */
export function readSnapshot(key: string): Record<string, unknown> | null {
  const text = readKey(key);
  if (text === null) return null;
  try {
    const parsed = JSON.parse(text) as { state?: unknown };
    const state = parsed?.state;
    return state && typeof state === "object" && !Array.isArray(state) ? (state as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function writeSnapshot(key: string, state: Record<string, unknown>): boolean {
  return writeKey(key, JSON.stringify({ state, version: 0 }));
}
