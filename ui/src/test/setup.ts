import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { FakeHost } from "./fakeHost";
import { clearLogLevelCache } from "../infra/logger";

// findBy and waitFor wait for something to appear; on a busy machine the page may take longer
// than the library's one second, so the bound is a safety net rather than a race.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  clearLogLevelCache();
  const host = window.__TESSALY__;
  delete window.__TESSALY__;
  if (host instanceof FakeHost && host.unanswered.length > 0) {
    throw new Error(`The code called host commands that the test did not program: ${host.unanswered.join(", ")}`);
  }
});
