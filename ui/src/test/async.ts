// Helpers for tests that wait on promises.

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise callbacks run. */
export async function flush(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/**
 * Collects unhandled rejections for the code paths that leave them to the global handler on
 * purpose; the runner's own handler is set aside meanwhile.
 */
export function captureUnhandledRejections(): { reasons: unknown[]; restore(): void } {
  const saved = process.listeners("unhandledRejection");
  process.removeAllListeners("unhandledRejection");
  const reasons: unknown[] = [];
  const collect = (reason: unknown) => reasons.push(reason);
  process.on("unhandledRejection", collect);
  return {
    reasons,
    restore() {
      process.off("unhandledRejection", collect);
      for (const l of saved) process.on("unhandledRejection", l);
    },
  };
}
