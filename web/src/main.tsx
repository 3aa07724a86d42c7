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

// index.html already holds the drawn sign-in screen: let the window paint it before the page's
// first render replaces it.
if (document.querySelector("#root > [data-prerender]")) requestAnimationFrame(() => setTimeout(mount, 0));
else mount();
