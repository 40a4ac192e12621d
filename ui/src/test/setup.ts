import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { FakeHost } from "./fakeHost";
import { clearLogLevelCache } from "../infra/logger";

afterEach(() => {
  cleanup();
  clearLogLevelCache();
  const host = window.__TESSALY__;
  delete window.__TESSALY__;
  if (host instanceof FakeHost && host.unanswered.length > 0) {
    throw new Error(`The code called host commands that the test did not program: ${host.unanswered.join(", ")}`);
  }
});
