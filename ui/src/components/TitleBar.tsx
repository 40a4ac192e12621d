import { useEffect, useRef, useState, type MouseEvent } from "react";
import { close, minimize, onFocusChanged, startDragging } from "../bridge/window";
import { closeIconPath, minimizeIconPath } from "../constants/assets";

// The desktop reports focus changes while it moves the window; those must not dim the bar.
const DRAG_SETTLE_MS = 100;

export default function TitleBar() {
  const [focused, setFocused] = useState(true);
  const [controlsHovered, setControlsHovered] = useState(false);
  const dragging = useRef(false);

  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    void onFocusChanged((isFocused) => {
      if (!dragging.current) setFocused(isFocused);
    }).then((unlisten) => {
      if (gone) unlisten();
      else stop = unlisten;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  const onBarMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    dragging.current = true;
    void startDragging().finally(() => {
      setTimeout(() => {
        dragging.current = false;
      }, DRAG_SETTLE_MS);
    });
  };

  // Window buttons act on the press and keep it from starting a drag.
  const windowAction = (action: () => Promise<void>) => (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    void action();
  };

  const buttonClass = (kind: string) => `titlebar-button ${kind}${controlsHovered ? " show-icon" : ""}`;

  return (
    <div className={focused ? "titlebar" : "titlebar unfocused"} onMouseDown={onBarMouseDown}>
      <div className="titlebar-spacer" />
      <div className="titlebar-title">Tessaly Client</div>
      <div
        className="titlebar-controls"
        onMouseEnter={() => setControlsHovered(true)}
        onMouseLeave={() => setControlsHovered(false)}
      >
        <button
          type="button"
          className={buttonClass("minimize")}
          aria-label="Minimize"
          onMouseDown={windowAction(minimize)}
          onMouseEnter={() => setControlsHovered(true)}
        >
          <img className="icon" src={minimizeIconPath} alt="" />
        </button>
        <button
          type="button"
          className={buttonClass("close")}
          aria-label="Close"
          onMouseDown={windowAction(close)}
          onMouseEnter={() => setControlsHovered(true)}
        >
          <img className="icon" src={closeIconPath} alt="" />
        </button>
      </div>
    </div>
  );
}
