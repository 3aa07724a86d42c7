import { useState } from "react";
import { Eye, EyeOff } from "lucide-react";
import { useDictionary } from "../ui/useDictionary";

interface Props {
  id: string;
  value: string;
  onChange(value: string): void;
  minLength: number;
}

export function PasscodeField({ id, value, onChange, minLength }: Props) {
  const t = useDictionary();
  const [shown, setShown] = useState(false);
  return (
    <div className="auth-password-field">
      <input
        id={id}
        className="auth-password-input surface-input py-2 pl-3 text-sm"
        type={shown ? "text" : "password"}
        required
        minLength={minLength}
        autoComplete={minLength >= 8 ? "new-password" : "current-password"}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      <button
        type="button"
        className="auth-password-toggle"
        aria-label={shown ? t.auth.hidePasscode : t.auth.showPasscode}
        aria-pressed={shown}
        onClick={() => setShown((was) => !was)}
      >
        {shown ? <EyeOff size={16} /> : <Eye size={16} />}
      </button>
    </div>
  );
}
