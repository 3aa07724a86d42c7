import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { AppRoot } from "./App";

function mount(): void {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}

// The built index.html loads this module only once the window has painted the sign-in screen
// drawn into it, so the first render may replace that screen at once.
mount();
