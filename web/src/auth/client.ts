import { call, type AuthSession } from "../native/commands";

export type { AuthSession, AuthUser as HostUser } from "../native/commands";

export function secureAuthRegister(name: string, email: string, passcode: string, role: string): Promise<AuthSession> {
  return call("secure_auth_register", { name, email, passcode, role });
}

export function secureAuthLogin(email: string, passcode: string): Promise<AuthSession> {
  return call("secure_auth_login", { email, passcode });
}

export async function secureAuthLogout(): Promise<void> {
  await call("secure_auth_logout");
}
