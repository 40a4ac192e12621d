import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { standardHost, type FakeHost } from "./test/fakeHost";
import { flush } from "./test/async";
import RootErrorBoundary from "./RootErrorBoundary";

let thrown: Error | undefined;

function Page({ broken }: { broken: boolean }) {
  if (broken) {
    thrown = new TypeError("Cannot read properties of undefined (reading 'ssid')");
    throw thrown;
  }
  return <div className="networks-container">the page</div>;
}

const errorLines = (host: FakeHost) => host.records.filter((r) => r.level === 5).map((r) => r.message);

describe("RootErrorBoundary", () => {
  const saved = { ...console };
  let host: FakeHost;
  beforeEach(() => {
    // React reports a caught failure on the console as well.
    console.error = () => undefined;
    host = standardHost();
  });
  afterEach(() => Object.assign(console, saved));

  it("shows the error page in the window's frame and logs the failure as the launch report does", async () => {
    render(
      <RootErrorBoundary>
        <Page broken />
      </RootErrorBoundary>,
    );
    await act(() => flush(60));
    expect(document.querySelector(".app-layout > .titlebar")).not.toBeNull();
    expect(document.querySelector(".app-layout .page-transition > .error-container")).not.toBeNull();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Something Went Wrong");
    expect(document.querySelector(".error-message")!.textContent).toBe("This page could not be shown.");

    const lines = errorLines(host);
    expect(lines.slice(0, 2)).toEqual(["\n✗✗✗ UNCAUGHT ERROR ✗✗✗", "Message: TypeError: Cannot read properties of undefined (reading 'ssid')"]);
    expect(lines[2]).toMatch(/^Filename: .*RootErrorBoundary\.test\.tsx$/);
    expect(lines[3]).toMatch(/^Line: [1-9]\d*, Column: [1-9]\d*$/);
    expect(lines.slice(4)).toEqual(["Error object: {}", `Stack trace: ${thrown!.stack}`]);
  });

  it("renders its children again on Retry, after telling its owner", async () => {
    const onRetry = vi.fn();
    const view = render(
      <RootErrorBoundary onRetry={onRetry}>
        <Page broken />
      </RootErrorBoundary>,
    );
    await act(() => flush(60));
    view.rerender(
      <RootErrorBoundary onRetry={onRetry}>
        <Page broken={false} />
      </RootErrorBoundary>,
    );
    expect(document.querySelector(".error-container")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(screen.getByText("the page")).toBeTruthy();
    expect(document.querySelector(".error-container")).toBeNull();
  });

  it("renders its children again for a new reset key, and keeps the error page for the same one", async () => {
    const key = { url: "first" };
    const view = render(
      <RootErrorBoundary resetKey={key}>
        <Page broken />
      </RootErrorBoundary>,
    );
    await act(() => flush(60));
    view.rerender(
      <RootErrorBoundary resetKey={key}>
        <Page broken={false} />
      </RootErrorBoundary>,
    );
    expect(document.querySelector(".error-container")).not.toBeNull();
    view.rerender(
      <RootErrorBoundary resetKey={{ url: "second" }}>
        <Page broken={false} />
      </RootErrorBoundary>,
    );
    expect(screen.getByText("the page")).toBeTruthy();
  });
});
