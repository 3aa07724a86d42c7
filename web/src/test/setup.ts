import "@testing-library/jest-dom/vitest";
// The store as the desk assembles it: every feature's slice installed, as after sign-in.
import "../desk/store";
