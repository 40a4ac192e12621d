import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import Button from "./Button";

describe("Button", () => {
  it("has exactly btn and btn-primary by default and calls onClick", () => {
    const onClick = vi.fn();
    render(<Button onClick={onClick}>Retry</Button>);
    const button = screen.getByRole("button", { name: "Retry" });
    expect(button.className).toBe("btn btn-primary");
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("adds the variant and the extra class, and ignores clicks while disabled", () => {
    const onClick = vi.fn();
    render(
      <Button onClick={onClick} variant="danger" className="wide" disabled>
        Go
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Go" });
    expect(button.className).toBe("btn btn-danger wide");
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});
