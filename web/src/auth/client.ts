import { invoke } from "../native/bridge";

/** The local account record the host answers with. */
export interface HostUser {
  id: string;
  name: string;
  email: string;
  role?: string | null;
  createdAt: string;
}

export interface AuthSession {
  user: HostUser;
  token: string;
}

export function secureAuthRegister(name: string, email: string, passcode: string, role: string): Promise<AuthSession> {
  return invoke<AuthSession>("secure_auth_register", { name, email, passcode, role });
}

export function secureAuthLogin(email: string, passcode: string): Promise<AuthSession> {
  return invoke<AuthSession>("secure_auth_login", { email, passcode });
}

export function secureAuthLogout(): Promise<void> {
  return invoke<void>("secure_auth_logout");
}
