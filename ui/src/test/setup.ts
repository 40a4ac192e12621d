import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { FakeHost } from "./fakeHost";
import type { TessalyHost } from "../bridge/host";
import { clearLogLevelCache } from "../infra/logger";

// findBy and waitFor wait for something to appear; on a busy machine the page may take longer
// than the library's one second, so the bound is a safety net rather than a race.
configure({ asyncUtilTimeout: 15_000 });

const closedHost: TessalyHost = {
  invoke: () => new Promise<unknown>(() => undefined),
  transformCallback: () => 0,
  unregisterCallback: () => undefined,
};

afterEach(() => {
  cleanup();
  clearLogLevelCache();
  const host = window.__TESSALY__;
  // Work a finished test left on its way may still call the host: it gets no answer, rather
  // than a rejection that nobody awaits any more and that would fail the whole run.
  window.__TESSALY__ = closedHost;
  if (host instanceof FakeHost && host.unanswered.length > 0) {
    throw new Error(`The code called host commands that the test did not program: ${host.unanswered.join(", ")}`);
  }
});
