// Build-time only: the sign-in screen as markup, once per language, drawn into index.html so the
// window shows it before the script has run. The page's first render replaces it.
import { renderToStaticMarkup } from "react-dom/server";
import { languages } from "../i18n";
import { displayStore } from "../store/display";
import { SignInScreen } from "./SignInScreen";

export function renderSignInMarkup(): string {
  return languages
    .map((language) => {
      displayStore.setState({ language });
      // Inert: nothing typed or clicked before the page's script runs would survive its first render.
      return `<div data-prerender="${language}" inert class="h-full overflow-y-auto">${renderToStaticMarkup(<SignInScreen />)}</div>`;
    })
    .join("");
}
