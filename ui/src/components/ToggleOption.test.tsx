import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import ToggleOption from "./ToggleOption";

describe("ToggleOption", () => {
  function Controlled({ disabled = false }: { disabled?: boolean }) {
    const [on, setOn] = useState(false);
    return <ToggleOption label="Clean uninstall (remove all app data)" checked={on} onChange={setOn} disabled={disabled} />;
  }

  it("toggles from a click on its label through the parent's state", () => {
    const { container } = render(<Controlled />);
    fireEvent.click(screen.getByText("Clean uninstall (remove all app data)"));
    expect(container.querySelector(".toggle-switch")!.className).toBe("toggle-switch active");
    expect((container.querySelector(".toggle-slider") as HTMLElement).style.transform).toBe("translateX(20px)");
    fireEvent.click(container.querySelector(".toggle-switch")!);
    expect(container.querySelector(".toggle-switch")!.className).toBe("toggle-switch");
  });

  it("keeps its look when the parent ignores onChange, and does nothing while disabled", () => {
    const onChange = vi.fn();
    const { container, rerender } = render(<ToggleOption label="L" checked onChange={onChange} />);
    fireEvent.click(container.querySelector(".toggle-option")!);
    expect(onChange).toHaveBeenCalledWith(false);
    expect(container.querySelector(".toggle-switch")!.className).toBe("toggle-switch active");

    onChange.mockClear();
    rerender(<ToggleOption label="L" checked onChange={onChange} disabled />);
    expect(container.querySelector(".toggle-option")!.className).toBe("toggle-option disabled");
    fireEvent.click(container.querySelector(".toggle-option")!);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("sizes track and knob from its properties", () => {
    const { container } = render(
      <ToggleOption label="L" checked={false} onChange={() => undefined} width="50%" fontSize="14px" switchWidth={60} switchHeight={30} />,
    );
    const track = container.querySelector(".toggle-switch") as HTMLElement;
    const knob = container.querySelector(".toggle-slider") as HTMLElement;
    expect((container.querySelector(".toggle-option") as HTMLElement).style.width).toBe("50%");
    expect((container.querySelector(".toggle-label") as HTMLElement).style.fontSize).toBe("14px");
    expect([track.style.width, track.style.height, track.style.borderRadius]).toEqual(["60px", "30px", "15px"]);
    expect([knob.style.width, knob.style.height, knob.style.transform]).toEqual(["26px", "26px", "none"]);
  });
});
